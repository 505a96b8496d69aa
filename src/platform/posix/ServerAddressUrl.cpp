/*
 * Splits a server address into its parts with libcurl's URL parser, loaded on first use. It also
 * hands that parser to the generic vendorBaseFrom as its fallback for forms it does not take apart
 * itself.
 */
#include "platform/posix/ServerAddressUrl.h"

#include <memory>

#include "platform/posix/CurlLibrary.h"

namespace tolvane {

std::optional<ServerAddress> curlServerAddress(const std::string& address,
                                               const std::string& library) {
    const CurlLibrary& lib = loadCurl(library);
    // The handle is freed by the loaded library's own cleanup on every return path; a null handle
    // from curl_url means no parse is attempted.
    std::unique_ptr<CURLU, decltype(lib.curl_url_cleanup)> url(lib.curl_url(),
                                                               lib.curl_url_cleanup);
    if (!url) return std::nullopt;
    // Any scheme parses, so that a wrong one gets its own message.
    if (lib.curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return std::nullopt;
    // Each part that is absent, or whose read fails, comes back as an empty string, and the
    // returned buffer is freed through libcurl.
    auto part = [&](CURLUPart which) {
        char* value = nullptr;
        std::string s;
        if (lib.curl_url_get(url.get(), which, &value, 0) == CURLUE_OK && value) s = value;
        lib.curl_free(value);
        return s;
    };
    ServerAddress a;
    a.scheme = part(CURLUPART_SCHEME);
    a.user = part(CURLUPART_USER);
    a.password = part(CURLUPART_PASSWORD);
    a.host = part(CURLUPART_HOST);
    a.port = part(CURLUPART_PORT);
    a.path = part(CURLUPART_PATH);
    a.query = part(CURLUPART_QUERY);
    a.fragment = part(CURLUPART_FRAGMENT);
    // Options (";opt" after the user) count as a user name: they are credentials too.
    if (std::string options = part(CURLUPART_OPTIONS); !options.empty() && a.user.empty())
        a.user = options;
    return a;
}

VendorBase vendorBaseFrom(const std::string& address, bool allowPlainHttp,
                          const std::string& library) {
    // Binds the chosen soname into the parser callback, so the generic overload loads that libcurl
    // only when it needs the parser.
    return vendorBaseFrom(address, allowPlainHttp, [&library](const std::string& other) {
        return curlServerAddress(other, library);
    });
}

}  // namespace tolvane
