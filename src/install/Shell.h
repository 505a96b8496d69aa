#pragma once

#include <memory>
#include <string>

namespace tolvane {

struct Shortcut {
    std::string path;  // full path of the shortcut file, ending ".lnk"
    std::string TargetPath;
    std::string Description;
    std::string WorkingDirectory;
    int WindowStyle = 1;
};

// The shell object: the user's desktop folder and shortcut files.
class ShellObject {
public:
    virtual ~ShellObject() = default;
    virtual std::string SpecialFolders(const std::string& name) = 0;  // no trailing backslash
    virtual void Save(const Shortcut& shortcut) = 0;
};

class ShellFactory {
public:
    virtual ~ShellFactory() = default;
    virtual std::unique_ptr<ShellObject> CreateObject(const std::string& progId) = 0;
};

}  // namespace tolvane
