#pragma once

#include <memory>
#include <string>

#include "install/Shell.h"

namespace tolvane {

// The shell object on Windows: the special folders from the shell, and shortcuts as real
// .lnk files written through IShellLinkW. Besides "desktop" it knows "AllUsersDesktop", the
// shell's own desktop that all users share.
class Win32ShellFactory : public ShellFactory {
public:
    std::unique_ptr<ShellObject> CreateObject(const std::string& progId) override;
};

}  // namespace tolvane
