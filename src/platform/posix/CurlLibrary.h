#pragma once

#include <curl/curl.h>

#include <string>

namespace tolvane {

// The libcurl functions the program calls, each under its own name.
#define TOLVANE_CURL_FUNCTIONS(X)                                                            \
    X(curl_version_info)                                                                     \
    X(curl_global_init)                                                                      \
    X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_pause) X(curl_easy_cleanup)           \
    X(curl_multi_init) X(curl_multi_add_handle) X(curl_multi_remove_handle)                  \
    X(curl_multi_perform) X(curl_multi_info_read) X(curl_multi_poll) X(curl_multi_cleanup)  \
    X(curl_share_init) X(curl_share_setopt) X(curl_share_cleanup)                           \
    X(curl_slist_append) X(curl_slist_free_all)                                             \
    X(curl_url) X(curl_url_set) X(curl_url_get) X(curl_url_cleanup) X(curl_free)

// libcurl, loaded when the first request needs it rather than with the program: it brings
// some thirty libraries of its own (TLS, Kerberos, LDAP, SSH, HTTP/2 ...), whose loading and
// set-up would keep the first window waiting, and curl_global_init takes milliseconds more.
struct CurlLibrary {
#define TOLVANE_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    TOLVANE_CURL_FUNCTIONS(TOLVANE_CURL_MEMBER)
#undef TOLVANE_CURL_MEMBER
};

// The library the build was made against, by its soname.
inline constexpr char kCurlLibrary[] = TOLVANE_CURL_SONAME;

// The library of that name (empty: kCurlLibrary), loaded and set up (curl_global_init) once per
// process, whichever thread asks first. Throws Failure (FileNotFound) saying why when it cannot be loaded, lacks a
// function or is older than the program needs; again at every call.
const CurlLibrary& loadCurl(const std::string& soname = {});

}  // namespace tolvane
