// Stand-in for the calculation module on Windows: appends its arguments, one a line, to the
// file named by TOLVANE_QUARNEL_LOG, writes the folder it runs in to that file's name with
// ".cwd" added, and succeeds.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t log[4096];
    const DWORD n = GetEnvironmentVariableW(L"TOLVANE_QUARNEL_LOG", log, 4096);
    if (n == 0 || n >= 4096) return 0;
    std::string lines;
    for (int i = 1; i < argc; ++i) {
        char buf[4096];
        const int len =
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, buf, sizeof buf, nullptr, nullptr);
        if (len > 0) lines.append(buf, static_cast<std::size_t>(len - 1));
        lines += '\n';
    }
    HANDLE h = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    WriteFile(h, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    CloseHandle(h);
    wchar_t cwd[4096];
    const DWORD c = GetCurrentDirectoryW(4096, cwd);
    char folder[4 * 4096];
    const int len = c > 0 && c < 4096 ? WideCharToMultiByte(CP_UTF8, 0, cwd, static_cast<int>(c),
                                                            folder, sizeof folder, nullptr, nullptr)
                                      : 0;
    h = CreateFileW((std::wstring(log) + L".cwd").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    WriteFile(h, folder, static_cast<DWORD>(len > 0 ? len : 0), &written, nullptr);
    CloseHandle(h);
    return 0;
}
