/*
 * Provides test helpers that work on UTF-8 paths by converting them to wide strings for the Win32
 * calls. TempFolder creates a uniquely named folder under the temporary path in its constructor,
 * and its destructor deletes the folder's whole tree. The file helpers read, write and query
 * attributes, programFolder locates the test executable, and runAndWait starts a windowless
 * process and waits for it.
 */
#include "Win32TestSupport.h"


#include <atomic>
#include <stdexcept>

namespace tolvane::test {

namespace {

// Contents are removed depth-first before the folder itself; each failure is ignored, so the
// cleanup does what it can.
void removeTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            // Skipping . and .. prevents endless recursion into the folder itself and its parent.
            if (name == L"." || name == L"..") continue;
            const std::wstring full = folder + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(full);
            } else {
                // The read-only attribute is cleared first, because DeleteFileW fails on read-only
                // files.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

TempFolder::TempFolder() {
    // The counter makes names unique within a process, for example tolvane-test-4242-0 and then
    // tolvane-test-4242-1.
    static std::atomic<int> counter{0};
    wchar_t base[MAX_PATH];
    // GetTempPathW returns a path ending in a backslash, so no separator is added.
    GetTempPathW(MAX_PATH, base);
    const std::wstring path = std::wstring(base) + L"tolvane-test-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    // CreateDirectoryW fails if the folder already exists, so a leftover folder with the same name
    // is never reused.
    if (!CreateDirectoryW(path.c_str(), nullptr)) throw std::runtime_error("no temp folder");
    path_ = wide::to(path);
}

TempFolder::~TempFolder() { removeTree(wide::from(path_)); }

std::string readFile(const std::string& path) {
    HANDLE h = CreateFileW(wide::from(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // A missing file reads as an empty string, which cannot be told apart from an empty file.
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(h);
    return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file.
    HANDLE h = CreateFileW(wide::from(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
    DWORD n = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
}

DWORD attributes(const std::string& path) { return GetFileAttributesW(wide::from(path).c_str()); }

bool exists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

std::string programFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // substr keeps everything up to and including the last backslash, so the result ends in one.
    std::wstring p(path, n);
    return wide::to(p.substr(0, p.find_last_of(L'\\') + 1));
}

DWORD runAndWait(const std::wstring& commandLine) {
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command-line buffer, which is why a mutable copy is
    // passed.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process))
        throw std::runtime_error("cannot start " + wide::to(commandLine));
    // The wait is capped at 60000 ms; a process still running then reports STILL_ACTIVE as its
    // code.
    WaitForSingleObject(process.hProcess, 60000);
    // code starts at 1, so if the query fails the function returns 1.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace tolvane::test
