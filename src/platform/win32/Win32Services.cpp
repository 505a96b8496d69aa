#include "platform/win32/Win32Services.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Errors.h"
#include "start/Failure.h"
#include "start/Text.h"

namespace tolvane {

using win32::raiseLast;

namespace {

// Small writes are gathered to this size before they reach the system: a download writes
// 4096 bytes at a time, and a system call per chunk costs more than the copy.
constexpr std::size_t kWriteBuffer = 64 * 1024;

std::wstring folderOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring nameOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// "*.*" and a bare folder mean every name in it, as on the command line.
std::wstring searchPattern(const std::string& pattern) {
    std::wstring p = wide::from(pattern);
    if (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p += L'*';
    return p;
}

// Names that match, in the order the system lists them; plain files, and folders too when
// wanted. "." and ".." never count.
template <typename Visit>
void forEachMatch(const std::wstring& pattern, bool folders, Visit visit) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (isFolder && !folders) continue;
        if (!visit(name)) break;
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

void writeAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr)) raiseLast();
        if (written == 0) throw win32::failureFor(ERROR_DISK_FULL, err::DiskFull);
        data += written;
        size -= written;
    }
}

void toEnd(HANDLE file) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_END)) raiseLast();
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
    });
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

}  // namespace

Win32Services::Win32Services() : commandLine_(argumentsOf(GetCommandLineW())) {}

Win32Services::~Win32Services() {
    for (auto& [number, file] : files_) {
        try {
            flush(file);
        } catch (const Failure&) {
        }
        CloseHandle(file.handle);
    }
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
    const std::size_t begin = line.find_first_not_of(L" \t", i);
    if (begin == std::wstring_view::npos) return {};
    const std::size_t end = line.find_last_not_of(L" \t");
    return std::wstring(line.substr(begin, end - begin + 1));
}

std::wstring Win32Services::quoteArgument(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(arg);
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            // Before the closing quote every backslash is doubled, so none escapes it.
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
    return out + L"\"";
}

std::string Win32Services::commandLine() { return wide::to(commandLine_); }

ProgramFacts Win32Services::programFacts() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::wstring name = nameOf(path);
    if (auto dot = name.rfind(L'.'); dot != std::wstring::npos && dot > 0) name.erase(dot);
    return ProgramFacts{TOLVANE_VERSION_MAJOR, TOLVANE_VERSION_MINOR, wide::to(name)};
}

std::string Win32Services::environment(const std::string& name) {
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

std::string Win32Services::firstMatch(const std::string& pattern, int attributes) {
    std::string found;
    forEachMatch(searchPattern(pattern), (attributes & attr::Directory) != 0,
                 [&](const std::wstring& name) {
                     found = wide::to(name);
                     return false;
                 });
    return found;
}

void Win32Services::makeFolder(const std::string& path) {
    if (!CreateDirectoryW(wide::from(path).c_str(), nullptr))
        raiseLast(err::PathNotFound, err::PathFileAccess);
}

void Win32Services::copyFile(const std::string& source, const std::string& target) {
    if (!CopyFileW(wide::from(source).c_str(), wide::from(target).c_str(), FALSE)) {
        // A missing target folder is a path that is not there, not a missing file.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND &&
            GetFileAttributesW(wide::from(source).c_str()) != INVALID_FILE_ATTRIBUTES)
            throw win32::failureFor(ERROR_PATH_NOT_FOUND, err::PathNotFound);
        SetLastError(code);
        raiseLast();
    }
}

void Win32Services::deleteFiles(const std::string& pattern) {
    const std::wstring p = searchPattern(pattern);
    const std::wstring folder = folderOf(p);
    std::vector<std::wstring> names;
    forEachMatch(p, false, [&](const std::wstring& name) {
        names.push_back(name);
        return true;
    });
    if (names.empty()) throw Failure(err::FileNotFound);
    for (const auto& name : names) {
        if (!DeleteFileW((folder + name).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            raiseLast();
    }
}

void Win32Services::moveFile(const std::string& source, const std::string& target) {
    if (!MoveFileExW(wide::from(source).c_str(), wide::from(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        raiseLast(err::FileNotFound);
}

int Win32Services::freeFile() {
    for (int n = 1; n <= 511; ++n)
        if (!files_.count(n)) return n;
    throw Failure(err::TooManyFiles);
}

void Win32Services::adopt(int fileNumber, void* handle) {
    files_[fileNumber].handle = handle;
    files_[fileNumber].pending.reserve(kWriteBuffer);
}

void Win32Services::openBinary(const std::string& path, int fileNumber) {
    if (fileNumber < 1 || fileNumber > 511) throw Failure(err::BadFileNumber);
    if (files_.count(fileNumber)) throw Failure(err::FileAlreadyOpen);
    HANDLE h =
        CreateFileW(wide::from(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) raiseLast(err::PathNotFound);
    adopt(fileNumber, h);
}

void Win32Services::flush(OpenFile& file) {
    std::size_t done = 0;
    try {
        toEnd(file.handle);
        while (done < file.pending.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(file.pending.size() - done);
            if (!WriteFile(file.handle, file.pending.data() + done, chunk, &written, nullptr))
                raiseLast();
            if (written == 0) throw win32::failureFor(ERROR_DISK_FULL, err::DiskFull);
            done += written;
        }
    } catch (...) {
        file.pending.erase(0, done);  // what is left is tried again by the next flush
        throw;
    }
    file.pending.clear();
}

void Win32Services::writeBytes(int fileNumber, std::string_view bytes) {
    auto it = files_.find(fileNumber);
    if (it == files_.end()) throw Failure(err::BadFileNumber);
    OpenFile& file = it->second;
    if (file.pending.size() + bytes.size() > kWriteBuffer) {
        // A failure leaves these bytes out, so writing them again is the retry.
        flush(file);
        if (bytes.size() >= kWriteBuffer) {
            LARGE_INTEGER zero{}, before{};
            if (!SetFilePointerEx(file.handle, zero, &before, FILE_END)) raiseLast();
            try {
                writeAll(file.handle, bytes.data(), bytes.size());
            } catch (const Failure&) {
                // A write that fails part way leaves the file as it was, so that the caller's
                // retry adds the bytes once, not a piece of them twice.
                if (SetFilePointerEx(file.handle, before, nullptr, FILE_BEGIN))
                    SetEndOfFile(file.handle);
                throw;
            }
            return;
        }
    }
    file.pending += bytes;
}

void Win32Services::closeFile(int fileNumber) {
    auto it = files_.find(fileNumber);
    if (it == files_.end()) return;
    OpenFile file = std::move(it->second);
    files_.erase(it);
    try {
        flush(file);
    } catch (const Failure&) {
        CloseHandle(file.handle);
        throw;
    }
    if (!CloseHandle(file.handle)) raiseLast();
}

void Win32Services::startProgram(const std::string& program, const std::vector<std::string>& args,
                                 int windowStyle) {
    std::wstring file = wide::from(program);
    if (file.size() >= 2 && file.front() == L'"' && file.back() == L'"')
        file = file.substr(1, file.size() - 2);
    std::wstring line = quoteArgument(file);
    for (const auto& a : args) line += L" " + quoteArgument(wide::from(a));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = windowStyle == winstyle::Hidden ? SW_HIDE : SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    // A name without a folder (explorer.exe) is searched for as the system does; a path is
    // taken as it is, so that no other program of a similar name is started in its place.
    const bool bare = file.find_first_of(L"\\/:") == std::wstring::npos;
    if (!CreateProcessW(bare ? nullptr : file.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process))
        raiseLast();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

std::string Win32Services::openPartFile(const std::string& target, int fileNumber) {
    if (fileNumber < 1 || fileNumber > 511) throw Failure(err::BadFileNumber);
    if (files_.count(fileNumber)) throw Failure(err::FileAlreadyOpen);
    static std::atomic<unsigned> counter{0};
    const std::wstring t = wide::from(target);
    const std::wstring stem = folderOf(t) + L"." + nameOf(t) + L".part-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t unique[40];
        swprintf(unique, 40, L"%lx-%llx-%x", GetCurrentProcessId(),
                 static_cast<unsigned long long>(GetTickCount64()), counter++);
        const std::wstring path = stem + unique;
        // No delete sharing: while we hold it, another copy's clean-up cannot remove it.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            adopt(fileNumber, h);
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
    const std::wstring t = wide::from(target);
    removeUnheldParts(folderOf(t), L"." + nameOf(t) + L".part-");
}

void Win32Services::removeStalePartsIn(const std::string& folder) {
    std::wstring f = wide::from(folder);
    if (f.empty()) return;
    if (f.back() != L'\\' && f.back() != L'/') f += L'\\';
    removeUnheldParts(f, L".");
}

void Win32Services::commitFile(const std::string& source, const std::string& target) {
    const std::wstring src = wide::from(source), dst = wide::from(target);
    HANDLE h = CreateFileW(src.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) raiseLast();
    const bool flushed = FlushFileBuffers(h);
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!flushed) {
        SetLastError(code);
        raiseLast();
    }
    // The part was hidden while it was written; the finished file is not.
    const DWORD attributes = GetFileAttributesW(src.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
        SetFileAttributesW(src.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN});
    if (!MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        raiseLast(err::FileNotFound);
}

std::string Win32Services::displayPath(const std::string& path) { return path; }

std::int64_t Win32Services::tickCount() { return static_cast<std::int64_t>(GetTickCount64()); }

}  // namespace tolvane
