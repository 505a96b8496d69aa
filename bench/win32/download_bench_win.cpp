// One download the way the Windows program does it: clsDownload with its progress window drawn
// by the native renderer, WinINet and the Win32 file services, from a URL into a file.
//
//   download_bench_win URL TARGET [--keyed SIZE SHA256] [CANCEL_AFTER_MS]
//   download_bench_win --hash-rate
//
// --hash-rate prints how many MiB a second the platform's SHA-256 (CNG, as the keyed download
// calls it, in pieces of a MiB) hashes on this machine: a keyed download cannot be faster.
// With --keyed the download is checked as a build with the vendor's key checks it: every byte
// hashed with CNG and matched against a release list entry of that size and SHA-256 (hex).
//
// Prints on one line: the transfer's seconds alone, from the call to its return (the window
// already standing); the bytes in the file; the peak working set in KiB; the system clock (in
// seconds since 1970, as the caller's) at the entry to wmain, with the window system up and
// with the progress window standing; the frames drawn and the passes through the messages.
// Nothing inside the transfer is timed: the caller times the whole process, as it times the
// yardstick's. Exits 1 when the download did not complete or asked for the user's attention.
//
// With CANCEL_AFTER_MS, "Abbrechen" is clicked that long after the transfer began, and the line
// is "cancel MS MS": the milliseconds from the click to the return of the download, and to the
// click's handler. Exits 1 when the download was not cancelled.
// psapi.h builds on windows.h.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

#include "SystemClock.h"
#include "Unattended.h"
#include "platform/win32/CngCrypto.h"
#include "platform/win32/RegistrySettingsStore.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32Services.h"
#include "platform/win32/Win32Shell.h"
#include "platform/win32/Win32WindowSystem.h"
#include "platform/win32/WinInetHttpClient.h"
#include "remote/ReleaseList.h"

namespace {

long long fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(tolvane::wide::from(path).c_str(), GetFileExInfoStandard, &data))
        return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

long long ticks() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

double tickSeconds(long long t) {
    static const double perSecond = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(t) / perSecond;
}

// The entry of a file of `size` bytes with this SHA-256 (64 hex digits); false when it is none.
bool entryOf(const std::string& name, const std::wstring& size, const std::wstring& hex,
             tolvane::release::Entry& entry) {
    entry.name = name;
    entry.size = std::wcstoll(size.c_str(), nullptr, 10);
    if (hex.size() != 64) return false;
    for (std::size_t i = 0; i < entry.sha256.size(); ++i)
        entry.sha256[i] =
            static_cast<std::uint8_t>(std::wcstoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const double entered = unixNow();
    if (argc == 2 && std::wstring(argv[1]) == L"--hash-rate") {
        const std::string piece(1024 * 1024, 'x');
        constexpr int kPieces = 256;
        tolvane::CngCrypto crypto;
        const long long before = ticks();
        auto hash = crypto.sha256();
        for (int i = 0; i < kPieces; ++i) hash->update(piece);
        hash->finish();
        const double seconds = tickSeconds(ticks() - before);
        std::printf("%.1f\n", kPieces / seconds);
        return 0;
    }
    const bool keyed = argc >= 6 && std::wstring(argv[3]) == L"--keyed";
    const int rest = keyed ? 6 : 3;
    if (argc != rest && argc != rest + 1) {
        std::fprintf(stderr,
                     "usage: download_bench_win URL TARGET [--keyed SIZE SHA256] "
                     "[CANCEL_AFTER_MS]\n");
        return 2;
    }
    const std::string url = tolvane::wide::to(argv[1]);
    const std::string target = tolvane::wide::to(argv[2]);

    tolvane::Win32Services sys;
    tolvane::Win32WindowSystem native;
    const double windowsUp = unixNow();
    tolvane::UnattendedWindows windows(native);
    tolvane::RegistrySettingsStore store;
    tolvane::WinInetHttpClient http;
    tolvane::Win32ShellFactory shell;
    const auto money = url.find("/money/");
    tolvane::Context ctx(sys, windows, store, http, shell, url.substr(0, money));
    ctx.strLanguage = "EN";
    tolvane::CngCrypto crypto;
    if (keyed) {
        tolvane::release::Entry entry;
        if (money == std::string::npos ||
            !entryOf(url.substr(money + 1), argv[4], argv[5], entry)) {
            std::fprintf(stderr, "--keyed needs a /money/ URL, a size and 64 hex digits\n");
            return 2;
        }
        ctx.signing.crypto = &crypto;
        ctx.signing.publicKeyPem = "checked";  // the list itself is the caller's, no signature
        ctx.signing.list = tolvane::release::List{1, {entry}};
    }

    auto download = tolvane::showDownload(ctx, url, target);
    native.syncNow();
    const double shown = unixNow();

    if (argc == rest + 1) {
        // The click comes as the window system delivers one, from outside the download.
        static HWND cancel = native.control(*download->frmShowDownload, "cmdCancel");
        static long long clicked = 0;
        static DWORD after = static_cast<DWORD>(_wtoi(argv[rest]));
        HANDLE clicker = CreateThread(
            nullptr, 0,
            [](void*) -> DWORD {
                Sleep(after);
                clicked = ticks();
                PostMessageW(cancel, BM_CLICK, 0, 0);
                return 0;
            },
            nullptr, 0, nullptr);
        static long long acted = 0;
        auto original = download->frmShowDownload->cmdCancel.onClick;
        download->frmShowDownload->cmdCancel.onClick = [original] {
            acted = ticks();
            original();
        };
        download->CopyURLToFile();
        const long long returned = ticks();

        WaitForSingleObject(clicker, INFINITE);
        CloseHandle(clicker);
        if (download->bolComplete || windows.boxes != 0) {
            std::fprintf(stderr, "the download was not cancelled\n");
            return 1;
        }
        std::printf("cancel %.1f %.1f\n", tickSeconds(returned - clicked) * 1000,
                    tickSeconds(acted - clicked) * 1000);
        return 0;
    }

    const long long start = ticks();
    download->CopyURLToFile();
    const double seconds = tickSeconds(ticks() - start);

    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf("%.6f %lld %llu %.6f %.6f %.6f %ld %ld\n", seconds, fileSize(target),
                static_cast<unsigned long long>(memory.PeakWorkingSetSize / 1024), entered,
                windowsUp, shown, native.syncCount(), native.eventPassCount());
    std::fflush(stdout);
    return download->bolComplete && windows.boxes == 0 ? 0 : 1;
}
