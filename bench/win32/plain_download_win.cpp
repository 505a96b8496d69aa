// The yardstick of the Windows download benchmark: the plainest WinINet download there is. It
// opens the URL, reads it in pieces of one size into a file and flushes the file to the disk,
// as the program does before it counts a download done. No window, no progress, no checks
// beyond the calls' own results.
//
//   plain_download_win URL TARGET [READ_KIB]      READ_KIB: size of each read, default 64
//
// Prints "seconds bytes entered ended": the transfer's seconds alone, from the open to the flush;
// the bytes; the system clock at the entry to wmain and at the end, as unixNow() reads it.
// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "SystemClock.h"

int wmain(int argc, wchar_t** argv) {
    const double entered = unixNow();
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: plain_download_win URL TARGET [READ_KIB]\n");
        return 2;
    }
    const DWORD piece = (argc == 4 ? static_cast<DWORD>(_wtoi(argv[3])) : 64) * 1024;
    if (piece == 0) return 2;
    const auto start = std::chrono::steady_clock::now();

    HINTERNET session =
        InternetOpenW(L"plain_download_win", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET url = session
                        ? InternetOpenUrlW(session, argv[1], nullptr, 0,
                                           INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                        : nullptr;
    if (!url) {
        std::fprintf(stderr, "open failed: %lu\n", GetLastError());
        return 1;
    }
    HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot create the file: %lu\n", GetLastError());
        return 1;
    }
    std::vector<char> buffer(piece);
    long long total = 0;
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(url, buffer.data(), piece, &got)) {
            std::fprintf(stderr, "read failed: %lu\n", GetLastError());
            return 1;
        }
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), got, &written, nullptr) || written != got) {
            std::fprintf(stderr, "write failed: %lu\n", GetLastError());
            return 1;
        }
        total += got;
    }
    if (!FlushFileBuffers(file)) {
        std::fprintf(stderr, "flush failed: %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(file);
    InternetCloseHandle(url);
    InternetCloseHandle(session);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %lld %.6f %.6f\n", seconds, total, entered, unixNow());
    return 0;
}
