/*
 * Binds the crypto contract tests to the OpenSSL implementation. It gives a signer that makes its
 * own P-256 key and signs with SHA-256, and factories that return this signer and an
 * OpenSslCrypto. It also checks that a libcrypto which cannot be loaded fails both the hash and
 * the P-256 check with FileNotFound and the library's name.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "../contract/CryptoContract.h"
#include "platform/posix/OpenSslCrypto.h"
#include "remote/ReleaseList.h"
#include "start/Failure.h"

namespace tolvane::contract {
namespace {

class OpenSslSigner : public Signer {
  public:
    // The key is made when the signer is constructed, and a null result throws, so a constructed
    // signer always holds a key for publicPoint and sign.
    OpenSslSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {
        if (!key_) throw std::runtime_error("no key");
    }
    ~OpenSslSigner() override { EVP_PKEY_free(key_); }

    std::string publicPoint() const override {
        // i2d_PUBKEY allocates the DER SubjectPublicKeyInfo into der because der starts null. It
        // is copied into a string before OPENSSL_free, and only the P-256 point is taken out of
        // that copy.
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
        // The sign runs in two passes. The first call, with a null buffer, sets n to an upper
        // bound. The second writes the signature and sets n to its real length, which the resize
        // then keeps, since a DER ECDSA signature varies in length.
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

// libcrypto is loaded by the first hash or check; when it cannot be, each says why.
TEST(CryptoLibrary, AMissingLibraryFailsEveryHashAndCheckWithItsName) {
    const OpenSslCrypto crypto("libtolvane-absent-crypto.so.3");
    const std::string why = "The cryptography library could not be loaded: "
                            "libtolvane-absent-crypto.so.3";
    // The second round checks that a call after a failed load fails the same way again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const auto& call : std::vector<std::function<void()>>{
                 [&] { crypto.sha256(); },
                 [&] { crypto.verifyP256(std::string(64, 'k'), "m", std::string(64, 's')); }}) {
            try {
                call();
                ADD_FAILURE() << "cryptography without libcrypto";
            } catch (const Failure& f) {
                EXPECT_EQ(f.number(), err::FileNotFound);
                // rfind(why, 0) == 0 is a prefix test: the description must start with why and may
                // carry more after it.
                EXPECT_EQ(f.description().rfind(why, 0), 0u) << f.description();
            }
        }
    }
}

}  // namespace

std::unique_ptr<Crypto> makeCrypto() { return std::make_unique<OpenSslCrypto>(); }
std::unique_ptr<Signer> makeSigner() { return std::make_unique<OpenSslSigner>(); }

}  // namespace tolvane::contract
