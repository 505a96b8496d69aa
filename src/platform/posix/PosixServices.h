#pragma once

#include <map>
#include <string>
#include <vector>

#include "start/Services.h"

namespace tolvane {

// The platform services on Linux. Paths arrive with backslashes and leave with them; the
// Windows environment names the logic asks for get Linux defaults (see README).
class PosixServices : public Services {
  public:
    PosixServices(int argc, char** argv);
    ~PosixServices() override;
    PosixServices(const PosixServices&) = delete;
    PosixServices& operator=(const PosixServices&) = delete;

    std::string commandLine() override;
    ProgramFacts programFacts() override;
    std::string environ(const std::string& name) override;
    std::string firstMatch(const std::string& pattern, int attributes) override;
    void makeFolder(const std::string& path) override;
    void copyFile(const std::string& source, const std::string& target) override;
    void deleteFiles(const std::string& pattern) override;
    void moveFile(const std::string& source, const std::string& target) override;
    int freeFile() override;
    void openBinary(const std::string& path, int fileNumber) override;
    void writeBytes(int fileNumber, const std::string& bytes) override;
    void closeFile(int fileNumber) override;
    void startProgram(const std::string& program, const std::vector<std::string>& args,
                      int windowStyle) override;

    static std::string toPosixPath(std::string path);
    static std::string toWindowsPath(std::string path);
    // Windows wildcard match of one name: * any run, ? one character.
    static bool wildcardMatch(const std::string& pattern, const std::string& name);

  private:
    std::vector<std::string> args_;
    std::string exeName_;
    std::map<int, int> files_;  // file number -> descriptor
};

}  // namespace tolvane
