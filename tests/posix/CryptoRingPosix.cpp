#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "../contract/CryptoContract.h"
#include "platform/posix/OpenSslCrypto.h"
#include "remote/ReleaseList.h"

namespace tolvane::contract {
namespace {

class OpenSslSigner : public Signer {
  public:
    OpenSslSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {
        if (!key_) throw std::runtime_error("no key");
    }
    ~OpenSslSigner() override { EVP_PKEY_free(key_); }

    std::string publicPoint() const override {
        unsigned char* der = nullptr;
        int n = i2d_PUBKEY(key_, &der);
        std::string spki(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
        OPENSSL_free(der);
        return release::p256PointFromSpki(spki);
    }

    std::string sign(std::string_view message) const override {
        EVP_MD_CTX* c = EVP_MD_CTX_new();
        std::size_t n = 0;
        auto m = reinterpret_cast<const unsigned char*>(message.data());
        EVP_DigestSignInit(c, nullptr, EVP_sha256(), nullptr, key_);
        EVP_DigestSign(c, nullptr, &n, m, message.size());
        std::string sig(n, '\0');
        EVP_DigestSign(c, reinterpret_cast<unsigned char*>(sig.data()), &n, m, message.size());
        EVP_MD_CTX_free(c);
        sig.resize(n);
        return sig;  // DER
    }

  private:
    EVP_PKEY* key_;
};

}  // namespace

std::unique_ptr<Crypto> makeCrypto() { return std::make_unique<OpenSslCrypto>(); }
std::unique_ptr<Signer> makeSigner() { return std::make_unique<OpenSslSigner>(); }

}  // namespace tolvane::contract
