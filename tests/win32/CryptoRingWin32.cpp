#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "../contract/CryptoContract.h"
#include "platform/win32/CngCrypto.h"

namespace tolvane::contract {
namespace {

class CngSigner : public Signer {
  public:
    CngSigner() {
        if (BCryptOpenAlgorithmProvider(&alg_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0 ||
            BCryptGenerateKeyPair(alg_, &key_, 256, 0) != 0 || BCryptFinalizeKeyPair(key_, 0) != 0)
            throw std::runtime_error("no key");
    }
    ~CngSigner() override {
        if (key_) BCryptDestroyKey(key_);
        if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
    }

    std::string publicPoint() const override {
        std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
        ULONG n = 0;
        if (BCryptExportKey(key_, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(),
                            static_cast<ULONG>(blob.size()), &n, 0) != 0)
            throw std::runtime_error("no public key");
        return std::string(reinterpret_cast<char*>(blob.data()) + sizeof(BCRYPT_ECCKEY_BLOB), 64);
    }

    std::string sign(std::string_view message) const override {
        auto hash = CngCrypto().sha256();
        hash->update(message);
        Sha256Digest digest = hash->finish();
        std::string sig(64, '\0');
        ULONG n = 0;
        if (BCryptSignHash(key_, nullptr, digest.data(), 32, reinterpret_cast<PUCHAR>(sig.data()),
                           64, &n, 0) != 0)
            throw std::runtime_error("no signature");
        return sig;  // r || s
    }

  private:
    BCRYPT_ALG_HANDLE alg_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
};

}  // namespace

std::unique_ptr<Crypto> makeCrypto() { return std::make_unique<CngCrypto>(); }
std::unique_ptr<Signer> makeSigner() { return std::make_unique<CngSigner>(); }

}  // namespace tolvane::contract
