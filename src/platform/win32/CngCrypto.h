#pragma once

#include "remote/Crypto.h"

namespace tolvane {

// Hashes and verifies with CNG (bcrypt.dll).
class CngCrypto : public Crypto {
  public:
    std::unique_ptr<Sha256> sha256() const override;
    bool verifyP256(std::string_view publicKey, std::string_view message,
                    std::string_view signature) const override;
};

}  // namespace tolvane
