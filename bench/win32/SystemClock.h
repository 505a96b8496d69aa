#pragma once

#include <windows.h>

// Seconds since 1970 on the system clock, which Wine takes from the host's: the caller compares
// them with its own reading taken before the start of the process.
inline double unixNow() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const unsigned long long t =
        (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<double>(t - 116444736000000000ULL) / 1e7;
}
