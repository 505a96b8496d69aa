#pragma once

#include <memory>
#include <string>

#include "install/Shell.h"

namespace tolvane {

// The shell object on a freedesktop system: the desktop folder comes from the XDG user
// folders, and a shortcut is a .desktop file written beside where the .lnk would be.
class DesktopShellFactory : public ShellFactory {
public:
    std::unique_ptr<ShellObject> CreateObject(const std::string& progId) override;
};

// The contents of the .desktop file for a shortcut (POSIX paths, escaped for the format).
std::string desktopEntry(const Shortcut& shortcut);

}  // namespace tolvane
