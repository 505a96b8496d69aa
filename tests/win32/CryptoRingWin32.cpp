/*
 * Gives the shared crypto contract tests a CNG-backed P-256 signer and the CngCrypto under test,
 * through makeCrypto and makeSigner. CngSigner makes a fresh key pair per object and signs the
 * SHA-256 of a message as raw r and s. The status test builds CngCrypto around the free function
 * answer. That function reads and fills the file-wide answered record, so each case must reset
 * answered before calling verifyP256. The test ends with the real CNG check on the same key, once
 * with the signed message and once with an altered one.
 */
#include <windows.h>
#include <bcrypt.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../contract/CryptoContract.h"
#include "platform/win32/CngCrypto.h"

namespace tolvane::contract {
namespace {

// Holds an open ECDSA P-256 provider and one key pair for its whole life, so publicPoint and sign
// always refer to the same key.
class CngSigner : public Signer {
  public:
    // The key pair is unusable until finalized, so all three calls must succeed. A non-zero status
    // from any of them throws.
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
        // Room for the blob header plus 64 bytes: the 32-byte X and 32-byte Y coordinates of a
        // P-256 point.
        std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
        ULONG n = 0;
        if (BCryptExportKey(key_, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(),
                            static_cast<ULONG>(blob.size()), &n, 0) != 0)
            throw std::runtime_error("no public key");
        // Drops the header and returns X followed by Y, 64 bytes in all.
        return std::string(reinterpret_cast<char*>(blob.data()) + sizeof(BCRYPT_ECCKEY_BLOB), 64);
    }

    std::string sign(std::string_view message) const override {
        // Hashes with the same SHA-256 the code under test uses, so the 32-byte digest matches
        // what verifyP256 checks.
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

// What the signature check hands CNG, and what CNG answers: any status a test chooses.
struct Answered {
    // The status answer hands back; set by each case before the check.
    NTSTATUS status = 0;
    // Counts calls since the last reset, so a check that skipped CNG shows as 0.
    int calls = 0;
    ULONG hashSize = 0, signatureSize = 0;
} answered;

// Stands in for the CNG verification call. It counts the call, keeps the sizes it was handed and
// returns the chosen status unchanged.
long answer(void*, void*, unsigned char*, unsigned long hashSize, unsigned char*,
            unsigned long signatureSize, unsigned long) {
    ++answered.calls;
    answered.hashSize = hashSize;
    answered.signatureSize = signatureSize;
    return answered.status;
}

// Wine answers one status for every signature that does not verify; Windows has more, and
// warnings and informational statuses are no errors by NT_SUCCESS. Only success passes.
TEST(CngCrypto, OnlyASuccessfulCheckPassesAndEveryOtherStatusFailsClosed) {
    CngSigner signer;
    const std::string message = "tolvane-release 1\nserial 1\n";
    const std::string signature = signer.sign(message);
    // Every verifyP256 on this object goes to answer instead of CNG.
    const CngCrypto crypto(&answer);
    const std::vector<std::pair<NTSTATUS, bool>> cases = {
        {0, true},                                       // STATUS_SUCCESS
        {static_cast<NTSTATUS>(0xC000A000), false},      // STATUS_INVALID_SIGNATURE
        {static_cast<NTSTATUS>(0xC000000D), false},      // STATUS_INVALID_PARAMETER
        {static_cast<NTSTATUS>(0xC0000008), false},      // STATUS_INVALID_HANDLE
        {static_cast<NTSTATUS>(0xC0000017), false},      // STATUS_NO_MEMORY
        {static_cast<NTSTATUS>(0xC00000BB), false},      // STATUS_NOT_SUPPORTED
        {static_cast<NTSTATUS>(0x80000005), false},      // STATUS_BUFFER_OVERFLOW, a warning
        {static_cast<NTSTATUS>(0x40000000), false},      // STATUS_OBJECT_NAME_EXISTS, informational
        {static_cast<NTSTATUS>(0x00000103), false},      // STATUS_PENDING
        {1, false},
    };
    for (const auto& [status, good] : cases) {
        // Sets the status and zeroes calls and both sizes, so each case sees only its own call.
        answered = {status};
        EXPECT_EQ(crypto.verifyP256(signer.publicPoint(), message, signature), good)
            << std::hex << static_cast<unsigned long>(status);
        EXPECT_EQ(answered.calls, 1) << "the check asked CNG";
        // The check hands CNG the whole SHA-256 digest and the 64-byte raw signature, whatever
        // status comes back.
        EXPECT_EQ(answered.hashSize, 32u);
        EXPECT_EQ(answered.signatureSize, 64u);
    }
    // And the real call, for the same key and signature.
    EXPECT_TRUE(CngCrypto().verifyP256(signer.publicPoint(), message, signature));
    EXPECT_FALSE(CngCrypto().verifyP256(signer.publicPoint(), message + "x", signature));
}

}  // namespace

// The shared contract tests get their crypto and signer through these two factories.
std::unique_ptr<Crypto> makeCrypto() { return std::make_unique<CngCrypto>(); }
std::unique_ptr<Signer> makeSigner() { return std::make_unique<CngSigner>(); }

}  // namespace tolvane::contract
