/*
 * Hashes SHA-256 and checks P-256 ECDSA signatures through CNG, opening an algorithm provider for
 * each use. A CngSha256 owns a provider and one hash object; the caller feeds it bytes with update
 * and takes the digest with finish. verifyP256 builds a public-key blob from the raw 64 key bytes,
 * imports it, hashes the message with its own CngSha256 and hands the digest to the verify
 * function chosen at construction, which a test may replace.
 */
#include "platform/win32/CngCrypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tolvane {
namespace {

// Negative NTSTATUS values are errors; zero and the positive warning and informational codes pass
// this test.
bool ok(NTSTATUS status) { return status >= 0; }

struct Provider {
    explicit Provider(LPCWSTR algorithm) {
        // A failed open leaves the handle null, which every user checks before going on.
        if (!ok(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0))) handle = nullptr;
    }
    ~Provider() {
        if (handle) BCryptCloseAlgorithmProvider(handle, 0);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE handle = nullptr;
};

class CngSha256 : public Sha256 {
  public:
    CngSha256() : provider_(BCRYPT_SHA256_ALGORITHM) {
        if (!provider_.handle ||
            !ok(BCryptCreateHash(provider_.handle, &hash_, nullptr, 0, nullptr, 0, 0)))
            throw std::runtime_error("SHA-256 is not available");
    }
    ~CngSha256() override {
        if (hash_) BCryptDestroyHash(hash_);
    }
    void update(std::string_view bytes) override {
        // Pieces of at most 1 GiB: the length is a ULONG.
        while (!bytes.empty()) {
            // A 3 GiB view, for example, goes in as three calls of 1 GiB each.
            const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
            auto p = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
            if (!ok(BCryptHashData(hash_, p, n, 0))) throw std::runtime_error("SHA-256 failed");
            bytes.remove_prefix(n);
        }
    }
    Sha256Digest finish() override {
        Sha256Digest d{};
        if (!ok(BCryptFinishHash(hash_, d.data(), static_cast<ULONG>(d.size()), 0)))
            throw std::runtime_error("SHA-256 failed");
        return d;
    }

  private:
    // Declared before hash_, so the hash object is destroyed before its provider is closed.
    Provider provider_;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

CngCrypto::CngCrypto(VerifySignature verify)
    : verify_(verify ? verify : &BCryptVerifySignature) {}

std::unique_ptr<Sha256> CngCrypto::sha256() const { return std::make_unique<CngSha256>(); }

bool CngCrypto::verifyP256(std::string_view publicKey, std::string_view message,
                           std::string_view signature) const {
    // The key is two 32-byte coordinates and the signature two 32-byte halves; any other length is
    // refused without calling CNG.
    if (publicKey.size() != 64 || signature.size() != 64) return false;
    Provider ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!ecdsa.handle) return false;
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    // The blob is this header followed by the 64 key bytes; 32 is the length of one coordinate.
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, publicKey.data(), 64);
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!ok(BCryptImportKeyPair(ecdsa.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                static_cast<ULONG>(blob.size()), 0)))
        return false;
    bool verified = false;
    try {
        CngSha256 hash;
        hash.update(message);
        Sha256Digest digest = hash.finish();
        // Copied because the verify function takes a pointer to writable bytes.
        std::vector<UCHAR> sig(signature.begin(), signature.end());
        const NTSTATUS status = verify_(key, nullptr, digest.data(),
                                        static_cast<ULONG>(digest.size()), sig.data(),
                                        static_cast<ULONG>(sig.size()), 0);
        // Only success is a good signature: any other status, a warning or an informational
        // one included, fails closed.
        verified = status == 0;
    } catch (const std::exception&) {
        verified = false;
    }
    // Reached on every path after a successful import, a throw from hashing included, so the
    // imported key is always destroyed.
    BCryptDestroyKey(key);
    return verified;
}

}  // namespace tolvane
