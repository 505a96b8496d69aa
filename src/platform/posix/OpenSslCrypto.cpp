#include "platform/posix/OpenSslCrypto.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <new>
#include <stdexcept>
#include <string>

#include "remote/ReleaseList.h"

namespace tolvane {
namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

class OpenSslSha256 : public Sha256 {
  public:
    OpenSslSha256() : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_) throw std::bad_alloc();
        if (EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void update(std::string_view bytes) override {
        if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1)
            throw std::runtime_error("SHA-256 failed");
    }
    Sha256Digest finish() override {
        Sha256Digest d{};
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), d.data(), &n) != 1 || n != d.size())
            throw std::runtime_error("SHA-256 failed");
        return d;
    }

  private:
    MdCtx ctx_;
};

}  // namespace

std::unique_ptr<Sha256> OpenSslCrypto::sha256() const { return std::make_unique<OpenSslSha256>(); }

bool OpenSslCrypto::verifyP256(std::string_view publicKey, std::string_view message,
                               std::string_view signature) const {
    const std::string spki = release::spkiFromP256Point(publicKey);
    const std::string der = release::rawToDer(signature);
    if (spki.empty() || der.empty()) return false;
    auto p = reinterpret_cast<const unsigned char*>(spki.data());
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    if (!key) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace tolvane
