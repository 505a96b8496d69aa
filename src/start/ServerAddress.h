#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tolvane {

// The vendor's address in the pieces a URL parser gives (empty when absent). Each platform
// parses with its own URL API; the rule which address may be used lives here once.
struct ServerAddress {
    std::string scheme;
    std::string user;
    std::string password;
    std::string host;  // an IPv6 address in brackets
    std::string port;
    std::string path;
    std::string query;
    std::string fragment;
};

// The address of the plain form scheme://host[:port][/], taken apart as every URL parser does:
// http or https in lower case, a host of letters, digits and hyphens in dot-separated labels,
// a port of 1 to 65535 without leading zeros. Nothing for any other form, which is left to the
// platform's URL parser; a usual start so needs none of the network libraries.
std::optional<ServerAddress> plainServerAddress(const std::string& address);

// A host that names this machine: localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(const std::string& host);

// Why the address cannot be used, or empty when it can. Only a scheme, a host and a port are
// taken: a path, a query, a fragment or a user name would not go where the user thinks (and
// a password would be sent in the clear or shown in messages). Plain http only to this
// machine or when allowPlainHttp: the program runs what it fetches. The text never shows the
// user name or the password.
std::string judgeServerAddress(const ServerAddress& a, bool allowPlainHttp);

// scheme://host[:port], to which every remote path is appended.
std::string serverBase(const ServerAddress& a);

struct VendorBase {
    std::string base;     // scheme://host[:port] when the address may be used
    std::string problem;  // otherwise why not, for the user
};

// The platform's URL parser, for what is not of the plain form; it may throw Failure when it
// cannot be loaded.
using ServerAddressParser = std::function<std::optional<ServerAddress>(const std::string&)>;

// The configured address, parsed (the plain form here, any other by `parse`) and judged.
VendorBase vendorBaseFrom(const std::string& address, bool allowPlainHttp,
                          const ServerAddressParser& parse);

// The environment variable that allows plain http to another machine when it is "1".
inline constexpr char kAllowPlainHttpVariable[] = "TOLVANE_ALLOW_PLAIN_HTTP";

}  // namespace tolvane
