#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tolvane {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 over bytes that arrive in pieces.
class Sha256 {
  public:
    virtual ~Sha256() = default;
    virtual void update(std::string_view bytes) = 0;
    virtual Sha256Digest finish() = 0;  // once
};

// The two calls into the platform's cryptography; everything around them is plain C++.
class Crypto {
  public:
    virtual ~Crypto() = default;
    virtual std::unique_ptr<Sha256> sha256() const = 0;
    // ECDSA P-256 with SHA-256 over message. publicKey is the uncompressed point X || Y
    // (64 bytes), signature is r || s (64 bytes). False for any signature that does not verify.
    virtual bool verifyP256(std::string_view publicKey, std::string_view message,
                            std::string_view signature) const = 0;
};

}  // namespace tolvane
