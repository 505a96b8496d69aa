#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The platform services the logic relies on. Paths are given and returned in the Windows
// form (backslash separators); a stand-in translates at its boundary. Every operation that
// can fail raises tolvane::Failure with a number and a description.
namespace tolvane {

namespace attr {
constexpr int Normal = 0;
constexpr int Directory = 16;
}  // namespace attr

namespace winstyle {
constexpr int Hidden = 0;
constexpr int NormalFocus = 1;
}  // namespace winstyle

struct ProgramFacts {
    int major = 3;
    int minor = 2;
    std::string exeName;  // without folder and extension
};

// Whether a bare file name is one openPartFile makes: ".<name>.part-<unique>", the unique
// part at least six characters. Nothing else is ever taken for a leftover.
inline bool isPartFileName(std::string_view name) {
    constexpr std::string_view kMark = ".part-";
    const auto mark = name.rfind(kMark);
    return !name.empty() && name.front() == '.' && mark != std::string_view::npos && mark >= 2 &&
           name.size() - mark - kMark.size() >= 6;
}

// Reads a file back while this program writes it, from a thread of its own: for checking what
// was written without holding up the writing. Whatever happens to the writing handle (closed,
// committed) this one reads on until it is destroyed.
class FileReader {
public:
    virtual ~FileReader() = default;
    // Up to `size` bytes from `offset`; fewer only where the file ends, 0 past it.
    virtual std::size_t readAt(std::int64_t offset, char* buffer, std::size_t size) = 0;
    // Called on the reading thread: from now on it runs on processor time that no other thread
    // of the system wants.
    virtual void giveWay() = 0;
};

class Services {
public:
    virtual ~Services() = default;

    virtual std::string commandLine() = 0;
    virtual ProgramFacts programFacts() = 0;

    // Empty when not set; names match without regard to case.
    virtual std::string environment(const std::string& name) = 0;

    // Bare name of the first match of a path or pattern (* and ?), or empty. With
    // attr::Directory folders match as well as files.
    virtual std::string firstMatch(const std::string& pattern, int attributes) = 0;
    // Every name firstMatch could give for the pattern, in the order it would give them.
    virtual std::vector<std::string> allMatches(const std::string& pattern, int attributes) = 0;

    virtual void makeFolder(const std::string& path) = 0;  // fails also when it exists
    virtual void copyFile(const std::string& source, const std::string& target) = 0;
    virtual void deleteFiles(const std::string& pattern) = 0;  // fails when nothing matches
    virtual void moveFile(const std::string& source, const std::string& target) = 0;  // replaces

    // Binary file writing, by file number.
    virtual int freeFile() = 0;
    virtual void openBinary(const std::string& path, int fileNumber) = 0;
    virtual void writeBytes(int fileNumber, std::string_view bytes) = 0;  // raw bytes
    virtual void closeFile(int fileNumber) = 0;
    // Writes what is buffered for an open file and flushes the file to the disk.
    virtual void flushFile(int fileNumber) = 0;
    // A reader of an open file, for another thread; null where the platform gives none.
    virtual std::unique_ptr<FileReader> readerOf(int fileNumber) = 0;

    // Creates a new, empty part file for `target` in the target's folder, exclusively,
    // under a hidden name of its own (".<name>.part-<unique>"), and opens it for binary
    // writing as fileNumber. While it is open no other copy of the program takes it for a
    // leftover. Returns the part's path.
    virtual std::string openPartFile(const std::string& target, int fileNumber) = 0;
    // Deletes leftover part files of `target` that no running copy holds. Never fails.
    virtual void removeStaleParts(const std::string& target) = 0;
    // Deletes the leftover part files of any target in `folder` that no running copy holds:
    // regular files named as isPartFileName says, never links. Never fails.
    virtual void removeStalePartsIn(const std::string& folder) = 0;
    // Replaces target with the closed file source so that a crash leaves one or the
    // other whole: source flushed to disk, renamed over target, then the folder flushed.
    virtual void commitFile(const std::string& source, const std::string& target) = 0;

    // Starts a program from its path with an argument list, never through a shell, and
    // returns at once. It runs in `workingFolder`, or in this program's own when that is empty.
    virtual void startProgram(const std::string& program, const std::vector<std::string>& args,
                              int windowStyle, const std::string& workingFolder) = 0;

    // A path as a person on this platform reads it (Windows form in, display form out).
    virtual std::string displayPath(const std::string& path) = 0;

    // Milliseconds from a fixed point; never goes back.
    virtual std::int64_t tickCount() = 0;

    // Seconds since 1970, UTC, as the computer's clock (which may be wrong) says.
    virtual std::int64_t utcSeconds() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Whether this run installs for every user of the machine (on Windows: someone started it
    // "as administrator"). Otherwise it installs for the user who runs it, in that user's own
    // folders, and asks for no rights.
    virtual bool forAllUsers() { return false; }
    // Whether an account without administrator rights could change the file or folder at
    // `path`, or put another in its place. Where that cannot be told, true.
    virtual bool othersMayChange(const std::string& path) {
        (void)path;
        return true;
    }

    // Bytes from the vendor's server as UTF-8, each byte a character of the system's 8-bit
    // code page. Without a system code page to ask, Windows-1252.
    virtual std::string fromCodePage(std::string_view bytes);
    // And back: text sent to the server (names in its paths, values in its queries) as the
    // bytes of that code page, so that a name the server listed goes back as its own bytes.
    // A character the code page cannot hold becomes '?'.
    virtual std::string toCodePage(std::string_view utf8);
};

}  // namespace tolvane
