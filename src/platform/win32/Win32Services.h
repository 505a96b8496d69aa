#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "start/Services.h"

namespace tolvane {

// The platform services on Windows. Paths are already in the form the logic uses; text
// crosses into the system as UTF-16.
//   wildcards              the system's own matching (FindFirstFileW): case-insensitive
//   start program          CreateProcessW with the arguments quoted by the standard rules;
//                          a program named without a folder is searched as the system does
//   error numbers          by GetLastError: not found 53 (file) or 76 (path), access denied
//                          and sharing violations 70, exists 58 or 75, disk full 61; the
//                          description ends with the system's message
//   binary file writing    through a 64 KiB buffer per file: a failure to write may surface at
//                          a later write or at the close, which then fails
//   part files             hidden, held without delete sharing, so that another copy's
//                          clean-up cannot take a part that is still being written
class Win32Services : public Services {
public:
    Win32Services();
    ~Win32Services() override;
    Win32Services(const Win32Services&) = delete;
    Win32Services& operator=(const Win32Services&) = delete;

    std::string commandLine() override;
    ProgramFacts programFacts() override;
    std::string environment(const std::string& name) override;
    std::string firstMatch(const std::string& pattern, int attributes) override;
    void makeFolder(const std::string& path) override;
    void copyFile(const std::string& source, const std::string& target) override;
    void deleteFiles(const std::string& pattern) override;
    void moveFile(const std::string& source, const std::string& target) override;
    int freeFile() override;
    void openBinary(const std::string& path, int fileNumber) override;
    void writeBytes(int fileNumber, std::string_view bytes) override;
    void closeFile(int fileNumber) override;
    void startProgram(const std::string& program, const std::vector<std::string>& args,
                      int windowStyle) override;

    std::string openPartFile(const std::string& target, int fileNumber) override;
    void removeStaleParts(const std::string& target) override;
    void removeStalePartsIn(const std::string& folder) override;
    void commitFile(const std::string& source, const std::string& target) override;
    std::string displayPath(const std::string& path) override;
    std::int64_t tickCount() override;

    // What follows the program's own name on a command line, without the surrounding blanks.
    static std::wstring argumentsOf(std::wstring_view commandLine);
    // One argument as the standard command line parser gives it back unchanged.
    static std::wstring quoteArgument(std::wstring_view arg);

private:
    struct OpenFile {
        void* handle = nullptr;
        std::string pending;  // written bytes not yet handed to the system
    };
    static void flush(OpenFile& file);
    void adopt(int fileNumber, void* handle);

    std::wstring commandLine_;
    std::map<int, OpenFile> files_;  // by file number
};

}  // namespace tolvane
