#pragma once

#include <memory>

#include "remote/Crypto.h"

namespace tolvane::contract {

// The ring's cryptography, as the program uses it.
std::unique_ptr<Crypto> makeCrypto();

}  // namespace tolvane::contract
