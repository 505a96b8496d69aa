#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "start/FileTable.h"
#include "start/Services.h"

namespace tolvane {

// The system calls under the file table: file descriptors opened for appending.
struct PosixFileOps {
    using Handle = int;
    std::size_t append(int fd, const char* data, std::size_t size);
    std::int64_t size(int fd);
    void truncate(int fd, std::int64_t size) noexcept;
    void close(int fd);

    // Bytes appended to each file since the disk was last asked to start writing it out.
    std::map<int, std::size_t> unsent;
};

// The platform services on Linux. Windows notions map as follows:
//   path separators        "\" in, "/" out of every path (and back for paths handed out)
//   environment names      matched without regard to case
//   programfiles           $XDG_DATA_HOME, else ~/.local/share; made with its parents when a
//                          folder is made in it
//   <home>\Desktop         the XDG desktop folder (user-dirs.dirs), made when missing
//   first match, delete    names match without regard to case; an exact name is preferred
//   Userprofile, Homepath  $HOME
//   homedrive              empty
//   ALLUSERSPROFILE        empty (not set)
//   explorer.exe <folder>  xdg-open <folder>
//   start program          posix_spawn with an argument list (never a shell); the file gets
//                          its user execute bit first; children are reaped; a file that is
//                          neither ELF nor a "#!" script starts as "wine <file> <args>"
//   error numbers          ENOENT 53 (file) or 76 (path), EACCES/EPERM 70, EEXIST 58 or 75,
//                          ENOSPC/EFBIG 61; the description ends with the system's message
//   binary file writing    through a 64 KiB buffer per file: a failure to write may surface at
//                          a later write or at the close, which then fails; every 4 MiB written
//                          the disk is asked to start on them (sync_file_range), so that the
//                          flush of a large part file before its commit finds little left
//   part files             ".<name>.part-XXXXXX" beside the target, made by mkstemp and held
//                          under an flock while open; a part nobody holds is a leftover
//   copy                   into a temporary file beside the target, flushed, renamed over it:
//                          a symbolic link at the target is replaced, never written through
//   path variables         a folder whose name holds a backslash is refused (folderProblem)
class PosixServices : public Services {
  public:
    PosixServices(int argc, char** argv);
    ~PosixServices() override;
    PosixServices(const PosixServices&) = delete;
    PosixServices& operator=(const PosixServices&) = delete;

    std::string commandLine() override;
    ProgramFacts programFacts() override;
    std::string environment(const std::string& name) override;
    std::string firstMatch(const std::string& pattern, int attributes) override;
    std::vector<std::string> allMatches(const std::string& pattern, int attributes) override;
    std::int64_t tickCount() override;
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
    std::string openPartFile(const std::string& target, int fileNumber) override;
    void removeStaleParts(const std::string& target) override;
    void removeStalePartsIn(const std::string& folder) override;
    void commitFile(const std::string& source, const std::string& target) override;
    void startProgram(const std::string& program, const std::vector<std::string>& args,
                      int windowStyle, const std::string& workingFolder) override;
    std::string displayPath(const std::string& path) override;

    // Why the folders that hold Windows paths (home, data home) cannot be used, or empty. A
    // backslash in their names would read as a separator: the program would write elsewhere.
    static std::string folderProblem();

    static std::string toPosixPath(std::string path);
    static std::string toWindowsPath(std::string path);
    // Windows wildcard match of one name: * any run, ? one character, case ignored.
    static bool wildcardMatch(const std::string& pattern, const std::string& name);

  private:
    std::vector<std::string> args_;
    std::string exeName_;
    FileTable<PosixFileOps> files_;
    // A part file stays locked from its making until it is committed or deleted, also after
    // its close: a duplicate of its descriptor holds the lock. By path.
    std::map<std::string, int> heldParts_;
    void releasePart(const std::string& path);
    mode_t umask_ = 022;  // new files get 0666 less this, as open() would give them
};

}  // namespace tolvane
