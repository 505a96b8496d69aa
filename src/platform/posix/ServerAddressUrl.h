#pragma once

#include <optional>
#include <string>

#include "start/ServerAddress.h"

namespace tolvane {

// The address in pieces as libcurl's URL parser reads it, or nothing when it is no URL.
std::optional<ServerAddress> parseServerAddress(const std::string& address);

struct VendorBase {
    std::string base;     // scheme://host[:port] when the address may be used
    std::string problem;  // otherwise why not, for the user
};

// The configured address, parsed and judged (see judgeServerAddress).
VendorBase vendorBaseFrom(const std::string& address, bool allowPlainHttp);

}  // namespace tolvane
