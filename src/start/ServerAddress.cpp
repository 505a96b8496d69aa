#include "start/ServerAddress.h"

#include "start/Failure.h"
#include "start/Text.h"

namespace tolvane {

namespace {

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<ServerAddress> plainServerAddress(const std::string& address) {
    ServerAddress a;
    std::size_t i;
    // compare only looks at the characters present, so an address shorter than the prefix simply
    // does not match.
    if (address.compare(0, 8, "https://") == 0) {
        a.scheme = "https";
        i = 8;
    } else if (address.compare(0, 7, "http://") == 0) {
        a.scheme = "http";
        i = 7;
    } else {
        return std::nullopt;
    }
    const std::size_t hostStart = i;
    // labelStart is true at the start of the host and after each dot, so an empty host, a leading
    // dot, two dots in a row or a trailing dot is refused.
    bool labelStart = true;
    for (; i < address.size() && address[i] != ':' && address[i] != '/'; ++i) {
        const char c = address[i];
        if (c == '.') {
            if (labelStart) return std::nullopt;
            labelStart = true;
        } else if (isAsciiAlnum(c) || c == '-') {
            labelStart = false;
        } else {
            return std::nullopt;
        }
    }
    if (labelStart) return std::nullopt;  // empty, or ends in a dot
    a.host = address.substr(hostStart, i - hostStart);
    if (i < address.size() && address[i] == ':') {
        const std::size_t portStart = ++i;
        while (i < address.size() && address[i] >= '0' && address[i] <= '9') ++i;
        const std::size_t digits = i - portStart;
        // Leading zeros and more than five digits are refused before stol, so it sees at most
        // 99999: :08080 and :123456 give nothing, and :65536 fails the next check.
        if (digits == 0 || digits > 5 || address[portStart] == '0') return std::nullopt;
        const long port = std::stol(address.substr(portStart, digits));
        if (port > 65535) return std::nullopt;
        a.port = std::to_string(port);
    }
    // Only a lone slash may follow the host or port; anything after it leaves i short of the end,
    // and vendorBaseFrom then hands the address to the platform's parser.
    if (i < address.size() && address[i] == '/') a.path = address.substr(i++, 1);
    if (i != address.size()) return std::nullopt;
    return a;
}

bool isLoopbackHost(const std::string& host) {
    const std::string h = text::lower(host);
    if (h == "localhost" || h == "[::1]" || h == "::1") return true;
    // Four decimal numbers up to 255, the first 127.
    int parts = 0, value = -1;
    std::string first;
    // The loop runs one step past the end, so the last number is closed like the others.
    for (std::size_t i = 0; i <= h.size(); ++i) {
        if (i == h.size() || h[i] == '.') {
            if (value < 0 || value > 255) return false;
            if (parts++ == 0) first = h.substr(0, i);
            value = -1;
        } else if (h[i] >= '0' && h[i] <= '9' && value < 1000) {
            value = (value < 0 ? 0 : value * 10) + (h[i] - '0');
        } else {
            return false;
        }
    }
    return parts == 4 && first == "127";
}

std::string judgeServerAddress(const ServerAddress& a, bool allowPlainHttp) {
    const std::string shown = a.scheme + "://" + a.host + (a.port.empty() ? "" : ":" + a.port);
    const std::string scheme = text::lower(a.scheme);
    if (scheme != "https" && scheme != "http")
        return "The server address must start with https:// (it starts with " + a.scheme + "://).";
    if (a.host.empty()) return "The server address names no host.";
    if (!a.user.empty() || !a.password.empty())
        return "The server address " + shown +
               " holds a user name or password. The program sends none; give the scheme, the "
               "host and the port only.";
    // A lone slash counts as no path, since the plain parser keeps one for a trailing slash.
    if (!(a.path.empty() || a.path == "/") || !a.query.empty() || !a.fragment.empty())
        return "The server address " + shown +
               " has a path, a query or a fragment after the host. Give the scheme, the host "
               "and the port only.";
    // The lowered scheme makes HTTP from the platform's parser count as plain http too.
    if (scheme == "http" && !allowPlainHttp && !isLoopbackHost(a.host))
        return "The server address " + shown +
               " uses plain http, which anyone on the way could change; the program would run "
               "what it fetches. Use https://, or set " +
               kAllowPlainHttpVariable + "=1 to allow plain http.";
    return "";
}

std::string serverBase(const ServerAddress& a) {
    return text::lower(a.scheme) + "://" + a.host + (a.port.empty() ? "" : ":" + a.port);
}

VendorBase vendorBaseFrom(const std::string& address, bool allowPlainHttp,
                          const ServerAddressParser& parse) {
    std::optional<ServerAddress> parsed;
    try {
        parsed = plainServerAddress(address);
        // The platform's parser runs only when the plain form does not match; a Failure from it
        // becomes problem text carrying the Failure's description.
        if (!parsed) parsed = parse(address);
    } catch (const Failure& f) {
        return {"", "The server address could not be read. " + f.description()};
    }
    if (!parsed)
        return {"",
                "The server address is not an address of the form https://host or "
                "https://host:port."};
    if (std::string problem = judgeServerAddress(*parsed, allowPlainHttp); !problem.empty())
        return {"", problem};
    return {serverBase(*parsed), ""};
}

}  // namespace tolvane
