#pragma once

#include <string_view>

namespace tolvane {

// The vendor's public key (PEM) built into the program, or empty: then nothing is checked.
std::string_view vendorKeyPem();

}  // namespace tolvane
