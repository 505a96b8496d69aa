#pragma once

#include <optional>
#include <string>

#include "start/ServerAddress.h"

namespace tolvane {

// The address in pieces as libcurl's URL parser reads it, whatever its form, or nothing when it
// is no URL. It loads libcurl (see CurlLibrary), which throws Failure when it cannot.
// library: the soname of the libcurl to load; empty for the build's.
std::optional<ServerAddress> curlServerAddress(const std::string& address,
                                               const std::string& library = {});

// The configured address, parsed and judged (see judgeServerAddress). The plain form
// scheme://host[:port][/] is taken apart without libcurl, as it would; only another form loads it.
VendorBase vendorBaseFrom(const std::string& address, bool allowPlainHttp,
                          const std::string& library = {});

}  // namespace tolvane
