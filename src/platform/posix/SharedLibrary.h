#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "start/Failure.h"

namespace tolvane {

// A library opened by its soname when the program first needs it, never closed: what the
// first window does not need stays off the road to it, as Windows loads a library at its first
// call.
class SharedLibrary {
public:
    explicit SharedLibrary(const std::string& soname);

    // Finds a function of the library by its name; when it is missing, failure() says so.
    template <class Function>
    void bind(Function& function, const char* name) {
        function = reinterpret_cast<Function>(symbol(name));
        if (!function && failure_.empty()) failure_ = soname_ + " has no function " + name;
    }

    // Why the library or one of its functions could not be had; empty when all could.
    const std::string& failure() const { return failure_; }

private:
    void* symbol(const char* name);

    std::string soname_;
    void* handle_ = nullptr;
    std::string failure_;
};

// The functions of the library named soname, found and set up by `load` once per process and
// soname, whichever thread asks first. `load` returns why it failed, or nothing. Throws
// Failure (FileNotFound) "<what> could not be loaded: <why>" when it failed, again at every
// call.
template <class Functions>
const Functions& loadOnce(const std::string& soname, const char* what,
                          std::string (*load)(SharedLibrary&, Functions&)) {
    static std::mutex mutex;
    static std::map<std::string, std::pair<Functions, std::string>> loaded;
    std::lock_guard lock(mutex);
    auto [it, fresh] = loaded.try_emplace(soname);
    auto& [functions, failure] = it->second;
    if (fresh) {
        SharedLibrary library(soname);
        failure = library.failure().empty() ? load(library, functions) : library.failure();
    }
    if (!failure.empty())
        throw Failure(err::FileNotFound, std::string(what) + " could not be loaded: " + failure);
    return functions;
}

}  // namespace tolvane
