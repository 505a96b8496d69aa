// What every ring's cryptography must answer, with fixed vectors made by `openssl`: the
// signature check as the start makes it (PEM key, DER or raw signature) and SHA-256.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CryptoContract.h"
#include "remote/ReleaseList.h"

namespace tolvane::contract {
namespace {

// Two P-256 public keys in the PEM form the program is built with. kOtherKey exists so that a
// signature by kKey can be shown to fail under it.
const char kKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEP7TYTLTxHzIiLJ+NdbCnj0IwhIIV\n"
    "MxadkYp5oLbNY1Zeq1ndTyXfZDjy3edLs2Gfi9yue2/ZZhGI6LQ7k/rGEQ==\n"
    "-----END PUBLIC KEY-----\n";
const char kOtherKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEUX6lrcxfrR/yVnnE9b1bKWh16V1q\n"
    "EV2qbO0FpQgn7G14oNLWYf/cizGY2pCTJ8UznPUu977hedWvNwP2bQ4+pg==\n"
    "-----END PUBLIC KEY-----\n";
// The signed text is two lines, each ending in a newline, so any changed byte, added line or lost
// newline changes what is verified.
const std::string kMessage = "tolvane-release 1\nserial 1\n";
// Two signatures of kMessage by kKey; the second has an r with its top bit set.
const char kDer[] =
    "3044022074fbdec95f53b34c51c1a343fe1d2dc7e731f89f89894571c8582c3953a68bc0022063b00dcf9ab94d"
    "28068a69df993a838573f28aff490244c9073e8df6ab8dc5c9";
const char kDerPadded[] =
    "3045022100f6531ed842e60cf14547216daac3f862cc592388f1d48c422a261343e38f038002204919583f0872"
    "6d381f01a6f565df8b4b9e4567fcaf6fffc0578a7bda62811eec";
// A further good signature of kMessage under kKey, written as the raw r || s pair rather than DER.
const char kRaw[] =
    "74fbdec95f53b34c51c1a343fe1d2dc7e731f89f89894571c8582c3953a68bc063b00dcf9ab94d28068a69df99"
    "3a838573f28aff490244c9073e8df6ab8dc5c9";

// Two hex digits make one byte, so "3044" gives two bytes. A trailing odd digit is dropped.
std::string unhex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// The start's path: the key's point from its PEM, the signature in either encoding.
bool verifies(const Crypto& crypto, const std::string& pem, const std::string& message,
              const std::string& signature) {
    // A key that yields no point, or a signature that converts to nothing, counts as a failure
    // before the curve check is ever asked.
    const std::string point = release::p256PointFromSpki(release::pemToDer(pem));
    const std::string raw = release::signatureToRaw(signature);
    if (point.empty() || raw.empty()) return false;
    return crypto.verifyP256(point, message, raw);
}

struct SignatureCase {
    const char* what;
    std::string key;
    std::string message;
    std::string signature;
    bool good;
};

TEST(CryptoContract, SignaturesVerifyOnlyWhenKeyMessageAndSignatureBelongTogether) {
    auto crypto = makeCrypto();
    std::string flipped = unhex(kDer);
    // Flips the lowest bit of byte 10 of the DER form.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    std::string highS = unhex(kRaw);
    // For P-256 the raw form holds r and s in 32 bytes each, so byte 40 lies in s; its top bit is
    // flipped.
    highS[40] = static_cast<char>(highS[40] ^ 0x80);
    // Each good case verifies kMessage under kKey. Each bad case changes one thing: the message,
    // the key, or the signature's bytes or length.
    const std::vector<SignatureCase> cases = {
        {"good, DER", kKey, kMessage, unhex(kDer), true},
        {"good, DER with a padded integer", kKey, kMessage, unhex(kDerPadded), true},
        {"good, raw r || s", kKey, kMessage, unhex(kRaw), true},
        {"raw made from DER", kKey, kMessage, release::signatureToRaw(unhex(kDerPadded)), true},
        {"tampered list", kKey, kMessage + "file 1 " + std::string(64, '0') + " money/x\n",
         unhex(kDer), false},
        {"one byte of the list changed", kKey, "tolvane-release 1\nserial 2\n", unhex(kDer), false},
        {"wrong key", kOtherKey, kMessage, unhex(kDer), false},
        {"signature changed in r", kKey, kMessage, flipped, false},
        {"signature changed in s", kKey, kMessage, highS, false},
        {"signature of zeros", kKey, kMessage, std::string(64, '\0'), false},
        {"signature cut short", kKey, kMessage, unhex(kDer).substr(0, 40), false},
        {"empty signature", kKey, kMessage, "", false},
        {"a key that is no key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
         kMessage, unhex(kDer), false},
    };
    // A failing case prints its name, so one pass over the table shows which cases broke.
    for (const auto& c : cases)
        EXPECT_EQ(verifies(*crypto, c.key, c.message, c.signature), c.good) << c.what;
}

TEST(CryptoContract, Sha256OfKnownTextsInAnyPieces) {
    auto crypto = makeCrypto();
    struct Case {
        std::string text;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    // The empty text never calls update, so finish on a fresh hash must already give the right
    // digest. With pieces of 4096 each text goes in one update; with 1 it goes in byte by byte.
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            auto hash = crypto->sha256();
            for (std::size_t i = 0; i < c.text.size(); i += piece)
                hash->update(std::string_view(c.text).substr(i, piece));
            EXPECT_EQ(release::hex(hash->finish()), c.digest) << c.text << " in pieces of " << piece;
        }
    }
}

// A large body hashed as it passes: whatever the pieces, every byte counts once and in order.
TEST(CryptoContract, ACheckJudgesALargeBodyWhateverItsPieces) {
    auto crypto = makeCrypto();
    // The body is six whole pieces plus 17 bytes, so it ends in a partial piece. If kPiece were
    // 4096, it would be 24593 bytes.
    std::string body(2 * release::Check::kPiece * 3 + 17, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    auto whole = crypto->sha256();
    whole->update(body);
    // The entry carries the body's size and the digest of the whole body taken at once, which
    // every way of piecing it must reproduce.
    const release::Entry entry{"money/big.cls", static_cast<std::int64_t>(body.size()),
                               whole->finish()};
    auto changed = [&](std::size_t at) {
        std::string b = body;
        b[at] = static_cast<char>(b[at] ^ 1);
        return b;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::size_t> pieces;  // taken in turn, over and over
        std::string why;                  // empty: the body is the entry's
    };
    const std::vector<Case> cases = {
        {"at once", body, {body.size()}, ""},
        {"in chunks of 4096", body, {4096}, ""},
        {"in uneven pieces", body, {1, 4095, release::Check::kPiece + 1, 3}, ""},
        {"a byte changed in an early block", changed(release::Check::kPiece + 5), {4096},
         "SHA-256 differs"},
        {"a byte changed in the last, partial block", changed(body.size() - 1), {4096},
         "SHA-256 differs"},
        {"blocks swapped", body.substr(release::Check::kPiece, release::Check::kPiece) +
                               body.substr(0, release::Check::kPiece) +
                               body.substr(2 * release::Check::kPiece),
         {4096}, "SHA-256 differs"},
        {"one byte short", body.substr(1), {4096},
         "the file has " + std::to_string(body.size() - 1) + " bytes"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh Check. Pieces are taken in turn from the case's list, the last
        // one cut to what is left; for example 1, 4095, kPiece + 1, 3, 1, and so on until the
        // bytes run out.
        release::Check check(*crypto, entry);
        std::string_view rest = c.bytes;
        for (std::size_t i = 0; !rest.empty(); ++i) {
            const std::size_t n = std::min(rest.size(), c.pieces[i % c.pieces.size()]);
            check.add(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        // An empty verdict means the bytes match. Otherwise the verdict must say why, naming
        // either a differing digest or the byte count actually seen.
        const std::string verdict = check.verdict(true);
        if (c.why.empty())
            EXPECT_EQ(verdict, "") << c.what;
        else
            EXPECT_NE(verdict.find(c.why), std::string::npos) << c.what << ": " << verdict;
        // Asking for the verdict a second time must not change it.
        EXPECT_EQ(check.verdict(true), verdict) << c.what << ", asked again";
    }
}

}  // namespace
}  // namespace tolvane::contract
