/*
 * Splits a server address into scheme, host, user, password, path, query, fragment and port:
 * parseServerAddress tries plainServerAddress first and falls back to crackServerAddress, which
 * widens the text, lets InternetCrackUrlW find the pieces, narrows each back, and then reads the
 * port from the address itself.
 */
#include "platform/win32/WinServerAddress.h"

#include <windows.h>
#include <wininet.h>

#include "platform/win32/Wide.h"

namespace tolvane {

std::optional<ServerAddress> parseServerAddress(const std::string& address) {
    if (auto plain = plainServerAddress(address)) return plain;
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
    // A failed crack whose nScheme is neither HTTP nor HTTPS returns the address with only its
    // scheme set; a failed http or https address gives nothing.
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
    // A bare IPv6 host such as ::1 becomes [::1].
    if (a.host.find(':') != std::string::npos && a.host.front() != '[') a.host = "[" + a.host + "]";
    a.user = piece(parts.lpszUserName, parts.dwUserNameLength);
    a.password = piece(parts.lpszPassword, parts.dwPasswordLength);
    a.path = piece(parts.lpszUrlPath, parts.dwUrlPathLength);
    const std::string extra = piece(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    const auto hash = extra.find('#');
    // For extra "?a=1#top", hash is 4, so the query is "a=1" and the fragment "top"; "#top" alone
    // sets only the fragment.
    if (!extra.empty() && extra[0] == '?')
        a.query = extra.substr(1, hash == std::string::npos ? hash : hash - 1);
    if (hash != std::string::npos) a.fragment = extra.substr(hash + 1);

    // The parser fills in the scheme's port; only a port the address gives is kept.
    std::wstring authority = url.substr(sep + 3);
    // The authority ends at the first '/', '?' or '#', and user info up to the last '@' is
    // dropped.
    authority = authority.substr(0, authority.find_first_of(L"/?#"));
    if (auto at = authority.rfind(L'@'); at != std::wstring::npos) authority.erase(0, at + 1);
    const auto close = authority.rfind(L']');
    const auto colon = authority.rfind(L':');
    // A colon counts only after any ']', so "[::1]" keeps no port while "[::1]:8080" keeps 8080.
    if (colon != std::wstring::npos && (close == std::wstring::npos || colon > close))
        a.port = std::to_string(parts.nPort);
    return a;
}

}  // namespace tolvane
