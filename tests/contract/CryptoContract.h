#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "remote/Crypto.h"

namespace tolvane::contract {

// The ring's cryptography, as the program uses it.
std::unique_ptr<Crypto> makeCrypto();

// The vendor's side, for tests: a fresh P-256 key made with the ring's own cryptography.
class Signer {
  public:
    virtual ~Signer() = default;
    virtual std::string publicPoint() const = 0;  // X || Y
    virtual std::string sign(std::string_view message) const = 0;  // DER or r || s
};
std::unique_ptr<Signer> makeSigner();

}  // namespace tolvane::contract
