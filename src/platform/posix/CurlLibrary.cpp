#include "platform/posix/CurlLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <type_traits>

#include "start/Failure.h"

namespace tolvane {
namespace {

// The oldest libcurl that has every function and option the program uses: an older one would
// ignore CURLOPT_PROTOCOLS_STR, the limit to http and https.
constexpr unsigned kOldestVersion = TOLVANE_CURL_OLDEST;

struct Loaded {
    CurlLibrary functions;
    std::string failure;  // why it could not be loaded; empty when it was
};

std::string versionText(unsigned number) {
    return std::to_string(number >> 16) + "." + std::to_string((number >> 8) & 0xFF) + "." +
           std::to_string(number & 0xFF);
}

// Empty when lib holds every function, set up; otherwise why not.
std::string load(const std::string& soname, CurlLibrary& lib) {
    void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return why ? why : soname + " cannot be opened";
    }
    std::string missing;
    auto bind = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
            ::dlsym(handle, name));
        if (!function && missing.empty()) missing = name;
    };
#define TOLVANE_CURL_BIND(name) bind(lib.name, #name);
    TOLVANE_CURL_FUNCTIONS(TOLVANE_CURL_BIND)
#undef TOLVANE_CURL_BIND
    if (!missing.empty()) return soname + " has no function " + missing;
    const curl_version_info_data* info = lib.curl_version_info(CURLVERSION_NOW);
    if (!info || info->version_num < kOldestVersion)
        return soname + " is libcurl " + (info ? versionText(info->version_num) : "?") +
               "; the program needs " + versionText(kOldestVersion) + " or newer";
    if (lib.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return soname + " could not be set up (curl_global_init)";
    return {};
}

}  // namespace

const CurlLibrary& loadCurl(const std::string& soname) {
    static std::mutex mutex;
    static std::map<std::string, Loaded> libraries;  // never unloaded
    std::lock_guard lock(mutex);
    auto [it, fresh] = libraries.try_emplace(soname);
    Loaded& loaded = it->second;
    if (fresh) loaded.failure = load(soname, loaded.functions);
    if (!loaded.failure.empty())
        throw Failure(err::FileNotFound,
                      "The HTTP client could not be loaded: " + loaded.failure);
    return loaded.functions;
}

}  // namespace tolvane
