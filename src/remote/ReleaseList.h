#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/Crypto.h"

// The vendor's signed release list: every file the program fetches, with its size and SHA-256,
// and a serial number that only grows. Text, UTF-8, lines ending in LF (a CR before it is
// taken off):
//
//   tolvane-release 1
//   serial 7
//   file 20326 3f1c...64 hex digits...9a money/Zins.CLS
//
// A file's name is the path of its URL on the vendor's site without the leading slash, as the
// program writes it (not percent-encoded); it runs to the end of the line. Beside the list lies
// its detached signature: ECDSA P-256 with SHA-256, DER as `openssl dgst -sign` writes it, or
// the 64 bytes r || s.
namespace tolvane::release {

inline constexpr char kListPath[] = "/money/release.txt";
inline constexpr char kSignaturePath[] = "/money/release.txt.sig";

struct Entry {
    std::string name;
    std::int64_t size = 0;
    Sha256Digest sha256{};
};

struct List {
    std::uint64_t serial = 0;
    std::vector<Entry> entries;
    const Entry* find(std::string_view name) const;
};

// The list, or nullopt with why (English, for the message) when it is not one.
std::optional<List> parse(std::string_view text, std::string& why);

// Encodings around the cryptography; empty results mean the input was not what it claims.
std::string pemToDer(std::string_view pem);              // the first PEM block's bytes
std::string p256PointFromSpki(std::string_view spkiDer);  // X || Y of a P-256 public key
std::string spkiFromP256Point(std::string_view point);    // and back
std::string signatureToRaw(std::string_view signature);  // DER or r || s -> r || s
std::string rawToDer(std::string_view raw);               // r || s -> DER

// The list's name of a file at this path of the vendor's site ("/money/a b" -> "money/a b").
std::string nameOf(std::string_view urlPath);

std::string hex(const Sha256Digest& digest);

// Hashes bytes as they pass and judges them against an entry at the end. A large file is
// hashed on a thread of its own while the caller goes on reading and writing: add copies into
// a few fixed blocks of a MiB and wakes the thread once a block is full, a thousand times a GiB
// rather than at every piece; it waits only when all of them are still being hashed.
// Destroying a Check that has not given its verdict (a failed or cancelled download) stops
// that thread without hashing what waits.
class Check {
  public:
    Check(const Crypto& crypto, const Entry& entry);
    ~Check();
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    void add(std::string_view bytes);
    // Empty when size and hash match; otherwise why not, in the language asked for. Throws
    // when the hashing itself failed, again on every call.
    std::string verdict(bool english);

    static constexpr std::size_t kBlock = 1024 * 1024;
    static constexpr std::size_t kBlocks = 3;

  private:
    class Worker;

    void handOver();
    Sha256Digest digest();

    const Entry& entry_;
    std::unique_ptr<Sha256> hash_;
    std::int64_t size_ = 0;
    std::string block_;  // gathered bytes not yet handed over; hashed here when no thread runs
    std::unique_ptr<Worker> worker_;
    std::string* current_ = nullptr;  // the worker's block being filled
    bool threadless_ = false;         // the system gave no thread: hashed on the caller's
    std::optional<Sha256Digest> digest_;
};

}  // namespace tolvane::release
