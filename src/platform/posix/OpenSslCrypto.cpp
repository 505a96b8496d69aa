/*
 * Computes SHA-256 hashes and checks P-256 signatures through libcrypto functions bound at run
 * time instead of linked. One macro lists the functions; it expands into the pointer members of
 * CryptoLibrary and into the bind calls of load, whose failure text goes to loadOnce. Both
 * sha256() and verifyP256 first fetch the loaded table through loadCrypto, and an OpenSslSha256
 * keeps a reference to that table and owns one digest context.
 */
#include "platform/posix/OpenSslCrypto.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <new>
#include <stdexcept>
#include <string>

#include "platform/posix/SharedLibrary.h"
#include "remote/ReleaseList.h"

namespace tolvane {
namespace {

// libcrypto's functions the program calls, each under its own name. The library is loaded
// when the first hash or check needs it: only a build with the vendor's key ever does, and
// then not before the first window (its loading took a tenth of a bare window's start).
#define TOLVANE_CRYPTO_FUNCTIONS(X)                                                      \
    X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_sha256) X(EVP_DigestInit_ex)             \
    X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) X(d2i_PUBKEY) X(EVP_PKEY_free)            \
    X(EVP_DigestVerifyInit) X(EVP_DigestVerify)

struct CryptoLibrary {
// decltype(&::name) gives each pointer the exact type of the header's declaration, so calls
// through it are type-checked like direct calls.
#define TOLVANE_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    TOLVANE_CRYPTO_FUNCTIONS(TOLVANE_CRYPTO_MEMBER)
#undef TOLVANE_CRYPTO_MEMBER
};

std::string load(SharedLibrary& library, CryptoLibrary& lib) {
#define TOLVANE_CRYPTO_BIND(name) library.bind(lib.name, #name);
    TOLVANE_CRYPTO_FUNCTIONS(TOLVANE_CRYPTO_BIND)
#undef TOLVANE_CRYPTO_BIND
    return library.failure();
}

class OpenSslSha256 : public Sha256 {
  public:
    explicit OpenSslSha256(const CryptoLibrary& lib)
        : lib_(lib), ctx_(lib.EVP_MD_CTX_new(), lib.EVP_MD_CTX_free) {
        // A null context from EVP_MD_CTX_new is reported as out of memory.
        if (!ctx_) throw std::bad_alloc();
        if (lib_.EVP_DigestInit_ex(ctx_.get(), lib_.EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void update(std::string_view bytes) override {
        if (lib_.EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1)
            throw std::runtime_error("SHA-256 failed");
    }
    Sha256Digest finish() override {
        Sha256Digest d{};
        unsigned int n = 0;
        // Anything but a 32-byte result (the size of Sha256Digest) is treated as a failure.
        if (lib_.EVP_DigestFinal_ex(ctx_.get(), d.data(), &n) != 1 || n != d.size())
            throw std::runtime_error("SHA-256 failed");
        return d;
    }

  private:
    // Refers to the table from loadCrypto, which stays loaded for the process.
    const CryptoLibrary& lib_;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// The library of that name (empty: the build's), loaded once per process.
const CryptoLibrary& loadCrypto(const std::string& soname) {
    return loadOnce<CryptoLibrary>(soname.empty() ? TOLVANE_CRYPTO_SONAME : soname,
                                   "The cryptography library", &load);
}

}  // namespace

OpenSslCrypto::OpenSslCrypto(std::string library) : library_(std::move(library)) {}

std::unique_ptr<Sha256> OpenSslCrypto::sha256() const {
    return std::make_unique<OpenSslSha256>(loadCrypto(library_));
}

bool OpenSslCrypto::verifyP256(std::string_view publicKey, std::string_view message,
                               std::string_view signature) const {
    const CryptoLibrary& lib = loadCrypto(library_);
    // The raw point and the raw signature are turned into a SubjectPublicKeyInfo and a DER
    // signature; an empty result from either means malformed input, which gives false instead of a
    // throw.
    const std::string spki = release::spkiFromP256Point(publicKey);
    const std::string der = release::rawToDer(signature);
    if (spki.empty() || der.empty()) return false;
    // d2i_PUBKEY advances the pointer it is given, so it gets this copy and not spki's own data.
    auto p = reinterpret_cast<const unsigned char*>(spki.data());
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        lib.d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), lib.EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(lib.EVP_MD_CTX_new(),
                                                           lib.EVP_MD_CTX_free);
    if (!ctx) return false;
    if (lib.EVP_DigestVerifyInit(ctx.get(), nullptr, lib.EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    // EVP_DigestVerify returns 1 only for a valid signature; 0 for a mismatch and a negative value
    // on error both give false.
    return lib.EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()),
                                der.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                message.size()) == 1;
}

}  // namespace tolvane
