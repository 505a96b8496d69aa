/*
 * Tests the release list code. parse reads a list made of a magic line, a serial, optional signed
 * and expiry times, and file lines giving a size, a SHA-256 in hex and a wire name, and it refuses
 * malformed text with a reason. Other helpers cover names percent-encoded as they go on the wire,
 * the conversion of serials and times, a list's freshness against the clock, ECDSA signatures
 * converted between DER and raw form, and P-256 keys read from PEM. Check is fed the downloaded
 * bytes through add, can read the written file back on its own thread through a FileReader, and
 * then gives a verdict. Recording and MemoryFile replace the hash and the file, so the tests can
 * see what reached them and make them fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "remote/ReleaseList.h"
#include "start/Failure.h"
#include "start/Services.h"
#include "start/Text.h"

namespace tolvane::release {
namespace {

// Sixty-four 'a' digits make a well-formed hash whose every byte reads as 0xAA.
const std::string kHash(64, 'a');

TEST(ReleaseList, ReadsSerialTimesAndFilesByTheirNamesOnTheWire) {
    std::string why;
    // The first line ends in CRLF and the others in LF, so parse accepts both line ends. The names
    // keep their percent escapes as given.
    auto list = parse("tolvane-release 1\r\nserial 9223372036854775807\n"
                      "signed 2026-12-01T09:30:00Z\nexpires 2027-01-31T00:00:00Z\nfile 0 " +
                          kHash + " money/a%20b.cls\nfile 20326 " + std::string(64, 'F') +
                          " software/S%FC.exe\n",
                      why);
    ASSERT_TRUE(list) << why;
    // A serial at the largest int64 value is accepted.
    EXPECT_EQ(list->serial, 9223372036854775807);
    // The times come back as seconds counted in UTC.
    EXPECT_EQ(list->signedAt, 1796117400);
    EXPECT_EQ(list->expires, 1801353600);
    ASSERT_EQ(list->entries.size(), 2u);
    // A size of zero is a valid entry.
    EXPECT_EQ(list->find("money/a%20b.cls")->size, 0);
    EXPECT_EQ(list->find("money/a%20b.cls")->sha256[0], 0xAA);
    EXPECT_EQ(list->find("software/S%FC.exe")->size, 20326);
    // Upper-case hex digits are read too, so 'FF' gives the byte 0xFF at the end.
    EXPECT_EQ(list->find("software/S%FC.exe")->sha256[31], 0xFF);
    EXPECT_EQ(list->find("money/A%20B.cls"), nullptr);  // names match exactly

    auto plain = parse("tolvane-release 1\nserial 1\n", why);
    ASSERT_TRUE(plain) << why;
    // Without signed or expires lines, both optionals stay empty.
    EXPECT_FALSE(plain->signedAt);
    EXPECT_FALSE(plain->expires);
}

TEST(ReleaseList, RefusesWhatIsNotAList) {
    const std::string head = "tolvane-release 1\nserial 1\n";
    const std::string file = "file 5 " + kHash + " money/x\n";
    // Each case must fail and leave a reason. Among them are serial 0, names with raw spaces,
    // control bytes or UTF-8, lower-case or needless escapes, a file listed twice, a missing final
    // line end, time lines after the files, and times not in the exact UTC form.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"other magic", "tolvane-release 2\nserial 1\n"},
        {"no serial", "tolvane-release 1\n"},
        {"file before serial", "tolvane-release 1\n" + file + "serial 1\n"},
        {"two serials", "tolvane-release 1\nserial 1\nserial 2\n"},
        {"serial with sign", "tolvane-release 1\nserial +1\n"},
        {"serial zero", "tolvane-release 1\nserial 0\n"},
        {"serial past 2^63 - 1", "tolvane-release 1\nserial 9223372036854775808\n"},
        {"serial past 2^64", "tolvane-release 1\nserial 18446744073709551616\n"},
        {"serial in hex", "tolvane-release 1\nserial 0x10\n"},
        {"negative size", head + "file -5 " + kHash + " money/x\n"},
        {"size overflows", head + "file 9223372036854775808 " + kHash + " x\n"},
        {"short hash", head + "file 5 " + kHash.substr(1) + " money/x\n"},
        {"hash not hex", head + "file 5 " + std::string(64, 'g') + " x\n"},
        {"no name", head + "file 5 " + kHash + "\n"},
        {"control byte in name", head + "file 5 " + kHash + " a\x1b" "b\n"},
        {"a space in a name", head + "file 5 " + kHash + " money/a b\n"},
        {"a name in UTF-8", head + "file 5 " + kHash + " money/W\xC3\xA4rme.cld\n"},
        {"hex digits in lower case", head + "file 5 " + kHash + " money/W%e4rme.cld\n"},
        {"a letter percent-encoded", head + "file 5 " + kHash + " money/%41.cls\n"},
        {"a leading slash", head + "file 5 " + kHash + " /money/x\n"},
        {"listed twice", head + file + file},
        {"no line end at the end", head + "file 5 " + kHash + " x"},
        {"empty line", head + "\n"},
        {"unknown line", head + "size 5\n"},
        {"expiry after the files", head + file + "expires 2027-01-31T00:00:00Z\n"},
        {"two expiries",
         head + "expires 2027-01-31T00:00:00Z\nexpires 2027-02-28T00:00:00Z\n"},
        {"expiring before it was signed",
         head + "signed 2027-01-31T00:00:00Z\nexpires 2027-01-30T23:59:59Z\n"},
        {"a time without its zone", head + "expires 2027-01-31T00:00:00\n"},
        {"a local time", head + "expires 2027-01-31T01:00:00+01:00\n"},
        {"a day that is not", head + "expires 2027-02-29T00:00:00Z\n"},
        {"an hour that is not", head + "expires 2027-01-31T24:00:00Z\n"},
    };
    // why is fresh for each case, so a reason left by an earlier case cannot pass for this one.
    for (const auto& [what, text] : cases) {
        std::string why;
        EXPECT_FALSE(parse(text, why)) << what;
        EXPECT_FALSE(why.empty()) << what;
    }
}

// The program asks for a file by the bytes the definitions list gave its name, percent-encoded;
// the list holds the same bytes, whatever code page the user's system has.
TEST(ReleaseList, ANameIsThePathAsItGoesOnTheWire) {
    // nameOf drops the leading slash and turns escapes into bytes before encoding again. Letters,
    // digits, '.' and '~' stay plain, while a space, a byte above 127 and a stray % are escaped,
    // with the hex in upper case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/money/zins.cls", "money/zins.cls"},
        {"/money/" + text::percentEncode(text::toCp1252("Wärme.cld")), "money/W%E4rme.cld"},
        {"/money/W%e4rme.cld", "money/W%E4rme.cld"},
        {"/money/" + text::percentEncode(text::toCp1252("€uro~ 1.cls")), "money/%80uro~%201.cls"},
        {"/money/a b", "money/a%20b"},
        {"/money/%41%2e", "money/A."},
        {"/money/100%", "money/100%25"},
        {"/software/TolvaneSudokuResolver.exe", "software/TolvaneSudokuResolver.exe"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(nameOf(path), name) << path;
}

TEST(ReleaseList, SerialsAndTimesReadBackExactly) {
    // serialOf accepts 0 and leading zeros, although parse refuses serial 0. A sign, a space,
    // letters, an empty text or a value past the int64 maximum gives nullopt.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> serials = {
        {"0", 0},
        {"1", 1},
        {"9223372036854775807", 9223372036854775807},
        {"0009", 9},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551610", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"-1", std::nullopt},
        {" 5", std::nullopt},
    };
    for (const auto& [text, value] : serials) EXPECT_EQ(serialOf(text), value) << text;

    // Round trip: listTime must write back exactly the text that parseTime read, over the range
    // shown and including a leap day.
    for (const char* t : {"1970-01-01T00:00:00Z", "2000-02-29T12:34:56Z", "2027-01-31T00:00:00Z",
                          "9999-12-31T23:59:59Z"}) {
        auto seconds = parseTime(t);
        ASSERT_TRUE(seconds) << t;
        EXPECT_EQ(listTime(*seconds), t);
    }
    EXPECT_EQ(parseTime("2027-01-31T00:00:00Z"), 1801353600);
    // formatTime gives the readable form, with a space and UTC in place of T and Z.
    EXPECT_EQ(formatTime(1801353600), "2027-01-31 00:00:00 UTC");
}

TEST(ReleaseList, AnExpiringListIsFreshUntilThenUnlessTheClockIsFarBehind) {
    const std::int64_t signedAt = 1796117400, expires = 1801353600;
    List list;
    list.serial = 1;
    EXPECT_EQ(freshness(list, 0), Freshness::Fresh) << "no expiry: the clock does not matter";
    list.signedAt = signedAt;
    EXPECT_EQ(freshness(list, 0), Freshness::Fresh) << "no expiry: the clock does not matter";
    list.expires = expires;
    // Fresh lasts up to one second before expires, and the expiry second itself is Expired. A
    // clock up to kClockSlack before the signing time still counts as Fresh, and one second
    // earlier gives ClockBehind.
    const std::vector<std::pair<std::int64_t, Freshness>> cases = {
        {expires - 1, Freshness::Fresh},
        {expires, Freshness::Expired},
        {expires + 365 * 86400, Freshness::Expired},
        {signedAt, Freshness::Fresh},
        {signedAt - kClockSlack, Freshness::Fresh},
        {signedAt - kClockSlack - 1, Freshness::ClockBehind},
        {0, Freshness::ClockBehind},
    };
    for (const auto& [now, want] : cases)
        EXPECT_EQ(freshness(list, now), want) << formatTime(now);
    list.signedAt.reset();
    EXPECT_EQ(freshness(list, 0), Freshness::Fresh) << "nothing to tell a wrong clock by";
}

// Turns each pair of hex digits into a byte and ignores a trailing odd digit. std::stoi throws on
// non-hex input, so only well-formed strings are passed.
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
    // r starts with 0x80, so DER needs a leading zero: 0x30 and length 0x43, then 0x02 0x21 0x00
    // and the 32 bytes of r. s loses its two leading zero bytes, so 0x02 0x1e (30 bytes) follows
    // after 2 + 2 + 33 bytes, and 35 + 32 = 0x43.
    std::string der = rawToDer(raw);
    EXPECT_EQ(der.substr(0, 5), unhex("3043022100"));
    EXPECT_EQ(der.substr(2 + 2 + 33, 2), unhex("021e"));
    // signatureToRaw turns the DER back into 64 bytes, restoring the zeros of s, and passes a
    // 64-byte raw signature through unchanged.
    EXPECT_EQ(signatureToRaw(der), raw);
    EXPECT_EQ(signatureToRaw(raw), raw);

    // Each malformed DER gives an empty string rather than a partial signature, and so does raw
    // input of any other length, including none.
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
    // pemToDer drops the armour lines and the CRLFs and decodes the base64 body into the 91 bytes
    // of the key structure.
    const std::string spki = pemToDer(pem);
    ASSERT_EQ(spki.size(), 91u);
    // The point comes back as 64 bytes, and spkiFromP256Point must rebuild the very same 91 bytes
    // from it.
    const std::string point = p256PointFromSpki(spki);
    ASSERT_EQ(point.size(), 64u);
    EXPECT_EQ(spkiFromP256Point(point), spki);

    std::string otherCurve = spki;
    otherCurve[22] = 0x22;  // the curve's last arc
    EXPECT_EQ(p256PointFromSpki(otherCurve), "");
    // A structure one byte short is refused.
    EXPECT_EQ(p256PointFromSpki(spki.substr(0, 90)), "");
    EXPECT_EQ(pemToDer("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE"), "");  // no PEM lines
    // A character outside base64 in the body gives an empty result.
    EXPECT_EQ(pemToDer("-----BEGIN PUBLIC KEY-----\nMF*k\n-----END PUBLIC KEY-----\n"), "");
}

// A hash that records what it was given, and a digest of it that no shortened, reordered or
// changed run of bytes shares.
struct Recording : Crypto {
    // Folds each byte into a 64-bit running value and XORs that value's high bits into the digest
    // byte at position i modulo the digest size. It then mixes the length into the first eight
    // bytes, so the length is part of the digest.
    static Sha256Digest digestOf(std::string_view bytes) {
        Sha256Digest d{};
        std::uint64_t h = 1469598103934665603ull;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
            d[i % d.size()] = static_cast<std::uint8_t>(d[i % d.size()] ^ (h >> 32));
        }
        for (std::size_t i = 0; i < 8; ++i) d[i] ^= static_cast<std::uint8_t>(bytes.size() >> (8 * i));
        return d;
    }
    // Each call makes a new hash object, which keeps every byte given to update and digests them
    // only at finish.
    std::unique_ptr<Sha256> sha256() const override {
        struct Hash : Sha256 {
            explicit Hash(const Recording& r) : r(r) {}
            void update(std::string_view bytes) override {
                // failing makes every update throw, giving a broken hash for the failure tests.
                if (r.failing) throw std::runtime_error("no hash");
                seen.append(bytes);
            }
            Sha256Digest finish() override { return digestOf(seen); }
            // Held by reference, so the Recording must outlive every hash it made, and a change to
            // failing is seen by hashes that already exist.
            const Recording& r;
            std::string seen;
        };
        return std::make_unique<Hash>(*this);
    }
    // Refuses every signature, since no test here verifies one.
    bool verifyP256(std::string_view, std::string_view, std::string_view) const override {
        return false;
    }
    bool failing = false;
};

// A file the test writes and the check's thread reads back.
struct MemoryFile {
    // Guards bytes, broken and gaveWay, because the test thread appends while the check's thread
    // reads.
    std::mutex mutex;
    std::string bytes;
    bool broken = false;
    // Holds the thread that last called giveWay, which shows that the reading ran off the caller's
    // thread.
    std::optional<std::thread::id> gaveWay;

    void append(std::string_view more) {
        std::lock_guard<std::mutex> lock(mutex);
        bytes.append(more);
    }
    std::unique_ptr<FileReader> reader() {
        struct Reader : FileReader {
            explicit Reader(MemoryFile& f) : f(f) {}
            // Copies up to size bytes from offset, clamped to the end, and returns how many were
            // copied, so the result is 0 at or past the end. broken makes every read throw a
            // Failure.
            std::size_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
                std::lock_guard<std::mutex> lock(f.mutex);
                if (f.broken) throw Failure(err::PathFileAccess);
                const auto from = std::min(f.bytes.size(), static_cast<std::size_t>(offset));
                return f.bytes.copy(buffer, size, from);
            }
            void giveWay() override {
                std::lock_guard<std::mutex> lock(f.mutex);
                f.gaveWay = std::this_thread::get_id();
            }
            MemoryFile& f;
        };
        return std::make_unique<Reader>(*this);
    }
};

// A check with a reader judges the file as it stands, read back behind the writing on a thread
// that gives way to the rest of the program, whatever the pieces and however far the file lags
// behind what was added.
TEST(ReleaseList, ACheckReadsBackAndJudgesTheFile) {
    // Three full pieces plus 4097 bytes, so the last piece is partial.
    std::string body(3 * Check::kPiece + 4097, '\0');
    // The i / 4099 term shifts the pattern, so the bytes do not simply repeat every 256 positions.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    Recording crypto;
    const Entry entry{"money/big.cls", static_cast<std::int64_t>(body.size()),
                      Recording::digestOf(body)};
    std::string changed = body;
    // One bit is flipped just inside the second piece, for the case where the file differs from
    // what was added.
    changed[Check::kPiece + 5] ^= 1;
    struct Case {
        const char* what;
        std::string file;                 // what the file holds in the end
        std::vector<std::size_t> pieces;  // added in turn, over and over
        std::size_t lag;                  // bytes added before they are in the file
        std::string why;                  // empty: the file is the entry's
    };
    // The failing cases only check that the verdict contains the reason text, such as the file's
    // actual size.
    const std::vector<Case> cases = {
        {"a piece at a time", body, {Check::kPiece}, 0, ""},
        {"in uneven pieces, the file lagging", body, {1, 4095, Check::kPiece + 1, 3}, 65536, ""},
        {"the file holds other bytes than were added", changed, {4096}, 0, "SHA-256 differs"},
        {"the file holds more than was added", body + "x", {4096}, 0,
         "the file has " + std::to_string(body.size() + 1) + " bytes"},
        {"the file holds less", body.substr(0, body.size() - 1), {4096}, 0,
         "the file has " + std::to_string(body.size() - 1) + " bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile file;
        Check check(crypto, entry);
        // readBack starts before any byte exists, so the reading thread meets a file that is
        // shorter than the entry.
        check.readBack(file.reader());
        std::size_t added = 0, written = 0;
        for (std::size_t i = 0; added < body.size(); ++i) {
            // The piece sizes repeat in order, and the last piece is cut to what remains of body.
            const std::size_t n = std::min(body.size() - added, c.pieces[i % c.pieces.size()]);
            added += n;
            // The file holds what was added minus lag, never more than c.file's own length. With a
            // lag of 65536, for example, 4464 bytes are in the file after 70000 were added.
            const std::size_t upto = std::min(c.file.size(), added > c.lag ? added - c.lag : 0);
            if (upto > written) file.append(std::string_view(c.file).substr(written, upto - written));
            written = std::max(written, upto);
            // add always gets the body while the file may hold other bytes, so a failing verdict
            // comes from what was read back.
            check.add(std::string_view(body).substr(added - n, n));
        }
        // Whatever the file still lacks is written before the verdict is asked for.
        file.append(std::string_view(c.file).substr(std::min(written, c.file.size())));
        const std::string verdict = check.verdict(true);
        if (c.why.empty())
            EXPECT_EQ(verdict, "");
        else
            EXPECT_NE(verdict.find(c.why), std::string::npos) << verdict;
        // Asking a second time must give the same verdict.
        EXPECT_EQ(check.verdict(true), verdict) << "asked again";
        ASSERT_TRUE(file.gaveWay) << "the reading thread never gave way";
        EXPECT_NE(*file.gaveWay, std::this_thread::get_id()) << "the caller gave way";
    }
}

// A hash or a read that fails must come out as a failure of the verdict, each time it is
// asked, never as the end of the program or as a verdict on half the bytes; and a check that
// is dropped before its verdict (a cancelled download) stops its thread.
TEST(ReleaseList, AFailingCheckFailsTheVerdictEveryTime) {
    // Runs every mix of read back or not, a broken hash, a broken read or a dropped check, with a
    // small size and with one byte past three pieces.
    for (bool readBack : {false, true}) {
        for (const char* broken : {"hash", "read", "none, dropped"}) {
            for (std::size_t size : {std::size_t{10}, 3 * Check::kPiece + 1}) {
                SCOPED_TRACE(std::string(broken) + (readBack ? ", read back, " : ", ") +
                             std::to_string(size));
                // Without a reader there is no read to break.
                if (!readBack && std::string(broken) == "read") continue;
                Recording crypto;
                crypto.failing = std::string(broken) == "hash";
                MemoryFile file;
                file.broken = std::string(broken) == "read";
                const Entry entry{"money/a.cls", static_cast<std::int64_t>(size), {}};
                auto check = std::make_unique<Check>(crypto, entry);
                if (readBack) check->readBack(file.reader());
                const std::string chunk(4096, 'x');
                for (std::size_t done = 0; done < size; done += chunk.size()) {
                    const auto piece =
                        std::string_view(chunk).substr(0, std::min(chunk.size(), size - done));
                    file.append(piece);
                    check->add(piece);
                }
                if (std::string(broken) == "none, dropped") {
                    // Destroying the check before any verdict must stop its reading thread instead
                    // of hanging.
                    check.reset();
                    continue;
                }
                // Both calls must throw, because the failure is kept and never turned into a
                // verdict on the bytes hashed so far.
                EXPECT_ANY_THROW(check->verdict(true));
                EXPECT_ANY_THROW(check->verdict(true));
            }
        }
    }
}

}  // namespace
}  // namespace tolvane::release
