#include "platform/posix/CurlLibrary.h"

#include "platform/posix/SharedLibrary.h"

namespace tolvane {
namespace {

// The oldest libcurl that has every function and option the program uses: an older one would
// ignore CURLOPT_PROTOCOLS_STR, the limit to http and https.
constexpr unsigned kOldestVersion = TOLVANE_CURL_OLDEST;

std::string versionText(unsigned number) {
    return std::to_string(number >> 16) + "." + std::to_string((number >> 8) & 0xFF) + "." +
           std::to_string(number & 0xFF);
}

// Empty when lib holds every function, set up; otherwise why not.
std::string load(SharedLibrary& library, CurlLibrary& lib) {
#define TOLVANE_CURL_BIND(name) library.bind(lib.name, #name);
    TOLVANE_CURL_FUNCTIONS(TOLVANE_CURL_BIND)
#undef TOLVANE_CURL_BIND
    if (!library.failure().empty()) return library.failure();
    const curl_version_info_data* info = lib.curl_version_info(CURLVERSION_NOW);
    if (!info || info->version_num < kOldestVersion)
        return "it is libcurl " + (info ? versionText(info->version_num) : std::string("?")) +
               "; the program needs " + versionText(kOldestVersion) + " or newer";
    if (lib.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return "curl_global_init failed";
    return {};
}

}  // namespace

const CurlLibrary& loadCurl(const std::string& soname) {
    return loadOnce<CurlLibrary>(soname.empty() ? kCurlLibrary : soname, "The HTTP client", &load);
}

}  // namespace tolvane
