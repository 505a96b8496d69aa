// Writes the arguments it was given after the first, each followed by a NUL, in UTF-8, to
// the file its first argument names: what a started program receives, byte for byte. Beside it,
// in "<file>.cwd", the folder it runs in.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::string out;
    for (int i = 2; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n), '\0');  // n counts the terminator
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
        out += arg;
    }
    // Written aside and renamed, so that a reader sees all of it or nothing.
    const std::wstring target = argv[1];
    const std::wstring temp = target + L".tmp";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    CloseHandle(h);
    if (!ok) return 1;
    wchar_t cwd[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
    char utf8[4 * MAX_PATH];
    const int len = WideCharToMultiByte(CP_UTF8, 0, cwd, static_cast<int>(n), utf8, sizeof utf8,
                                        nullptr, nullptr);
    h = CreateFileW((target + L".cwd").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        WriteFile(h, utf8, static_cast<DWORD>(len > 0 ? len : 0), &written, nullptr);
        CloseHandle(h);
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    return 0;
}
