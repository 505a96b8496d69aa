#pragma once

#include <optional>
#include <string>

#include "start/ServerAddress.h"

namespace tolvane {

// The address in pieces as libcurl's URL parser reads it, or nothing when it is no URL. The
// plain form scheme://host[:port][/] is taken apart without libcurl (plainServerAddress), as it
// would; only another form loads it (see CurlLibrary), which throws Failure when it cannot.
// library: the soname of the libcurl to load; empty for the build's.
std::optional<ServerAddress> parseServerAddress(const std::string& address,
                                                const std::string& library = {});

// The address in pieces as libcurl's URL parser reads it, whatever its form.
std::optional<ServerAddress> curlServerAddress(const std::string& address,
                                               const std::string& library = {});

struct VendorBase {
    std::string base;     // scheme://host[:port] when the address may be used
    std::string problem;  // otherwise why not, for the user
};

// The configured address, parsed and judged (see judgeServerAddress).
VendorBase vendorBaseFrom(const std::string& address, bool allowPlainHttp,
                          const std::string& library = {});

}  // namespace tolvane
