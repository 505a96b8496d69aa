#pragma once

#include <cstdint>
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

    virtual void makeFolder(const std::string& path) = 0;  // fails also when it exists
    virtual void copyFile(const std::string& source, const std::string& target) = 0;
    virtual void deleteFiles(const std::string& pattern) = 0;  // fails when nothing matches
    virtual void moveFile(const std::string& source, const std::string& target) = 0;  // replaces

    // Binary file writing, by file number.
    virtual int freeFile() = 0;
    virtual void openBinary(const std::string& path, int fileNumber) = 0;
    virtual void writeBytes(int fileNumber, std::string_view bytes) = 0;  // raw bytes
    virtual void closeFile(int fileNumber) = 0;

    // Starts a program from its path with an argument list, never through a shell, and
    // returns at once.
    virtual void startProgram(const std::string& program, const std::vector<std::string>& args,
                              int windowStyle) = 0;

    // A path as a person on this platform reads it (Windows form in, display form out).
    virtual std::string displayPath(const std::string& path) = 0;
};

}  // namespace tolvane
