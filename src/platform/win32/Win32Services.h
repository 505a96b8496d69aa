#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "start/FileTable.h"
#include "start/Services.h"

namespace tolvane {

// The system calls under the file table: file handles, opened at the file's end and each
// written from where the last write ended.
struct Win32FileOps {
    using Handle = void*;
    std::size_t append(void* file, const char* data, std::size_t size);
    std::int64_t size(void* file);
    void truncate(void* file, std::int64_t size) noexcept;
    void close(void* file);
};

// The platform services on Windows. Paths are already in the form the logic uses; text
// crosses into the system as UTF-16.
//   wildcards              the system's own matching (FindFirstFileW): case-insensitive;
//                          hidden and system files are not found by a plain search
//   programfiles           for a run for the user alone (a token that is not elevated) the
//                          user's own program folder (FOLDERID_UserProgramFiles, normally
//                          %LOCALAPPDATA%\Programs), made with the first folder in it; for a
//                          run someone started as administrator ProgramFiles(x86) where it
//                          exists, since the suite's programs are 32-bit
//   <home>\Desktop         the shell's desktop (FOLDERID_Desktop), wherever it is redirected
//   bare program names     only from the Windows folder or System32
//   start program          CreateProcessW with the arguments quoted by the standard rules,
//                          in the working folder given, else in this program's own; a
//                          program named without a folder is searched as the system does
//   error numbers          by GetLastError: not found 53 (file) or 76 (path), access denied
//                          and sharing violations 70, exists 58 or 75, disk full 61; the
//                          description ends with the system's message
//   binary file writing    through a 64 KiB buffer per file: a failure to write may surface at
//                          a later write or at the close, which then fails
//   others may change      judged from the owner and the allowing entries of the file, its
//                          folder and every folder above it, on a fixed drive only
//   part files             hidden, held without delete sharing from their making until they
//                          are committed or deleted (also after their close), so that another
//                          copy's clean-up cannot take a part that is still in use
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
    std::vector<std::string> allMatches(const std::string& pattern, int attributes) override;
    void makeFolder(const std::string& path) override;
    void copyFile(const std::string& source, const std::string& target) override;
    void deleteFiles(const std::string& pattern) override;
    void moveFile(const std::string& source, const std::string& target) override;
    int freeFile() override;
    void openBinary(const std::string& path, int fileNumber) override;
    void writeBytes(int fileNumber, std::string_view bytes) override;
    void closeFile(int fileNumber) override;
    void flushFile(int fileNumber) override;
    std::unique_ptr<FileReader> readerOf(int fileNumber) override;
    void startProgram(const std::string& program, const std::vector<std::string>& args,
                      int windowStyle, const std::string& workingFolder) override;

    std::string openPartFile(const std::string& target, int fileNumber) override;
    void removeStaleParts(const std::string& target) override;
    void removeStalePartsIn(const std::string& folder) override;
    void commitFile(const std::string& source, const std::string& target) override;
    std::string displayPath(const std::string& path) override;
    std::int64_t tickCount() override;
    std::string fromCodePage(std::string_view bytes) override;
    std::string toCodePage(std::string_view utf8) override;
    // True when the token is elevated: someone started the program "as administrator".
    bool forAllUsers() override;
    bool othersMayChange(const std::string& path) override;

    // Whether a security descriptor lets anyone but the system, the administrators and the
    // installer service use any of `rights`, by an allowing entry or by owning the object.
    static bool grantsOthers(const void* securityDescriptor, unsigned long rights);
    // The token's answer and the security descriptors of files, for tests to stand in for:
    // the reader returns a descriptor made by LocalAlloc, or null.
    void setElevationTest(bool (*elevated)()) { elevated_ = elevated; }
    void setSecurityReader(void* (*read)(const std::wstring& path)) { readSecurity_ = read; }

    // What follows the program's own name on a command line, without the blanks before it.
    static std::wstring argumentsOf(std::wstring_view commandLine);
    // One argument as the standard command line parser gives it back unchanged.
    static std::wstring quoteArgument(std::wstring_view arg);

private:
    std::wstring commandLine_;
    bool (*elevated_)();
    void* (*readSecurity_)(const std::wstring& path);
    FileTable<Win32FileOps> files_;
    // Parts this copy made and has neither committed nor deleted, by path: the handle that
    // holds each, once its file is closed.
    std::map<std::wstring, void*> heldParts_;
    std::map<int, std::wstring> partNumbers_;  // open part files: file number -> path
    // The handle of a held part, written or closed; null when the path is none of ours.
    void* heldHandle(const std::wstring& path);
    void dropPart(const std::wstring& path);
};

}  // namespace tolvane
