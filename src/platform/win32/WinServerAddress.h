#pragma once

#include <optional>
#include <string>

#include "start/ServerAddress.h"

namespace tolvane {

// The address in pieces as the Windows Internet functions read it (InternetCrackUrlW), or
// nothing when it is no URL.
std::optional<ServerAddress> parseServerAddress(const std::string& address);

}  // namespace tolvane
