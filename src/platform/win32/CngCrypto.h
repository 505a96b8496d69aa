#pragma once

#include "remote/Crypto.h"

namespace tolvane {

// Hashes and verifies with CNG (bcrypt.dll).
class CngCrypto : public Crypto {
  public:
    // BCryptVerifySignature's shape, so that a test can stand in for it and answer any status.
    using VerifySignature = long (*)(void* key, void* padding, unsigned char* hash,
                                     unsigned long hashSize, unsigned char* signature,
                                     unsigned long signatureSize, unsigned long flags);
    // Null: BCryptVerifySignature itself.
    explicit CngCrypto(VerifySignature verify = nullptr);

    std::unique_ptr<Sha256> sha256() const override;
    bool verifyP256(std::string_view publicKey, std::string_view message,
                    std::string_view signature) const override;

  private:
    VerifySignature verify_;
};

}  // namespace tolvane
