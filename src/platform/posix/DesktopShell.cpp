/*
 * Implements the shell object for a freedesktop system. SpecialFolders answers only for "desktop",
 * creating the folder if needed and returning it with backslashes. Save turns a shortcut into a
 * .desktop entry, which replaces a file beside the .lnk path in one rename. Paths arrive with
 * backslashes and are converted to slashes before any file call. Failing system calls become
 * Failure exceptions with the program's error numbers.
 */
#include "platform/posix/DesktopShell.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/posix/LinuxDesktop.h"
#include "start/Failure.h"
#include "start/Text.h"

namespace tolvane {
namespace {

std::string toPosix(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string toWindows(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Errors not listed here all become PathFileAccess.
std::int32_t failureNumber(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
            return err::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return err::PermissionDenied;
        case ENOSPC:
        case EDQUOT:
            return err::DiskFull;
        case EMFILE:
        case ENFILE:
            return err::TooManyFiles;
        default:
            return err::PathFileAccess;
    }
}

[[noreturn]] void raise(int e) {
    throw Failure(failureNumber(e), std::system_category().message(e));
}

// A string value of a desktop entry.
std::string escapeValue(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        switch (v[i]) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                // Only a leading space needs \s; for example " a b" becomes "\sa b".
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += v[i];
        }
    }
    return out;
}

// One program path as the Exec key takes it: always quoted, so spaces and the characters the
// format reserves stay part of the path; % is a field code unless doubled.
std::string execArgument(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        // Example: the path 50%"x becomes "50%%\"x", with the quote backslashed and the percent
        // doubled.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

std::string baseName(const std::string& path) {
    auto p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

bool endsWithNoCase(const std::string& s, const std::string& end) {
    if (s.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        char a = s[s.size() - end.size() + i];
        // Only the tested string is lowered, so the ending must be given in lower case.
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != end[i]) return false;
    }
    return true;
}

std::string withoutLnk(const std::string& path) {
    // Four characters are cut, so "Tool.LNK" becomes "Tool"; any other ending stays as it is.
    return endsWithNoCase(path, ".lnk") ? path.substr(0, path.size() - 4) : path;
}

void writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped; EINTR
    // retries and any other error throws.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            raise(errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Temporary file beside the target, then rename: a reader sees the old file or the whole new
// one, never half of it.
void writeAtomically(const std::string& target, const std::string& data) {
    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
    // For /home/u/Desktop/Tool.desktop this is /home/u/Desktop/.Tool.desktop.XXXXXX, and mkstemp
    // fills in the X's. Being in the same folder lets rename replace the target in one step.
    std::string temp = dir + "/." + baseName(target) + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) raise(errno);
    try {
        writeAll(fd, data);
        // Desktops run only entries marked executable.
        if (::fchmod(fd, 0755) != 0) raise(errno);
        if (::fsync(fd) != 0) raise(errno);
        if (::close(fd) != 0) {
            // The descriptor is cleared before raising so that the catch block does not close it a
            // second time.
            fd = -1;
            raise(errno);
        }
        fd = -1;
        if (::rename(temp.c_str(), target.c_str()) != 0) raise(errno);
    } catch (...) {
        // Any failure removes the temporary file and rethrows, and the target is left as it was.
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // Flushing the folder makes the rename last through a crash; failures here are ignored because
    // the file is already in place.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

class DesktopShell : public ShellObject {
public:
    std::string SpecialFolders(const std::string& name) override {
        if (!text::equalsNoCase(name, "desktop")) return {};
        // A desktop makes its folder when it is missing; a new account may not have it yet.
        const std::string desktop = userDesktopFolder();
        makeFolders(desktop, 0777);
        return toWindows(desktop);
    }

    void Save(const Shortcut& shortcut) override {
        // For example C:\Users\x\Desktop\Tool.lnk is written as C:/Users/x/Desktop/Tool.desktop.
        writeAtomically(withoutLnk(toPosix(shortcut.path)) + ".desktop", desktopEntry(shortcut));
    }
};

}  // namespace

std::string desktopEntry(const Shortcut& s) {
    const std::string name = baseName(withoutLnk(toPosix(s.path)));
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Name=" + escapeValue(name) + "\n";
    out += "Comment=" + escapeValue(s.Description) + "\n";
    // A Windows program starts through wine; a desktop entry cannot start it otherwise.
    const std::string target = toPosix(s.TargetPath);
    // The quoted argument is escaped again as a string value, so a backslash in the path ends up
    // as four in the file.
    out += "Exec=" + escapeValue((isNativeProgram(target) ? "" : "wine ") + execArgument(target)) +
           "\n";
    out += "Path=" + escapeValue(toPosix(s.WorkingDirectory)) + "\n";
    out += "Terminal=false\n";
    return out;
}

std::unique_ptr<ShellObject> DesktopShellFactory::CreateObject(const std::string& progId) {
    // Only this program ID is known; any other fails with 429, the usual error for a component
    // that cannot be created.
    if (progId != "WScript.Shell") throw Failure(429, "ActiveX component can't create object");
    return std::make_unique<DesktopShell>();
}

}  // namespace tolvane
