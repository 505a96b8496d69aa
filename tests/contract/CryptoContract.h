#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string>
#include <string_view>

#include "remote/Crypto.h"
#include "remote/ReleaseList.h"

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

// The signer's public key as the program is built with it: PEM of the SubjectPublicKeyInfo.
inline std::string publicKeyPem(const Signer& signer) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string bytes = release::spkiFromP256Point(signer.publicPoint());
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return "-----BEGIN PUBLIC KEY-----\n" + out + "\n-----END PUBLIC KEY-----\n";
}

}  // namespace tolvane::contract
