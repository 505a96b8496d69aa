// One download the way the Windows program does it: clsDownload with its progress window drawn
// by the native renderer, WinINet and the Win32 file services, from a URL into a file.
//
//   download_bench_win URL TARGET
//
// Prints "seconds bytes peakWorkingSetKiB" on one line, the seconds being the transfer's alone
// from the call to its return (the window already standing); the caller times the whole process.
// Exits 1 when the download did not complete or asked for the user's attention.
// psapi.h builds on windows.h.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: download_bench_win URL TARGET\n");
        return 2;
    }
    const std::string url = tolvane::wide::to(argv[1]);
    const std::string target = tolvane::wide::to(argv[2]);

    tolvane::Win32Services sys;
    tolvane::Win32WindowSystem native;
    tolvane::UnattendedWindows windows(native);
    tolvane::RegistrySettingsStore store;
    tolvane::WinInetHttpClient http;
    tolvane::Win32ShellFactory shell;
    tolvane::Context ctx(sys, windows, store, http, shell, url.substr(0, url.find("/money/")));
    ctx.strLanguage = "EN";

    auto download = tolvane::showDownload(ctx, url, target);
    native.syncNow();

    const auto start = std::chrono::steady_clock::now();
    download->CopyURLToFile();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf("%.6f %lld %llu\n", seconds, fileSize(target),
                static_cast<unsigned long long>(memory.PeakWorkingSetSize / 1024));
    return download->bolComplete && windows.boxes == 0 ? 0 : 1;
}
