#pragma once

#include <cstdint>
#include <string>

#include "start/Failure.h"

// GetLastError codes as the failures the logic knows.
namespace tolvane::win32 {

// Where one code means different things for a file and a folder, the caller says which
// number it wants.
std::int32_t numberFor(unsigned long code, std::int32_t notFound = err::FileNotFound,
                       std::int32_t exists = err::FileExists);
Failure failureFor(unsigned long code, std::int32_t number, const std::string& subject = "");
// The system's text for a code. Its inserts (%1 ...) name what failed: `subject` where the
// caller knows it, else "?" quoted; never the raw insert.
std::string systemMessage(unsigned long code, const std::string& subject = "");

// Raises the failure for the calling thread's last error.
[[noreturn]] void raiseLast(std::int32_t notFound = err::FileNotFound,
                            std::int32_t exists = err::FileExists,
                            const std::string& subject = "");

}  // namespace tolvane::win32
