#include "platform/win32/Win32Services.h"

#include <windows.h>
// The shell headers build on windows.h.
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Errors.h"
#include "start/Failure.h"
#include "start/Text.h"

namespace tolvane {

using win32::raiseLast;

namespace {

std::wstring folderOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring nameOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring variable(const wchar_t* name) {
    std::wstring value(32767, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(n < value.size() ? n : 0);
    return value;
}

std::wstring knownFolder(REFKNOWNFOLDERID id, DWORD flags = KF_FLAG_DONT_VERIFY) {
    wchar_t* path = nullptr;
    std::wstring found;
    if (SUCCEEDED(SHGetKnownFolderPath(id, flags, nullptr, &path)) && path) found = path;
    CoTaskMemFree(path);
    while (found.size() > 3 && found.back() == L'\\') found.pop_back();
    return found;
}

// The desktop the logic names as %homedrive%%Homepath%\Desktop is the shell's desktop, which
// may lie elsewhere (redirected to a network home or a synchronised folder).
std::wstring native(const std::string& path) {
    std::wstring p = wide::from(path);
    const std::wstring named = variable(L"homedrive") + variable(L"Homepath") + L"\\Desktop";
    if (named.size() <= 8 || p.size() < named.size() ||
        CompareStringOrdinal(p.c_str(), static_cast<int>(named.size()), named.c_str(),
                             static_cast<int>(named.size()), TRUE) != CSTR_EQUAL ||
        (p.size() > named.size() && p[named.size()] != L'\\'))
        return p;
    const std::wstring shell = knownFolder(FOLDERID_Desktop, KF_FLAG_DEFAULT);
    return shell.empty() ? p : shell + p.substr(named.size());
}

// "*.*" and a bare folder mean every name in it, as on the command line.
std::wstring searchPattern(std::wstring p) {
    if (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p += L'*';
    return p;
}

// Names that match, in the order the system lists them; plain files, and folders too when
// wanted. "." and ".." never count.
// Hidden and system files are found only by the clean-up of parts, never by a plain search.
template <typename Visit>
void forEachMatch(const std::wstring& pattern, bool folders, Visit visit, bool hidden = false) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (isFolder && !folders) continue;
        if (!hidden && (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            continue;
        if (!visit(name)) break;
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// Renames an open file (opened with DELETE access) over `target`: the file is never without
// a holder, so no other copy can take it in between.
bool renameHeld(HANDLE file, const std::wstring& target) {
    const std::size_t bytes = target.size() * sizeof(wchar_t);
    std::string buffer(sizeof(FILE_RENAME_INFO) + bytes, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::copy(target.begin(), target.end(), info->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

bool deleteHeld(HANDLE file) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

// Deletes the part files in `folder` (ending in a separator) whose names begin with
// `prefix` and that no running copy holds open.
void removeUnheldParts(const std::wstring& folder, const std::wstring& prefix) {
    std::vector<std::wstring> names;
    forEachMatch(folder + prefix + L"*", false, [&](const std::wstring& name) {
        // The system's matching is looser than the prefix (short names); check it exactly.
        if (name.size() > prefix.size() &&
            CompareStringOrdinal(name.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                 static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL &&
            isPartFileName(wide::to(name)))
            names.push_back(name);
        return true;
    }, true);
    for (const auto& name : names) {
        const std::wstring path = folder + name;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
            continue;
        // A part another copy holds refuses to go: that is how we tell it from a leftover.
        DeleteFileW(path.c_str());
    }
}

// This program's own file.
std::wstring ownPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool runsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL ok =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return ok && elevation.TokenIsElevated;
}

// The user's own program folder (normally %LOCALAPPDATA%\Programs), made when `make` asks.
// Systems whose shell does not know the folder by its own name have it in the same place.
std::wstring userProgramFiles(bool make) {
    std::wstring folder =
        knownFolder(FOLDERID_UserProgramFiles, make ? KF_FLAG_CREATE : KF_FLAG_DONT_VERIFY);
    if (!folder.empty()) return folder;
    const std::wstring local = knownFolder(FOLDERID_LocalAppData);
    if (local.empty()) return {};
    folder = local + L"\\Programs";
    if (make) CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// One argument as the standard command line parser (CommandLineToArgvW, the C runtime) gives
// it back unchanged: blanks and quotes need quoting, and backslashes before a quote, or before
// the closing one, are doubled.
std::wstring quoted(std::wstring_view arg) {
    bool plain = !arg.empty();
    for (wchar_t c : arg)
        if (c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'"') plain = false;
    if (plain) return std::wstring(arg);
    std::wstring out(1, L'"');
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out += L'"';
        } else {
            out.append(backslashes, L'\\');
            out += arg[i];
        }
    }
    out += L'"';
    return out;
}

// The accounts that hold administrator rights or are the system itself. Everyone else is
// "others": a standard user, or anything running as one.
bool trusted(PSID sid) {
    if (IsWellKnownSid(sid, WinLocalSystemSid) ||
        IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        IsWellKnownSid(sid, WinCreatorOwnerRightsSid) || IsWellKnownSid(sid, WinCreatorOwnerSid))
        return true;
    // The installer service (NT SERVICE\TrustedInstaller) owns the system's own folders.
    static const std::vector<BYTE> installer = [] {
        PSID s = nullptr;
        std::vector<BYTE> bytes;
        if (ConvertStringSidToSidW(
                L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &s)) {
            const auto* b = static_cast<const BYTE*>(s);
            bytes.assign(b, b + GetLengthSid(s));
            LocalFree(s);
        }
        return bytes;
    }();
    return !installer.empty() && IsValidSid(sid) && GetLengthSid(sid) == installer.size() &&
           EqualSid(sid, const_cast<BYTE*>(installer.data()));
}

void* readSecurity(const std::wstring& path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return nullptr;
    return sd;
}

}  // namespace

Win32Services::Win32Services()
    : commandLine_(argumentsOf(GetCommandLineW())),
      elevated_(&runsElevated),
      readSecurity_(&readSecurity) {}

Win32Services::~Win32Services() {
    // Parts not yet committed stay as leftovers for the next run's clean-up.
    for (auto& [path, handle] : heldParts_) CloseHandle(handle);
}

std::wstring Win32Services::argumentsOf(std::wstring_view line) {
    // The program's name ends at the first blank, or when it begins with a quote at the next
    // quote; the name itself holds no escapes.
    std::size_t i = 0;
    if (!line.empty() && line[0] == L'"') {
        i = line.find(L'"', 1);
        i = i == std::wstring_view::npos ? line.size() : i + 1;
    } else {
        i = std::min(line.find_first_of(L" \t"), line.size());
    }
    // The blanks that part the name from the arguments go; those at the end belong to them.
    const std::size_t begin = line.find_first_not_of(L" \t", i);
    if (begin == std::wstring_view::npos) return {};
    return std::wstring(line.substr(begin));
}

std::wstring Win32Services::quoteArgument(std::wstring_view arg) { return quoted(arg); }

std::string Win32Services::commandLine() { return wide::to(commandLine_); }

ProgramFacts Win32Services::programFacts() {
    std::wstring name = nameOf(ownPath());
    if (auto dot = name.rfind(L'.'); dot != std::wstring::npos && dot > 0) name.erase(dot);
    return ProgramFacts{TOLVANE_VERSION_MAJOR, TOLVANE_VERSION_MINOR, wide::to(name)};
}

std::string Win32Services::environment(const std::string& name) {
    // The program files folder of a run for the user alone is the user's own; a run for all
    // users has the machine's, the 32-bit one where the system has one, since the suite's
    // programs are 32-bit.
    if (CompareStringOrdinal(wide::from(name).c_str(), -1, L"programfiles", -1, TRUE) ==
        CSTR_EQUAL) {
        if (!forAllUsers()) {
            const std::wstring own = userProgramFiles(false);
            if (!own.empty()) return wide::to(own);
        } else {
            const std::wstring x86 = variable(L"ProgramFiles(x86)");
            if (!x86.empty()) return wide::to(x86);
        }
    }
    const std::wstring key = wide::from(name);
    if (key.empty() || key.find(L'=') != std::wstring::npos) return {};
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n =
            GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        if (n < value.size()) {
            value.resize(n);
            return wide::to(value);
        }
        value.resize(n);
    }
}

namespace {

// Calls visit with each name that matches until it returns false. A folder itself answers "."
// when it exists, also when it is empty: the search of its contents skips "." and would find
// nothing in an empty one.
template <typename Visit>
void eachMatch(const std::string& pattern, int attributes, Visit visit) {
    const std::wstring p = native(pattern);
    const bool folders = (attributes & attr::Directory) != 0;
    if (folders && !p.empty() && (p.back() == L'\\' || p.back() == L'/')) {
        const DWORD a = GetFileAttributesW(p.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) visit(L".");
        return;
    }
    forEachMatch(searchPattern(p), folders, visit);
}

}  // namespace

std::vector<std::string> Win32Services::allMatches(const std::string& pattern, int attributes) {
    std::vector<std::string> found;
    eachMatch(pattern, attributes, [&](const std::wstring& name) {
        found.push_back(wide::to(name));
        return true;
    });
    return found;
}

std::string Win32Services::firstMatch(const std::string& pattern, int attributes) {
    std::string found;
    eachMatch(pattern, attributes, [&](const std::wstring& name) {
        found = wide::to(name);
        return false;
    });
    return found;
}

void Win32Services::makeFolder(const std::string& path) {
    const std::wstring p = native(path);
    if (CreateDirectoryW(p.c_str(), nullptr)) return;
    // The user's program folder is made with its first program, as installers do.
    const DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND && !forAllUsers()) {
        const std::wstring own = userProgramFiles(false);
        if (!own.empty() &&
            CompareStringOrdinal(folderOf(p).c_str(), -1, (own + L"\\").c_str(), -1, TRUE) ==
                CSTR_EQUAL &&
            !userProgramFiles(true).empty() && CreateDirectoryW(p.c_str(), nullptr))
            return;
    }
    SetLastError(code);
    raiseLast(err::PathNotFound, err::PathFileAccess);
}

void Win32Services::copyFile(const std::string& source, const std::string& target) {
    if (!CopyFileW(native(source).c_str(), native(target).c_str(), FALSE)) {
        // A missing target folder is a path that is not there, not a missing file.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND &&
            GetFileAttributesW(native(source).c_str()) != INVALID_FILE_ATTRIBUTES)
            throw win32::failureFor(ERROR_PATH_NOT_FOUND, err::PathNotFound);
        SetLastError(code);
        raiseLast();
    }
}

void Win32Services::deleteFiles(const std::string& pattern) {
    // A part file of this program goes by its exact name, through the handle that holds it.
    if (HANDLE held = heldHandle(native(pattern))) {
        const bool deleted = deleteHeld(held);
        const DWORD code = GetLastError();
        dropPart(native(pattern));
        if (!deleted) {
            SetLastError(code);
            raiseLast();
        }
        return;
    }
    const std::wstring p = searchPattern(native(pattern));
    const std::wstring folder = folderOf(p);
    std::vector<std::wstring> names;
    forEachMatch(
        p, false,
        [&](const std::wstring& name) {
            names.push_back(name);
            return true;
        },
        true);
    if (names.empty()) throw Failure(err::FileNotFound);
    for (const auto& name : names) {
        if (!DeleteFileW((folder + name).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            raiseLast();
    }
}

void Win32Services::moveFile(const std::string& source, const std::string& target) {
    if (!MoveFileExW(native(source).c_str(), native(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        raiseLast(err::FileNotFound);
}

std::size_t Win32FileOps::append(void* file, const char* data, std::size_t size) {
    // The handle stands at the end already: it is opened there, only this table writes through
    // it, and an undo (truncate) leaves it at the new end. A seek per write would cost a call.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) raiseLast();
    if (written == 0) throw win32::failureFor(ERROR_DISK_FULL, err::DiskFull);
    return written;
}

std::int64_t Win32FileOps::size(void* file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

void Win32FileOps::truncate(void* file, std::int64_t size) noexcept {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) SetEndOfFile(file);
}

void Win32FileOps::close(void* file) {
    if (!CloseHandle(file)) raiseLast();
}

namespace {

// A handle of its own on the file: its positioned reads move no file pointer of the writing
// handle, which writes where it stands, and it reads on after the writer's close.
class Win32FileReader : public FileReader {
  public:
    explicit Win32FileReader(HANDLE file) : file_(file) {}
    ~Win32FileReader() override { CloseHandle(file_); }

    std::size_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            OVERLAPPED at{};
            const std::uint64_t from = static_cast<std::uint64_t>(offset) + done;
            at.Offset = static_cast<DWORD>(from);
            at.OffsetHigh = static_cast<DWORD>(from >> 32);
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
            if (!ReadFile(file_, buffer + done, want, &got, &at)) {
                if (GetLastError() == ERROR_HANDLE_EOF) break;
                raiseLast();
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    void giveWay() override { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

  private:
    HANDLE file_;
};

}  // namespace

void Win32Services::flushFile(int fileNumber) {
    if (!FlushFileBuffers(files_.flushed(fileNumber))) raiseLast();
}

std::unique_ptr<FileReader> Win32Services::readerOf(int fileNumber) {
    HANDLE own = ReOpenFile(files_.handleOf(fileNumber), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    return own == INVALID_HANDLE_VALUE ? nullptr : std::make_unique<Win32FileReader>(own);
}

int Win32Services::freeFile() { return files_.freeFile(); }

void Win32Services::openBinary(const std::string& path, int fileNumber) {
    files_.checkFree(fileNumber);
    HANDLE h = CreateFileW(native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) raiseLast(err::PathNotFound);
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        SetLastError(code);
        raiseLast();
    }
    files_.adopt(fileNumber, h);
}

void Win32Services::writeBytes(int fileNumber, std::string_view bytes) {
    files_.write(fileNumber, bytes);
}

void Win32Services::closeFile(int fileNumber) {
    const auto part = partNumbers_.find(fileNumber);
    if (part == partNumbers_.end()) return files_.close(fileNumber);
    const std::wstring path = part->second;
    partNumbers_.erase(part);
    // A part stays held after its close: the handle goes on holding it until its commit.
    if (auto handle = files_.release(fileNumber)) heldParts_[path] = *handle;
}

void* Win32Services::heldHandle(const std::wstring& path) {
    // A part still open for writing is closed first; bytes that cannot be written then make
    // the part a leftover, which is no longer held.
    for (auto it = partNumbers_.begin(); it != partNumbers_.end(); ++it) {
        if (it->second != path) continue;
        try {
            closeFile(it->first);
        } catch (const Failure&) {
        }
        break;
    }
    const auto held = heldParts_.find(path);
    return held == heldParts_.end() ? nullptr : held->second;
}

void Win32Services::dropPart(const std::wstring& path) {
    const auto held = heldParts_.find(path);
    if (held == heldParts_.end()) return;
    CloseHandle(held->second);
    heldParts_.erase(held);
}

void Win32Services::startProgram(const std::string& program, const std::vector<std::string>& args,
                                 int windowStyle, const std::string& workingFolder) {
    std::wstring file = native(program);
    if (file.size() >= 2 && file.front() == L'"' && file.back() == L'"')
        file = file.substr(1, file.size() - 2);
    std::wstring line = quoteArgument(file);
    for (const auto& a : args) line += L" " + quoteArgument(wide::from(a));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = windowStyle == winstyle::Hidden ? SW_HIDE : SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    // A name without a folder (explorer.exe) is one of the system's own programs: it is taken
    // from the Windows folder or System32 only, never from beside this program or the current
    // folder, where anyone may have put a program of that name.
    if (file.find_first_of(L"\\/:") == std::wstring::npos) {
        std::wstring found;
        for (UINT (*folder)(LPWSTR, UINT) : {&GetWindowsDirectoryW, &GetSystemDirectoryW}) {
            wchar_t base[MAX_PATH];
            const UINT n = folder(base, MAX_PATH);
            if (n == 0 || n >= MAX_PATH) continue;
            const std::wstring candidate = std::wstring(base, n) + L"\\" + file;
            const DWORD a = GetFileAttributesW(candidate.c_str());
            if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) {
                found = candidate;
                break;
            }
        }
        if (found.empty()) throw win32::failureFor(ERROR_FILE_NOT_FOUND, err::FileNotFound);
        file = found;
    }
    std::wstring folder = workingFolder.empty() ? std::wstring() : native(workingFolder);
    if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    if (!CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process))
        raiseLast(err::FileNotFound, err::FileExists, wide::to(file));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

std::string Win32Services::openPartFile(const std::string& target, int fileNumber) {
    files_.checkFree(fileNumber);
    static std::atomic<unsigned> counter{0};
    const std::wstring t = native(target);
    const std::wstring stem = folderOf(t) + L"." + nameOf(t) + L".part-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t unique[40];
        swprintf(unique, 40, L"%lx-%llx-%x", GetCurrentProcessId(),
                 static_cast<unsigned long long>(GetTickCount64()), counter++);
        const std::wstring path = stem + unique;
        // No delete sharing: while we hold it, another copy's clean-up cannot remove it. The
        // handle itself may delete or rename it, for a commit that never lets go of it.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            files_.adopt(fileNumber, h);
            partNumbers_[fileNumber] = path;
            return wide::to(path);
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            SetLastError(code);
            raiseLast(err::PathNotFound);
        }
    }
    throw Failure(err::FileExists);
}

void Win32Services::removeStaleParts(const std::string& target) {
    const std::wstring t = native(target);
    removeUnheldParts(folderOf(t), L"." + nameOf(t) + L".part-");
}

void Win32Services::removeStalePartsIn(const std::string& folder) {
    std::wstring f = native(folder);
    if (f.empty()) return;
    if (f.back() != L'\\' && f.back() != L'/') f += L'\\';
    removeUnheldParts(f, L".");
}

void Win32Services::commitFile(const std::string& source, const std::string& target) {
    const std::wstring src = native(source), dst = native(target);
    for (const auto& [number, path] : partNumbers_)
        if (path == src) throw Failure(err::FileAlreadyOpen);
    const auto held = heldParts_.find(src);
    const bool ours = held != heldParts_.end();
    HANDLE h = ours ? held->second
                    : CreateFileW(src.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) raiseLast();
    // The part was hidden while it was written; the finished file is not.
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_HIDDEN)) {
        basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_HIDDEN};
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    const bool done = FlushFileBuffers(h) && renameHeld(h, dst);
    const DWORD code = GetLastError();
    // Committed, it is no longer a part; one that failed stays held for its deletion.
    if (!ours) {
        CloseHandle(h);
    } else if (done) {
        dropPart(src);
    }
    if (!done) {
        SetLastError(code);
        raiseLast(err::FileNotFound);
    }
}

std::string Win32Services::displayPath(const std::string& path) { return wide::to(native(path)); }

std::int64_t Win32Services::tickCount() { return static_cast<std::int64_t>(GetTickCount64()); }

// The system's own table, not a copy of one: a Greek or Cyrillic Windows reads its letters.
std::string Win32Services::fromCodePage(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int n = static_cast<int>(bytes.size());
    const int chars = MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, nullptr, 0);
    if (chars <= 0) return {};
    std::wstring utf16(static_cast<std::size_t>(chars), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, utf16.data(), chars);
    return wide::to(utf16);
}

// No best fit: a character the code page lacks becomes '?', never a look-alike that names
// another file or address.
std::string Win32Services::toCodePage(std::string_view utf8) {
    const std::wstring utf16 = wide::from(std::string(utf8));
    if (utf16.empty() || utf16.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int n = static_cast<int>(utf16.size());
    const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, utf16.data(), n, nullptr,
                                          0, "?", nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, utf16.data(), n, out.data(), bytes, "?",
                        nullptr);
    return out;
}

bool Win32Services::forAllUsers() { return elevated_(); }

bool Win32Services::grantsOthers(const void* securityDescriptor, unsigned long rights) {
    auto* sd = const_cast<void*>(securityDescriptor);
    BOOL defaulted = FALSE;
    // The owner may always change the entries, and with them the file.
    PSID owner = nullptr;
    if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner || !trusted(owner))
        return true;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return true;
    if (!present || !dacl) return true;  // no list at all lets everyone do everything
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what is made inside
        if (header->AceType == ACCESS_DENIED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
            header->AceType == SYSTEM_AUDIT_ACE_TYPE)
            continue;  // an entry that denies is not counted on: reading more rights is safe
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
            header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            return true;  // an entry of a kind not judged here
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // An entry may grant generic rights; they stand for the file rights they map to.
        ACCESS_MASK mask = allowed->Mask;
        GENERIC_MAPPING files{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                              FILE_ALL_ACCESS};
        MapGenericMask(&mask, &files);
        if ((mask & rights) && !trusted(const_cast<DWORD*>(&allowed->SidStart)))
            return true;
    }
    return false;
}

bool Win32Services::othersMayChange(const std::string& path) {
    std::wstring p = native(path);
    while (p.size() > 3 && p.back() == L'\\') p.pop_back();
    // Only a folder on a fixed drive of this machine is judged; the rights of a share or a
    // removable disk are not this machine's to tell.
    if (p.size() < 3 || p[1] != L':' || p[2] != L'\\' || p.find(L'/') != std::wstring::npos ||
        GetDriveTypeW(p.substr(0, 3).c_str()) != DRIVE_FIXED)
        return true;
    // Whoever may replace the file, add a library beside it, or rename a folder on its way,
    // may change what is started.
    constexpr DWORD kReplace = DELETE | WRITE_DAC | WRITE_OWNER;
    constexpr DWORD kFile = kReplace | FILE_WRITE_DATA | FILE_APPEND_DATA;
    constexpr DWORD kFolder = kReplace | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
    constexpr DWORD kAbove = kReplace | FILE_DELETE_CHILD;
    int level = 0;
    for (;;) {
        const DWORD a = GetFileAttributesW(p.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) {
            // A file not there yet is judged by the folder that will hold it.
            const DWORD code = GetLastError();
            if (level > 0 || (code != ERROR_FILE_NOT_FOUND)) return true;
        } else {
            if (a & FILE_ATTRIBUTE_REPARSE_POINT) return true;
            const DWORD rights = level == 0   ? ((a & FILE_ATTRIBUTE_DIRECTORY) ? kFolder : kFile)
                                 : level == 1 ? kFolder
                                              : kAbove;
            void* sd = readSecurity_(p);
            if (!sd) return true;
            const bool changeable = grantsOthers(sd, rights);
            LocalFree(sd);
            if (changeable) return true;
        }
        if (p.size() <= 3) return false;
        const auto slash = p.find_last_of(L'\\');
        p = slash <= 2 ? p.substr(0, 3) : p.substr(0, slash);
        ++level;
    }
}

}  // namespace tolvane
