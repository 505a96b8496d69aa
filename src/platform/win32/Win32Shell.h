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
    // The desktop of the user an elevated copy works for, in place of the shell's.
    void setDesktop(const std::string& folder) { desktop_ = folder; }

private:
    std::string desktop_;
};

}  // namespace tolvane
