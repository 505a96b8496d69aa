#pragma once

#include <string>

#include "remote/Crypto.h"

namespace tolvane {

// Hashes and verifies with OpenSSL's libcrypto, loaded by the first hash or check. When it
// cannot be loaded, both raise Failure (FileNotFound) saying why.
class OpenSslCrypto : public Crypto {
  public:
    // library: the soname of the libcrypto to load; empty for the build's.
    explicit OpenSslCrypto(std::string library = {});
    std::unique_ptr<Sha256> sha256() const override;
    bool verifyP256(std::string_view publicKey, std::string_view message,
                    std::string_view signature) const override;

  private:
    std::string library_;
};

}  // namespace tolvane
