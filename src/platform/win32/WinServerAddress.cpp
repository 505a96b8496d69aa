#include "platform/win32/WinServerAddress.h"

#include <windows.h>
#include <wininet.h>

#include "platform/win32/Wide.h"

namespace tolvane {

namespace {

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// http or https in lower case, a host of letters, digits and hyphens in dot-separated labels,
// a port of 1 to 65535 without leading zeros, at most a slash after it; nothing otherwise.
std::optional<ServerAddress> plainAddress(const std::string& address) {
    ServerAddress a;
    std::size_t i;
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
        if (digits == 0 || digits > 5 || address[portStart] == '0') return std::nullopt;
        const long port = std::stol(address.substr(portStart, digits));
        if (port > 65535) return std::nullopt;
        a.port = std::to_string(port);
    }
    if (i < address.size() && address[i] == '/') a.path = address.substr(i++, 1);
    if (i != address.size()) return std::nullopt;
    return a;
}

}  // namespace

std::optional<ServerAddress> parseServerAddress(const std::string& address) {
    if (auto plain = plainAddress(address)) return plain;
    return crackServerAddress(address);
}

std::optional<ServerAddress> crackServerAddress(const std::string& address) {
    const std::wstring url = wide::from(address);
    const auto sep = url.find(L"://");
    if (url.empty() || sep == std::wstring::npos || sep == 0) return std::nullopt;

    ServerAddress a;
    a.scheme = wide::to(url.substr(0, sep));
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    // Non-zero lengths ask for pointers into the string itself.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUserNameLength =
        parts.dwPasswordLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        // Another scheme may not parse at all; it still deserves its own message.
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
            return a;
        return std::nullopt;
    }
    auto piece = [](const wchar_t* p, DWORD n) {
        return p && n ? wide::to(std::wstring_view(p, n)) : std::string();
    };
    a.host = piece(parts.lpszHostName, parts.dwHostNameLength);
    if (a.host.find(':') != std::string::npos && a.host.front() != '[') a.host = "[" + a.host + "]";
    a.user = piece(parts.lpszUserName, parts.dwUserNameLength);
    a.password = piece(parts.lpszPassword, parts.dwPasswordLength);
    a.path = piece(parts.lpszUrlPath, parts.dwUrlPathLength);
    const std::string extra = piece(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    const auto hash = extra.find('#');
    if (!extra.empty() && extra[0] == '?')
        a.query = extra.substr(1, hash == std::string::npos ? hash : hash - 1);
    if (hash != std::string::npos) a.fragment = extra.substr(hash + 1);

    // The parser fills in the scheme's port; only a port the address gives is kept.
    std::wstring authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of(L"/?#"));
    if (auto at = authority.rfind(L'@'); at != std::wstring::npos) authority.erase(0, at + 1);
    const auto close = authority.rfind(L']');
    const auto colon = authority.rfind(L':');
    if (colon != std::wstring::npos && (close == std::wstring::npos || colon > close))
        a.port = std::to_string(parts.nPort);
    return a;
}

}  // namespace tolvane
