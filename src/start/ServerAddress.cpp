#include "start/ServerAddress.h"

#include "start/Text.h"

namespace tolvane {

bool isLoopbackHost(const std::string& host) {
    const std::string h = text::lower(host);
    if (h == "localhost" || h == "[::1]" || h == "::1") return true;
    // Four decimal numbers up to 255, the first 127.
    int parts = 0, value = -1;
    std::string first;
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
        return "The server address must start with https:// (it starts with " + a.scheme +
               "://).";
    if (a.host.empty()) return "The server address names no host.";
    if (!a.user.empty() || !a.password.empty())
        return "The server address " + shown +
               " holds a user name or password. The program sends none; give the scheme, the "
               "host and the port only.";
    if (!(a.path.empty() || a.path == "/") || !a.query.empty() || !a.fragment.empty())
        return "The server address " + shown +
               " has a path, a query or a fragment after the host. Give the scheme, the host "
               "and the port only.";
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

}  // namespace tolvane
