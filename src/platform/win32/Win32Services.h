#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "start/FileTable.h"
#include "start/Services.h"

struct _SHELLEXECUTEINFOW;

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
//   programfiles           ProgramFiles(x86) where it exists: the suite's programs are 32-bit
//   <home>\Desktop         the shell's desktop (FOLDERID_Desktop), wherever it is redirected
//   bare program names     only from the Windows folder or System32
//   start program          CreateProcessW with the arguments quoted by the standard rules;
//                          a program named without a folder is searched as the system does
//   error numbers          by GetLastError: not found 53 (file) or 76 (path), access denied
//                          and sharing violations 70, exists 58 or 75, disk full 61; the
//                          description ends with the system's message
//   binary file writing    through a 64 KiB buffer per file: a failure to write may surface at
//                          a later write or at the close, which then fails
//   restart elevated       ShellExecuteExW "runas" on this program's own file; our windows
//                          hide while that copy runs, and it is waited for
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
    std::string fromCodePage(std::string_view bytes) override;
    std::string toCodePage(std::string_view utf8) override;
    std::string userSid() override;
    ElevatedRun restartElevated(const std::vector<std::string>& args) override;

    // The desktop of the user an elevated copy works for, in place of the shell's.
    void setDesktop(const std::string& folder);
    // The parameters of the elevated start: each argument quoted, parted by one blank.
    static std::wstring parametersFor(const std::vector<std::string>& args);
    // The call that starts the elevated copy (ShellExecuteExW) and the test whether this copy
    // has the rights already; a test stands in for both.
    using ShellExecuteFn = int(__stdcall*)(_SHELLEXECUTEINFOW*);
    void setShellExecute(ShellExecuteFn call, bool (*alreadyElevated)()) {
        shellExecute_ = call;
        alreadyElevated_ = alreadyElevated;
    }

    // What follows the program's own name on a command line, without the blanks before it.
    static std::wstring argumentsOf(std::wstring_view commandLine);
    // One argument as the standard command line parser gives it back unchanged.
    static std::wstring quoteArgument(std::wstring_view arg);

private:
    std::wstring commandLine_;
    std::wstring desktop_;  // empty: the shell's
    ShellExecuteFn shellExecute_;
    bool (*alreadyElevated_)();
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
