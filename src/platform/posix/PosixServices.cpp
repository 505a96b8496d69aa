#include "platform/posix/PosixServices.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/posix/LinuxDesktop.h"
#include "start/Failure.h"
#include "start/Text.h"

extern char** environ;

namespace tolvane {

namespace {

// Error numbers by errno; where the same errno means different things for a file and a
// folder, the caller says which number it wants.
std::int32_t numberFor(int e, std::int32_t notFound, std::int32_t exists) {
    switch (e) {
        case ENOENT:
            return notFound;
        case ENOTDIR:
            return err::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            return err::PermissionDenied;
        case EEXIST:
            return exists;
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
            return err::DiskFull;
        case EMFILE:
        case ENFILE:
            return err::TooManyFiles;
        case ENOMEM:
            return err::OutOfMemory;
        default:
            return err::PathFileAccess;
    }
}

Failure failureFor(int e, std::int32_t number) {
    return Failure(number, standardDescription(number) + ": " + std::strerror(e));
}

[[noreturn]] void raise(int e, std::int32_t notFound = err::FileNotFound,
                        std::int32_t exists = err::FileExists) {
    throw failureFor(e, numberFor(e, notFound, exists));
}

constexpr std::size_t kWritebackStep = 4 << 20;

// A descriptor of its own on the same open file: its positioned reads leave the writing
// alone, and it reads on after the writer's close.
class PosixFileReader : public FileReader {
  public:
    explicit PosixFileReader(int fd) : fd_(fd) {}
    ~PosixFileReader() override { ::close(fd_); }

    std::size_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset) + done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                raise(errno);
            }
        }
        return done;
    }

    void giveWay() override {
        // Linux keeps a nice value per thread, and anyone may raise their own.
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    }

  private:
    int fd_;
};

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            raise(errno);
        }
        if (n == 0) raise(ENOSPC);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::string homeFolder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// The Windows desktop, homedrive + Homepath + "\Desktop", is the XDG desktop folder here,
// whatever it is called in the user's language. A desktop creates it when it is missing, and
// so do we when a path leads there.
std::string desktopAlias(std::string path, bool create) {
    std::string home = homeFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    const std::string windowsDesktop = home + "/Desktop";
    if (path != windowsDesktop && path.rfind(windowsDesktop + "/", 0) != 0) return path;
    std::string desktop;
    try {
        desktop = userDesktopFolder();
    } catch (const Failure&) {
        return path;
    }
    if (create) makeFolders(desktop, 0777);
    return desktop + path.substr(windowsDesktop.size());
}

// The Windows program files folder always exists; its stand-in, the XDG data folder, is
// missing on a new account.
std::string programFilesFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    return data && data[0] == '/' ? data : homeFolder() + "/.local/share";
}

bool hasWildcards(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

struct SplitPattern {
    std::string folder;  // never empty
    std::string name;    // the wildcard part
};

SplitPattern split(const std::string& windowsPattern) {
    std::string p = PosixServices::toPosixPath(windowsPattern);
    auto slash = p.rfind('/');
    SplitPattern s;
    if (slash == std::string::npos) {
        s.folder = ".";
        s.name = p;
    } else {
        s.folder = slash == 0 ? "/" : p.substr(0, slash);
        s.name = p.substr(slash + 1);
    }
    // "*.*" means every name on Windows, with a dot or without; a bare folder means its contents.
    if (s.name.empty() || s.name == "*.*") s.name = "*";
    return s;
}

// Names in folder that match, sorted; plain files, and folders too when wanted.
// Names match without regard to case, as on Windows. A name without wildcards names one
// file: itself when it is there, else the first that differs from it in case alone.
std::vector<std::string> matches(const SplitPattern& s, bool folders, bool lstatOnly) {
    std::vector<std::string> found;
    auto fits = [&](const std::string& name) {
        std::string full = s.folder + "/" + name;
        struct stat st {};
        int rc = lstatOnly ? ::lstat(full.c_str(), &st) : ::stat(full.c_str(), &st);
        if (rc != 0) return false;
        return S_ISDIR(st.st_mode) ? folders : (lstatOnly || S_ISREG(st.st_mode));
    };
    const bool plain = !hasWildcards(s.name);
    if (plain && fits(s.name)) return {s.name};
    DIR* dir = ::opendir(s.folder.c_str());
    if (!dir) return found;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if ((name == "." || name == "..") && !folders) continue;
        if (!PosixServices::wildcardMatch(s.name, name)) continue;
        if (fits(name)) found.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    if (plain && found.size() > 1) found.resize(1);
    return found;
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderName(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Flushes a folder's entries (a rename in it) to the disk. Where folders cannot be flushed
// there is nothing more to do.
void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Deletes the part files in `folder` whose names begin with `prefix` and that no running copy
// holds locked.
void removeUnheldParts(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 ||
            !isPartFileName(e->d_name))
            continue;
        int fd = ::openat(::dirfd(dir), e->d_name,
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {
        }, named{};
        // A running copy holds its part locked; only a part nobody holds goes, and only the
        // file that was locked (not one made under the name since).
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(::dirfd(dir), e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameInode(opened, named))
            ::unlinkat(::dirfd(dir), e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace

PosixServices::PosixServices(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
    std::string exe = argc > 0 && argv[0] ? argv[0] : "";
    if (exe.empty()) {
        char buf[4096];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) exe.assign(buf, static_cast<std::size_t>(n));
    }
    exeName_ = baseName(exe);
    if (auto dot = exeName_.rfind('.'); dot != std::string::npos && dot > 0) exeName_.erase(dot);
    // A write past the file size limit must come back as an error (Disk full), not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    umask_ = ::umask(0);
    ::umask(umask_);
}

namespace {

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                     : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (n == 4 || (n == 1 && c < 0xC2) || i + n >= s.size()) return false;
        const std::uint32_t first = n == 0 ? c : c & (0x3F >> n);
        std::uint32_t cp = first;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

// A name as a message can show it: bytes that are no text as \xNN.
std::string shownBytes(std::string_view s) {
    std::string out;
    const bool text = validUtf8(s);
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || (!text && c >= 0x80)) {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string PosixServices::folderProblem() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string dataHome = data && data[0] == '/' ? std::string(data) : "";
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"HOME", homeFolder()}, {"XDG_DATA_HOME", dataHome}}) {
        if (value.find('\\') != std::string::npos)
            return "The folder " + value + " (" + name +
                   ") has a backslash in its name. The program takes a backslash for a folder "
                   "separator and would write somewhere else, so it writes nothing there. Please "
                   "use a folder without a backslash in its name.";
        // The desktop shortcuts name this folder, and a desktop entry holds UTF-8 text in which
        // tab, line feed and carriage return can be escaped and no other control character.
        if (!validUtf8(value))
            return "The folder " + shownBytes(value) + " (" + name +
                   ") has a name that is not UTF-8 text. A desktop shortcut cannot name it, so "
                   "the program writes nothing there. Please use a folder whose name is UTF-8.";
        for (unsigned char c : value) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
                return "The folder " + shownBytes(value) + " (" + name +
                       ") has a control character in its name. A desktop shortcut cannot name "
                       "it, so the program writes nothing there. Please use a folder without "
                       "control characters in its name.";
        }
    }
    return "";
}

PosixServices::~PosixServices() {
    for (auto& [path, fd] : heldParts_) ::close(fd);
}

void PosixServices::releasePart(const std::string& path) {
    auto it = heldParts_.find(path);
    if (it == heldParts_.end()) return;
    ::close(it->second);
    heldParts_.erase(it);
}

std::string PosixServices::toPosixPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return desktopAlias(std::move(path), true);
}

std::string PosixServices::displayPath(const std::string& path) {
    std::string shown = path;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return desktopAlias(std::move(shown), false);
}

std::string PosixServices::toWindowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

bool PosixServices::wildcardMatch(const std::string& windowsPattern, const std::string& fileName) {
    const std::string pattern = text::lower(windowsPattern), name = text::lower(fileName);
    // '?' takes one whole UTF-8 character.
    auto charLen = [&](std::size_t i) {
        std::size_t n = 1;
        while (i + n < name.size() && (static_cast<unsigned char>(name[i + n]) & 0xC0) == 0x80) ++n;
        return n;
    };
    std::size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += charLen(n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            starN += charLen(starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string PosixServices::commandLine() {
    std::string line;
    for (const auto& a : args_) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}

ProgramFacts PosixServices::programFacts() {
    return ProgramFacts{TOLVANE_VERSION_MAJOR, TOLVANE_VERSION_MINOR, exeName_};
}

std::string PosixServices::environment(const std::string& name) {
    const char* value = nullptr;
    for (char** e = ::environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        std::string_view key(*e, static_cast<std::size_t>(eq - *e));
        if (key == name) {
            value = eq + 1;
            break;
        }
        if (!value && text::equalsNoCase(key, name)) value = eq + 1;
    }
    const std::string lname = text::lower(name);
    const bool isPath = lname == "programfiles" || lname == "userprofile" || lname == "homepath" ||
                        lname == "allusersprofile";
    // A backslash already in the folder's name would come back as a separator.
    auto asWindowsPath = [&](const std::string& folder) {
        if (folder.find('\\') != std::string::npos) {
            std::string problem = folderProblem();
            throw Failure(err::PathNotFound, problem.empty()
                                                 ? "The folder " + folder + " (" + name +
                                                       ") has a backslash in its name; the program "
                                                       "writes nothing there."
                                                 : problem);
        }
        return toWindowsPath(folder);
    };
    if (value) return isPath ? asWindowsPath(value) : std::string(value);
    if (lname == "programfiles") return asWindowsPath(programFilesFolder());
    if (lname == "userprofile" || lname == "homepath") return asWindowsPath(homeFolder());
    return "";
}

std::int64_t PosixServices::tickCount() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string PosixServices::firstMatch(const std::string& pattern, int attributes) {
    auto found = allMatches(pattern, attributes);
    return found.empty() ? std::string() : found.front();
}

std::vector<std::string> PosixServices::allMatches(const std::string& pattern, int attributes) {
    return matches(split(pattern), (attributes & attr::Directory) != 0, false);
}

void PosixServices::makeFolder(const std::string& path) {
    std::string p = toPosixPath(path);
    if (::mkdir(p.c_str(), 0777) == 0) return;
    int e = errno;
    // A folder in the program files folder may be made when that folder is not there yet;
    // its missing parents are made private, as the XDG rules ask.
    const auto slash = p.rfind('/');
    if (e == ENOENT && slash != std::string::npos && p.substr(0, slash) == programFilesFolder() &&
        makeFolders(p.substr(0, slash), 0700)) {
        if (::mkdir(p.c_str(), 0777) == 0) return;
        e = errno;
    }
    raise(e, err::PathNotFound, err::PathFileAccess);
}

void PosixServices::copyFile(const std::string& source, const std::string& target) {
    std::string src = toPosixPath(source), dst = toPosixPath(target);
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) raise(errno);
    struct stat sst {};
    if (::fstat(in, &sst) != 0 || S_ISDIR(sst.st_mode)) {
        int e = S_ISDIR(sst.st_mode) ? EISDIR : errno;
        ::close(in);
        raise(e);
    }
    struct stat dst_st {};
    if (::stat(dst.c_str(), &dst_st) == 0 && sameInode(dst_st, sst)) {
        ::close(in);
        throw Failure(err::PermissionDenied, standardDescription(err::PermissionDenied) +
                                                 ": source and target are the same file");
    }
    // A new file beside the target that replaces it whole: whatever stands at the target (a
    // symbolic link to a file elsewhere, say) is replaced, never written through.
    std::string tmp = folderName(dst) + "/." + baseName(dst) + ".tmp-XXXXXX";
    int out = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        int e = errno;
        ::close(in);
        raise(e, err::PathNotFound);
    }
    try {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                raise(errno);
            }
            if (n == 0) break;
            writeAll(out, buf, static_cast<std::size_t>(n));
        }
        ::fchmod(out, sst.st_mode & 07777);
        // A move deletes the source next: the copy must be on the disk first.
        if (::fsync(out) != 0) raise(errno);
        int rc = ::close(out);
        out = -1;
        if (rc != 0) raise(errno);
        if (::rename(tmp.c_str(), dst.c_str()) != 0) raise(errno, err::PathNotFound);
    } catch (...) {
        if (out >= 0) ::close(out);
        ::unlink(tmp.c_str());
        ::close(in);
        throw;
    }
    ::close(in);
    syncFolder(folderName(dst));
}

void PosixServices::deleteFiles(const std::string& pattern) {
    // A part file of this program goes by its exact name, never as a pattern that could take
    // another copy's part with it.
    if (const std::string part = toPosixPath(pattern); heldParts_.count(part)) {
        if (::unlink(part.c_str()) != 0 && errno != ENOENT) raise(errno);
        releasePart(part);
        return;
    }
    SplitPattern s = split(pattern);
    auto found = matches(s, false, true);
    if (found.empty()) throw Failure(err::FileNotFound);
    for (const auto& name : found) {
        std::string full = s.folder + "/" + name;
        if (::unlink(full.c_str()) != 0 && errno != ENOENT) raise(errno);
        releasePart(full);
    }
}

void PosixServices::moveFile(const std::string& source, const std::string& target) {
    std::string src = toPosixPath(source), dst = toPosixPath(target);
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) raise(errno);
    if (::rename(src.c_str(), dst.c_str()) == 0) return;
    if (errno != EXDEV || S_ISDIR(st.st_mode)) raise(errno, err::PathNotFound);
    copyFile(source, target);
    if (::unlink(src.c_str()) != 0) raise(errno);
}

std::size_t PosixFileOps::append(int fd, const char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            // The disk starts on what is written while the rest still arrives, so the flush
            // that commits a large file finds little left to do. Only a start: nothing waits.
            std::size_t& pending = unsent[fd];
            pending += static_cast<std::size_t>(n);
            if (pending >= kWritebackStep) {
                pending = 0;
                (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            }
            return static_cast<std::size_t>(n);
        }
        if (n < 0 && errno == EINTR) continue;
        raise(n < 0 ? errno : ENOSPC);
    }
}

std::int64_t PosixFileOps::size(int fd) { return ::lseek(fd, 0, SEEK_END); }

void PosixFileOps::truncate(int fd, std::int64_t size) noexcept {
    (void)!::ftruncate(fd, static_cast<off_t>(size));
}

void PosixFileOps::close(int fd) {
    unsent.erase(fd);
    if (::close(fd) != 0 && errno != EINTR) raise(errno);
}

int PosixServices::freeFile() { return files_.freeFile(); }

void PosixServices::openBinary(const std::string& path, int fileNumber) {
    files_.checkFree(fileNumber);
    std::string p = toPosixPath(path);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) raise(errno, err::PathNotFound);
    files_.adopt(fileNumber, fd);
}

void PosixServices::writeBytes(int fileNumber, std::string_view bytes) {
    files_.write(fileNumber, bytes);
}

void PosixServices::closeFile(int fileNumber) { files_.close(fileNumber); }

void PosixServices::flushFile(int fileNumber) {
    if (::fsync(files_.flushed(fileNumber)) != 0) raise(errno);
}

std::unique_ptr<FileReader> PosixServices::readerOf(int fileNumber) {
    const int fd = files_.handleOf(fileNumber);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) return nullptr;  // opened to write only
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return own < 0 ? nullptr : std::make_unique<PosixFileReader>(own);
}

std::string PosixServices::openPartFile(const std::string& target, int fileNumber) {
    files_.checkFree(fileNumber);
    const std::string t = toPosixPath(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string part = folderName(t) + "/." + baseName(t) + ".part-XXXXXX";
        // Appending, so that a write undone after a failure leaves no gap for the retry.
        int fd = ::mkostemp(part.data(), O_CLOEXEC | O_APPEND);
        if (fd < 0) raise(errno, err::PathNotFound);
        // Another copy's clean-up may have taken the new file for a leftover in the moment
        // before the lock: then it is gone or going, and a new one is made.
        struct stat mine {
        }, named{};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
            ::lstat(part.c_str(), &named) == 0 && sameInode(mine, named)) {
            ::fchmod(fd, 0666 & ~umask_);
            int holder = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (holder < 0) {
                int e = errno;
                ::unlink(part.c_str());
                ::close(fd);
                raise(e);
            }
            heldParts_[part] = holder;
            files_.adopt(fileNumber, fd);
            return toWindowsPath(part);
        }
        ::close(fd);
    }
    throw Failure(err::PathFileAccess, standardDescription(err::PathFileAccess) +
                                           ": no part file could be made beside " + t);
}

void PosixServices::removeStaleParts(const std::string& target) {
    const std::string t = toPosixPath(target);
    removeUnheldParts(folderName(t), "." + baseName(t) + ".part-");
}

void PosixServices::removeStalePartsIn(const std::string& folder) {
    removeUnheldParts(toPosixPath(folder), ".");
}

void PosixServices::commitFile(const std::string& source, const std::string& target) {
    const std::string src = toPosixPath(source), dst = toPosixPath(target);
    int fd = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) raise(errno);
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        raise(e);
    }
    ::close(fd);
    if (::rename(src.c_str(), dst.c_str()) != 0) raise(errno, err::PathNotFound);
    releasePart(src);
    syncFolder(folderName(dst));
}

void PosixServices::startProgram(const std::string& program, const std::vector<std::string>& args,
                                 int /*windowStyle*/, const std::string& workingFolder) {
    std::string file = program;
    if (file.size() >= 2 && file.front() == '"' && file.back() == '"')
        file = file.substr(1, file.size() - 2);
    file = toPosixPath(file);
    std::vector<std::string> argv;
    if (text::lower(baseName(file)) == "explorer.exe") {
        // The file manager: the desktop's handler for a folder.
        file = "xdg-open";
        argv.push_back(file);
        for (const auto& a : args) argv.push_back(toPosixPath(a));
    } else if (file.find('/') != std::string::npos && !isNativeProgram(file)) {
        // A Windows program: wine starts it, still from an argument list.
        const std::string wine = findOnPath("wine");
        if (wine.empty())
            throw Failure(err::PathFileAccess,
                          displayPath(file) +
                              ": ein Windows-Programm; es braucht wine, um zu laufen. / a Windows "
                              "program; it needs wine to run.");
        argv = {"wine", file};
        argv.insert(argv.end(), args.begin(), args.end());
        file = wine;
    } else {
        argv.push_back(file);
        argv.insert(argv.end(), args.begin(), args.end());
        // Windows runs any .exe; here the file needs its execute bit: on the file itself, never
        // on what a symbolic link in its place points to.
        if (file.find('/') != std::string::npos) {
            int fd =
                ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IXUSR))
                ::fchmod(fd, (st.st_mode & 07777) | S_IXUSR);
            if (fd >= 0) ::close(fd);
        }
    }
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string folder = workingFolder.empty() ? std::string() : toPosixPath(workingFolder);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    int rc = file.find('/') != std::string::npos
                 ? ::posix_spawn(&pid, file.c_str(), &actions, &attr, cargv.data(), ::environ)
                 : ::posix_spawnp(&pid, file.c_str(), &actions, &attr, cargv.data(), ::environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw failureFor(rc, rc == ENOENT ? err::FileNotFound : err::PathFileAccess);
    // Reap the child whenever it ends, so that no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace tolvane
