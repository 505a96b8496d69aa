// Runs a program as the same user without administrator rights, as Windows starts programs for
// an administrator whose rights wait behind the elevation prompt: with the token linked to this
// one, which is not elevated. Waits for it and ends with its exit code.
//
//     as-standard-user.exe PROGRAM [ARGUMENTS...]
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t**) {
    if (argc < 2) return 2;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return 3;
    // An elevated token has a limited twin; one that is not elevated is used as it is.
    TOKEN_LINKED_TOKEN linked{};
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    HANDLE limited = token;
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
        elevation.TokenIsElevated &&
        GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size))
        limited = linked.LinkedToken;
    HANDLE primary = nullptr;
    if (!DuplicateTokenEx(limited, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                          &primary))
        return 4;
    // The rest of this program's own command line, unchanged.
    std::wstring line = GetCommandLineW();
    std::size_t at = line[0] == L'"' ? line.find(L'"', 1) + 1 : line.find_first_of(L" \t");
    at = line.find_first_not_of(L" \t", at);
    std::wstring rest = at == std::wstring::npos ? std::wstring() : line.substr(at);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessAsUserW(primary, nullptr, rest.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process))
        return 5;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
