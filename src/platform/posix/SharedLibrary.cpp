/*
 * Opens a library with all symbols bound at once and kept private, recording dlerror's reason when
 * it fails.
 */
#include "platform/posix/SharedLibrary.h"

#include <dlfcn.h>

namespace tolvane {

SharedLibrary::SharedLibrary(const std::string& soname) : soname_(soname) {
    handle_ = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        failure_ = why ? why : soname + " cannot be opened";
    }
}

// After a failed open, every lookup yields null.
void* SharedLibrary::symbol(const char* name) {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace tolvane
