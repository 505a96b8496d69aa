#pragma once

#include <optional>
#include <string>

#include "start/ServerAddress.h"

namespace tolvane {

// The address in pieces as the Windows Internet functions read it, or nothing when it is no
// URL. The plain form scheme://host[:port][/] is taken apart without them (plainServerAddress),
// as they would; only another one loads them, so a usual start does not wait for WinINet before its first window.
std::optional<ServerAddress> parseServerAddress(const std::string& address);

// The address in pieces as InternetCrackUrlW gives them, whatever its form.
std::optional<ServerAddress> crackServerAddress(const std::string& address);

}  // namespace tolvane
