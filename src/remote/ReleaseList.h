#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/Crypto.h"

namespace tolvane {
class FileReader;
}

// The vendor's signed release list: every file the program fetches, with its size and SHA-256,
// and a serial number that only grows. Text, lines ending in LF (a CR before it is taken off):
//
//   tolvane-release 1
//   serial 7
//   signed 2026-12-01T09:30:00Z          (optional: when the vendor signed it, UTC)
//   expires 2027-01-31T00:00:00Z         (optional: refused from then on, UTC)
//   file 20326 3f1c...64 hex digits...9a money/W%E4rme.cld
//
// A file's name is the path of its URL on the vendor's site as the program sends it, without
// the leading slash: the name's bytes in the code page the definitions list is written in, each
// byte but A-Z a-z 0-9 - . _ ~ and / written %XX with capital hex digits (nameOf). So the
// name is the same bytes whatever the user's code page, and the list is ASCII. Beside the list
// lies its detached signature: ECDSA P-256 with SHA-256, DER as `openssl dgst -sign` writes
// it, or the 64 bytes r || s.
namespace tolvane::release {

inline constexpr char kListPath[] = "/money/release.txt";
inline constexpr char kSignaturePath[] = "/money/release.txt.sig";

// Serials run from 1 to 2^63 - 1; a stored 0 means that no list was seen yet.
inline constexpr std::int64_t kSerialMax = INT64_MAX;
// A clock more than this before the list's signing time is wrong, not merely a little off.
inline constexpr std::int64_t kClockSlack = 24 * 60 * 60;

struct Entry {
    std::string name;
    std::int64_t size = 0;
    Sha256Digest sha256{};
};

struct List {
    std::int64_t serial = 0;
    std::vector<Entry> entries;
    std::optional<std::int64_t> signedAt;  // seconds since 1970, UTC
    std::optional<std::int64_t> expires;   // seconds since 1970, UTC
    const Entry* find(std::string_view name) const;
};

// The list, or nullopt with why (English, for the message) when it is not one.
std::optional<List> parse(std::string_view text, std::string& why);

// A serial as decimal digits, 0 to kSerialMax; nullopt for anything else.
std::optional<std::int64_t> serialOf(std::string_view digits);

// "2027-01-31T00:00:00Z" as seconds since 1970; nullopt for anything else.
std::optional<std::int64_t> parseTime(std::string_view text);
std::string listTime(std::int64_t seconds);    // "2027-01-31T00:00:00Z", as the list has it
std::string formatTime(std::int64_t seconds);  // "2027-01-31 00:00:00 UTC", for messages

// Whether a list may be used at this time (seconds since 1970). A list without an expiry
// always may. One with an expiry is refused from then on, and when the clock stands before its
// signing time by more than kClockSlack, the clock cannot tell whether it is fresh.
enum class Freshness { Fresh, Expired, ClockBehind };
Freshness freshness(const List& list, std::int64_t now);

// Encodings around the cryptography; empty results mean the input was not what it claims.
std::string pemToDer(std::string_view pem);              // the first PEM block's bytes
std::string p256PointFromSpki(std::string_view spkiDer);  // X || Y of a P-256 public key
std::string spkiFromP256Point(std::string_view point);    // and back
std::string signatureToRaw(std::string_view signature);  // DER or r || s -> r || s
std::string rawToDer(std::string_view raw);               // r || s -> DER

// The list's name of a file at this path of the vendor's site, as it goes on the wire or
// percent-decoded ("/money/a b" -> "money/a%20b", "/money/W%e4rme.cld" -> "money/W%E4rme.cld").
std::string nameOf(std::string_view urlPath);

std::string hex(const Sha256Digest& digest);

// Hashes a file's bytes and judges them against an entry at the end. By default the bytes are
// hashed as they are added. A download hands over a reader of the file it writes instead: a
// thread of low priority then reads back and hashes what is written, a MiB at a time, on
// processor time the transfer leaves over, and add only counts; the verdict hashes what the
// thread has not reached, here, and judges the file as it stands. So the check never holds up
// the transfer, and what it judges is what the file holds.
// Destroying a Check that has not given its verdict (a failed or cancelled download) stops
// that thread without hashing what waits.
class Check {
  public:
    Check(const Crypto& crypto, const Entry& entry);
    ~Check();
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    // Before the first add: the file the added bytes are written to.
    void readBack(std::unique_ptr<FileReader> file);
    // The bytes, once written when there is a reader.
    void add(std::string_view bytes);
    // Empty when size and hash match; otherwise why not, in the language asked for. Throws
    // when the hashing or the reading failed, again on every call. With a reader, every byte
    // must be in the file by now.
    std::string verdict(bool english);

    static constexpr std::size_t kPiece = 1024 * 1024;  // what the thread reads at a time

  private:
    class Reader;

    Sha256Digest digest();

    const Entry& entry_;
    std::unique_ptr<Sha256> hash_;
    std::int64_t size_ = 0;  // bytes hashed (no reader) or added
    std::unique_ptr<Reader> reader_;
    std::optional<Sha256Digest> digest_;
    std::int64_t hashed_ = 0;  // with a reader: bytes of the file hashed
    std::exception_ptr failure_;  // of the hashing, without a reader
};

}  // namespace tolvane::release
