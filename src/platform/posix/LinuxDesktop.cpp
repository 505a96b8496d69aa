/*
 * Finds the user's desktop folder from HOME (or the account's passwd record) and the XDG user-dirs
 * file, creates folder chains, tells ELF programs and "#!" scripts from other files by their first
 * bytes, and searches PATH for an executable. The functions share no state: each call reads the
 * environment and files afresh, and only home() throws, when neither HOME nor the account record
 * gives a folder.
 */
#include "platform/posix/LinuxDesktop.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "start/Failure.h"

namespace tolvane {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string home() {
    std::string h = env("HOME");
    if (!h.empty()) return h;
    // Without HOME, the account's own record.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the account has no entry, so both are checked
    // before pw_dir is trusted.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir)
        return pw.pw_dir;
    throw Failure(err::PathNotFound, "No home folder");
}

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs file: "$HOME/..." or an absolute path in
// double quotes, with backslash escapes. Empty when the file does not set it usably.
std::string desktopFromUserDirs(const std::string& file, const std::string& homeDir) {
    std::ifstream in(file);
    std::string line, found;
    const std::string key = "XDG_DESKTOP_DIR=";
    while (std::getline(in, line)) {
        std::size_t i = line.find_first_not_of(" \t");
        // Leading spaces and tabs before the key are allowed; any other line is skipped.
        if (i == std::string::npos || line.compare(i, key.size(), key) != 0) continue;
        i += key.size();
        if (i >= line.size() || line[i] != '"') continue;
        std::string value;
        bool closed = false;
        for (++i; i < line.size(); ++i) {
            // A backslash takes the next character as it is, so \" puts a quote into the value
            // instead of closing it.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        // A value without its closing quote is ignored; the loop goes on, and the last usable line
        // in the file wins.
        if (!closed) continue;
        // The kept part starts with the slash: "$HOME/Schreibtisch" with home /home/u gives
        // /home/u/Schreibtisch; "$HOMEX" matches neither branch and is ignored, as is any relative
        // value.
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0)
            found = homeDir + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            found = value;
    }
    return found;
}

}  // namespace

std::string userDesktopFolder() {
    const std::string homeDir = home();
    std::string config = env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask.
    if (config.empty() || config[0] != '/') config = homeDir + "/.config";
    std::string desktop = desktopFromUserDirs(config + "/user-dirs.dirs", homeDir);
    if (desktop.empty()) desktop = homeDir + "/Desktop";
    while (desktop.size() > 1 && desktop.back() == '/') desktop.pop_back();
    return desktop;
}

// Creates a folder and its missing parents, as "mkdir -p" does.
bool makeFolders(const std::string& path, mode_t mode) {
    struct stat st {};
    // An existing path succeeds only when it is a folder; a file in the way gives false.
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const auto slash = path.rfind('/');
    // Parents are made first by recursion; slash > 0 stops at the root, and a relative path stops
    // at its first component.
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash), mode))
        return false;
    // EEXIST counts as success because another process may have made the folder between the stat
    // and the mkdir.
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

bool isNativeProgram(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char start[4] = {};
    const ssize_t n = ::read(fd, start, sizeof start);
    ::close(fd);
    if (n <= 0) return true;
    const std::string head(start, static_cast<std::size_t>(n));
    // Only the four bytes 0x7f 'E' 'L' 'F' count as ELF, while "#!" needs only two, so a file as
    // short as "#!" still counts as a script.
    return head ==
               "\x7f"
               "ELF" ||
           head.rfind("#!", 0) == 0;
}

std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folders.find(':', start);
        // At the last entry end is npos and substr takes the rest of the string.
        std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
        // Empty entries (from "::" or a leading or trailing colon) are skipped rather than taken
        // for the current folder.
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            struct stat st {};
            // Only a regular file this process may execute is returned; a folder with the name is
            // passed over.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

}  // namespace tolvane
