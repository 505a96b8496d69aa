#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "remote/ReleaseList.h"

namespace tolvane::release {
namespace {

const std::string kHash(64, 'a');

TEST(ReleaseList, ReadsSerialAndFilesWithNamesThatHoldSpaces) {
    std::string why;
    auto list = parse("tolvane-release 1\r\nserial 18446744073709551615\nfile 0 " + kHash +
                          " money/a b.cls\nfile 20326 " + std::string(64, 'F') +
                          " software/S\xC3\xBC.exe\n",
                      why);
    ASSERT_TRUE(list) << why;
    EXPECT_EQ(list->serial, 18446744073709551615u);
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->find("money/a b.cls")->size, 0);
    EXPECT_EQ(list->find("money/a b.cls")->sha256[0], 0xAA);
    EXPECT_EQ(list->find("software/S\xC3\xBC.exe")->size, 20326);
    EXPECT_EQ(list->find("software/S\xC3\xBC.exe")->sha256[31], 0xFF);
    EXPECT_EQ(list->find("money/A B.cls"), nullptr);  // names match exactly
}

TEST(ReleaseList, RefusesWhatIsNotAList) {
    const std::string file = "file 5 " + kHash + " money/x\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"other magic", "tolvane-release 2\nserial 1\n"},
        {"no serial", "tolvane-release 1\n"},
        {"file before serial", "tolvane-release 1\n" + file + "serial 1\n"},
        {"two serials", "tolvane-release 1\nserial 1\nserial 2\n"},
        {"serial with sign", "tolvane-release 1\nserial +1\n"},
        {"serial overflows", "tolvane-release 1\nserial 18446744073709551616\n"},
        {"serial in hex", "tolvane-release 1\nserial 0x10\n"},
        {"negative size", "tolvane-release 1\nserial 1\nfile -5 " + kHash + " money/x\n"},
        {"size overflows", "tolvane-release 1\nserial 1\nfile 9223372036854775808 " + kHash + " x\n"},
        {"short hash", "tolvane-release 1\nserial 1\nfile 5 " + kHash.substr(1) + " money/x\n"},
        {"hash not hex", "tolvane-release 1\nserial 1\nfile 5 " + std::string(64, 'g') + " x\n"},
        {"no name", "tolvane-release 1\nserial 1\nfile 5 " + kHash + "\n"},
        {"control byte in name", "tolvane-release 1\nserial 1\nfile 5 " + kHash + " a\x1b" "b\n"},
        {"listed twice", "tolvane-release 1\nserial 1\n" + file + file},
        {"no line end at the end", "tolvane-release 1\nserial 1\nfile 5 " + kHash + " x"},
        {"empty line", "tolvane-release 1\nserial 1\n\n"},
        {"unknown line", "tolvane-release 1\nserial 1\nsize 5\n"},
    };
    for (const auto& [what, text] : cases) {
        std::string why;
        EXPECT_FALSE(parse(text, why)) << what;
        EXPECT_FALSE(why.empty()) << what;
    }
}

std::string unhex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

TEST(ReleaseList, SignaturesConvertBetweenDerAndRaw) {
    // r needs a zero byte in DER (top bit set), s is short (leading zero bytes dropped).
    std::string raw = std::string("\x80", 1) + std::string(31, '\x01') + std::string(2, '\0') +
                      std::string(30, '\x7f');
    std::string der = rawToDer(raw);
    EXPECT_EQ(der.substr(0, 5), unhex("3043022100"));
    EXPECT_EQ(der.substr(2 + 2 + 33, 2), unhex("021e"));
    EXPECT_EQ(signatureToRaw(der), raw);
    EXPECT_EQ(signatureToRaw(raw), raw);

    const std::vector<std::pair<const char*, std::string>> bad = {
        {"negative r", unhex("3006020180020101")},
        {"r with a needless zero", unhex("300702020001020101")},
        {"r of 34 bytes", unhex("3026022200") + std::string(33, '\x01') + unhex("020101")},
        {"length beyond the end", unhex("3006020101020501")},
        {"bytes after s", unhex("30070201010201010000")},
        {"not a sequence", unhex("3106020101020101")},
        {"65 bytes", std::string(65, '\x01')},
        {"empty", ""},
    };
    for (const auto& [what, sig] : bad) EXPECT_EQ(signatureToRaw(sig), "") << what;
}

TEST(ReleaseList, KeysComeFromPemAndOnlyP256PointsPass) {
    const std::string pem =
        "-----BEGIN PUBLIC KEY-----\r\n"
        "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEP7TYTLTxHzIiLJ+NdbCnj0IwhIIV\r\n"
        "MxadkYp5oLbNY1Zeq1ndTyXfZDjy3edLs2Gfi9yue2/ZZhGI6LQ7k/rGEQ==\r\n"
        "-----END PUBLIC KEY-----\r\n";
    const std::string spki = pemToDer(pem);
    ASSERT_EQ(spki.size(), 91u);
    const std::string point = p256PointFromSpki(spki);
    ASSERT_EQ(point.size(), 64u);
    EXPECT_EQ(spkiFromP256Point(point), spki);

    std::string otherCurve = spki;
    otherCurve[22] = 0x22;  // the curve's last arc
    EXPECT_EQ(p256PointFromSpki(otherCurve), "");
    EXPECT_EQ(p256PointFromSpki(spki.substr(0, 90)), "");
    EXPECT_EQ(pemToDer("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE"), "");  // no PEM lines
    EXPECT_EQ(pemToDer("-----BEGIN PUBLIC KEY-----\nMF*k\n-----END PUBLIC KEY-----\n"), "");
}

// A hash that fails on its thread must come out as a failure of the verdict, each time it is
// asked, never as the end of the program or as a verdict on half the bytes.
TEST(ReleaseList, AHashThatFailsFailsTheVerdictEveryTime) {
    struct Failing : Crypto {
        std::unique_ptr<Sha256> sha256() const override {
            struct Hash : Sha256 {
                void update(std::string_view) override { throw std::runtime_error("no hash"); }
                Sha256Digest finish() override { return {}; }
            };
            return std::make_unique<Hash>();
        }
        bool verifyP256(std::string_view, std::string_view, std::string_view) const override {
            return false;
        }
    } crypto;
    for (std::size_t size : {std::size_t{10}, 3 * Check::kBlock * Check::kBlocks + 1}) {
        SCOPED_TRACE(size);
        const Entry entry{"money/a.cls", static_cast<std::int64_t>(size), {}};
        Check check(crypto, entry);
        const std::string chunk(4096, 'x');
        for (std::size_t done = 0; done < size; done += chunk.size())
            check.add(std::string_view(chunk).substr(0, std::min(chunk.size(), size - done)));
        EXPECT_THROW(check.verdict(true), std::runtime_error);
        EXPECT_THROW(check.verdict(true), std::runtime_error);
    }
}

}  // namespace
}  // namespace tolvane::release
