#pragma once

#include <sys/types.h>

#include <string>

// What a freedesktop system says about the user's desktop and the programs it can start.
namespace tolvane {

// The user's desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop; no trailing
// slash. Fails when there is no home folder at all.
std::string userDesktopFolder();

// Creates a folder and its missing parents with this mode, as "mkdir -p" does; false when
// that is not possible.
bool makeFolders(const std::string& path, mode_t mode);

// Whether the system starts this file by itself: an ELF program or a script with "#!". A file
// that cannot be read counts as native, so that starting it reports the real reason.
bool isNativeProgram(const std::string& path);

// The full path of an executable file of this name in a folder of PATH, or empty.
std::string findOnPath(const std::string& name);

}  // namespace tolvane
