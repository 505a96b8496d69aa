// One download the way the Windows program does it: clsDownload with its progress window drawn
// by the native renderer, WinINet and the Win32 file services, from a URL into a file.
//
//   download_bench_win URL TARGET [CANCEL_AFTER_MS]
//
// Prints on one line: the transfer's seconds alone, from the call to its return (the window
// already standing); the bytes in the file; the peak working set in KiB; the system clock (in
// seconds since 1970, as the caller's) at the entry to wmain, with the window system up and
// with the progress window standing; the seconds of the transfer spent in the reads, the yields
// and the writes; the counts of reads, yields, frames drawn and passes through the messages.
// The caller times the whole process. Exits 1 when the download did not complete or asked for
// the user's attention.
//
// With CANCEL_AFTER_MS, "Abbrechen" is clicked that long after the transfer began, and the line
// is "cancel MS MS": the milliseconds from the click to the return of the download, and to the
// click's handler. Exits 1 when
// the download was not cancelled.
// psapi.h builds on windows.h.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "SystemClock.h"
#include "Unattended.h"
#include "platform/win32/RegistrySettingsStore.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32Services.h"
#include "platform/win32/Win32Shell.h"
#include "platform/win32/Win32WindowSystem.h"
#include "platform/win32/WinInetHttpClient.h"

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

// Time in the yields, the reads and the writes, so that the transfer's time can be told apart:
// yields within a read (its waits) count as yields, not as the read.
struct Split {
    long long yield = 0, read = 0, write = 0;
    long yields = 0, reads = 0;
    int inRead = 0;
} split;

class TimedWindows : public tolvane::UnattendedWindows {
public:
    using UnattendedWindows::UnattendedWindows;
    void doEvents() override {
        const long long t0 = ticks();
        UnattendedWindows::doEvents();
        const long long spent = ticks() - t0;
        split.yield += spent;
        if (split.inRead) split.read -= spent;
        ++split.yields;
    }
};

class TimedHttp : public tolvane::WinInetHttpClient {
public:
    bool InternetReadFile(tolvane::HINTERNET handle, char* buffer, std::uint32_t wanted,
                          std::uint32_t& delivered) override {
        ++split.inRead;
        const long long t0 = ticks();
        const bool ok = WinInetHttpClient::InternetReadFile(handle, buffer, wanted, delivered);
        split.read += ticks() - t0;
        --split.inRead;
        ++split.reads;
        return ok;
    }
};

class TimedServices : public tolvane::Win32Services {
public:
    void writeBytes(int fileNumber, std::string_view bytes) override {
        const long long t0 = ticks();
        Win32Services::writeBytes(fileNumber, bytes);
        split.write += ticks() - t0;
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const double entered = unixNow();
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: download_bench_win URL TARGET [CANCEL_AFTER_MS]\n");
        return 2;
    }
    const std::string url = tolvane::wide::to(argv[1]);
    const std::string target = tolvane::wide::to(argv[2]);

    TimedServices sys;
    tolvane::Win32WindowSystem native;
    const double windowsUp = unixNow();
    TimedWindows windows(native);
    tolvane::RegistrySettingsStore store;
    TimedHttp http;
    tolvane::Win32ShellFactory shell;
    tolvane::Context ctx(sys, windows, store, http, shell, url.substr(0, url.find("/money/")));
    ctx.strLanguage = "EN";

    auto download = tolvane::showDownload(ctx, url, target);
    native.syncNow();
    const double shown = unixNow();

    if (argc == 4) {
        // The click comes as the window system delivers one, from outside the download.
        static HWND cancel = native.control(*download->frmShowDownload, "cmdCancel");
        static long long clicked = 0;
        static DWORD after = static_cast<DWORD>(_wtoi(argv[3]));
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
    std::printf("%.6f %lld %llu %.6f %.6f %.6f %.6f %.6f %.6f %ld %ld %ld %ld\n", seconds,
                fileSize(target), static_cast<unsigned long long>(memory.PeakWorkingSetSize / 1024),
                entered, windowsUp, shown, tickSeconds(split.read), tickSeconds(split.yield),
                tickSeconds(split.write), split.reads, split.yields, native.syncCount(),
                native.eventPassCount());
    std::fflush(stdout);
    return download->bolComplete && windows.boxes == 0 ? 0 : 1;
}
