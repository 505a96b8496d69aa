#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/Wide.h"

namespace tolvane::test {

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The folder's path, no trailing backslash, in UTF-8.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

  private:
    std::string path_;
};

std::string readFile(const std::string& path);           // empty when missing
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
DWORD attributes(const std::string& path);
// The folder of the running test program, with a trailing backslash.
std::string programFolder();
// Runs a program with a command line and waits for it; its exit code.
DWORD runAndWait(const std::wstring& commandLine);

}  // namespace tolvane::test
