#include "remote/ReleaseList.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "start/Text.h"

namespace tolvane::release {
namespace {

constexpr std::string_view kMagic = "tolvane-release 1";

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <typename T>
std::optional<T> decimal(std::string_view s) {
    if (!allDigits(s)) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Sha256Digest> digestOf(std::string_view s) {
    if (s.size() != 64) return std::nullopt;
    Sha256Digest d{};
    for (std::size_t i = 0; i < 32; ++i) {
        int hi = hexValue(s[2 * i]), lo = hexValue(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        d[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return d;
}

// Field up to the next space; the rest after it.
std::string_view field(std::string_view& rest) {
    auto p = rest.find(' ');
    std::string_view f = rest.substr(0, p);
    rest = p == std::string_view::npos ? std::string_view{} : rest.substr(p + 1);
    return f;
}

bool plainName(std::string_view name) {
    if (name.empty()) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// One INTEGER of a DER signature as 32 big-endian bytes, or empty.
std::string derInteger(std::string_view& in) {
    if (in.size() < 2 || in[0] != 0x02) return {};
    auto len = static_cast<unsigned char>(in[1]);
    if (len == 0 || len > 33 || in.size() < 2u + len) return {};
    std::string_view v = in.substr(2, len);
    in.remove_prefix(2u + len);
    if (static_cast<unsigned char>(v[0]) & 0x80) return {};  // negative
    if (v.size() > 1 && v[0] == 0 && !(static_cast<unsigned char>(v[1]) & 0x80)) return {};
    while (!v.empty() && v[0] == 0) v.remove_prefix(1);
    if (v.size() > 32) return {};
    return std::string(32 - v.size(), '\0') + std::string(v);
}

std::string derIntegerOf(std::string_view half) {
    while (half.size() > 1 && half[0] == 0) half.remove_prefix(1);
    std::string body(half);
    if (static_cast<unsigned char>(body[0]) & 0x80) body.insert(body.begin(), '\0');
    return std::string{0x02, static_cast<char>(body.size())} + body;
}

std::string base64Decode(std::string_view s) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    bool padded = false;
    for (char c : s) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') { padded = true; continue; }
        else if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        else return {};
        if (padded) return {};
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

const Entry* List::find(std::string_view name) const {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

std::optional<List> parse(std::string_view text, std::string& why) {
    List list;
    bool serialSeen = false;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        auto p = text.find('\n');
        if (p == std::string_view::npos) {
            why = "the list does not end with a line end";
            return std::nullopt;
        }
        std::string_view line = text.substr(0, p);
        text.remove_prefix(p + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++lineNo;
        const std::string at = "line " + std::to_string(lineNo) + ": ";
        if (lineNo == 1) {
            if (line != kMagic) {
                why = "the list does not begin with \"" + std::string(kMagic) + "\"";
                return std::nullopt;
            }
            continue;
        }
        std::string_view rest = line;
        std::string_view key = field(rest);
        if (key == "serial" && !serialSeen) {
            auto serial = decimal<std::uint64_t>(rest);
            if (!serial) {
                why = at + "the serial is not a decimal number";
                return std::nullopt;
            }
            list.serial = *serial;
            serialSeen = true;
        } else if (key == "file" && serialSeen) {
            auto size = decimal<std::int64_t>(field(rest));
            auto digest = digestOf(field(rest));
            if (!size || !digest || !plainName(rest)) {
                why = at + "a file needs a size, a SHA-256 in hex and a name";
                return std::nullopt;
            }
            if (list.find(rest)) {
                why = at + "the file " + std::string(rest) + " is listed twice";
                return std::nullopt;
            }
            list.entries.push_back({std::string(rest), *size, *digest});
        } else {
            why = at + "expected " + (serialSeen ? "a file" : "the serial");
            return std::nullopt;
        }
    }
    if (!serialSeen) {
        why = "the list has no serial";
        return std::nullopt;
    }
    return list;
}

std::string pemToDer(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN ", end = "-----END ";
    auto b = pem.find(begin);
    if (b == std::string_view::npos) return {};
    auto bodyStart = pem.find('\n', b);
    auto e = pem.find(end, b);
    if (bodyStart == std::string_view::npos || e == std::string_view::npos || e < bodyStart)
        return {};
    return base64Decode(pem.substr(bodyStart + 1, e - bodyStart - 1));
}

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 04 X Y } }
constexpr unsigned char kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

std::string spkiFromP256Point(std::string_view point) {
    if (point.size() != 64) return {};
    return std::string(reinterpret_cast<const char*>(kPrefix), sizeof kPrefix) + std::string(point);
}

std::string p256PointFromSpki(std::string_view spki) {
    constexpr std::size_t n = sizeof kPrefix;
    if (spki.size() != n + 64) return {};
    if (!std::equal(kPrefix, kPrefix + n, spki.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        return {};
    return std::string(spki.substr(n));
}

std::string signatureToRaw(std::string_view sig) {
    if (sig.size() >= 8 && sig[0] == 0x30 && static_cast<unsigned char>(sig[1]) == sig.size() - 2) {
        std::string_view in = sig.substr(2);
        std::string r = derInteger(in);
        std::string s = derInteger(in);
        if (!r.empty() && !s.empty() && in.empty()) return r + s;
    }
    if (sig.size() == 64) return std::string(sig);
    return {};
}

std::string rawToDer(std::string_view raw) {
    if (raw.size() != 64) return {};
    std::string body = derIntegerOf(raw.substr(0, 32)) + derIntegerOf(raw.substr(32));
    return std::string{0x30, static_cast<char>(body.size())} + body;
}

std::string nameOf(std::string_view urlPath) {
    while (!urlPath.empty() && urlPath.front() == '/') urlPath.remove_prefix(1);
    return std::string(urlPath);
}

std::string hex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The hashing thread: a ring of kBlocks blocks, filled in turn by the caller and hashed in
// the same order here.
class Check::Worker {
  public:
    explicit Worker(Sha256& hash) : hash_(hash) {
        for (auto& block : blocks_) block.reserve(kBlock);
        thread_ = std::thread([this] { run(); });
    }

    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        thread_.join();
    }

    // The block the caller fills next; waits while every block is still being hashed.
    std::string& next() {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return filled_ - hashed_ < kBlocks; });
        std::string& block = blocks_[filled_ % kBlocks];
        block.clear();
        return block;
    }

    void submit() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++filled_;
        }
        work_.notify_one();
    }

    // Waits until every submitted block is hashed; rethrows the hashing's failure.
    void drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return hashed_ == filled_ || failure_; });
        if (failure_) std::rethrow_exception(failure_);
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stop_ || filled_ > hashed_; });
            if (stop_) return;
            const std::string& block = blocks_[hashed_ % kBlocks];
            lock.unlock();
            try {
                if (!failure_) hash_.update(block);
            } catch (...) {
                lock.lock();
                failure_ = std::current_exception();
                lock.unlock();
            }
            lock.lock();
            ++hashed_;
            room_.notify_all();
        }
    }

    Sha256& hash_;
    std::mutex mutex_;
    std::condition_variable work_;  // for this thread: a block is in, or stop
    std::condition_variable room_;  // for the caller: a block is free
    std::array<std::string, kBlocks> blocks_;
    std::uint64_t filled_ = 0;
    std::uint64_t hashed_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

Check::Check(const Crypto& crypto, const Entry& entry) : entry_(entry), hash_(crypto.sha256()) {
    block_.reserve(kBlock);
}

Check::~Check() = default;

void Check::add(std::string_view bytes) {
    size_ += static_cast<std::int64_t>(bytes.size());
    while (!bytes.empty()) {
        std::string& block = worker_ ? *current_ : block_;
        const std::size_t n = std::min(bytes.size(), kBlock - block.size());
        block.append(bytes.data(), n);
        bytes.remove_prefix(n);
        if (block.size() == kBlock) handOver();
    }
}

void Check::handOver() {
    if (!worker_) {
        try {
            if (!threadless_) worker_ = std::make_unique<Worker>(*hash_);
        } catch (const std::system_error&) {
            threadless_ = true;
        }
        if (threadless_) {
            // No thread to be had: the hash is made here, as the bytes come.
            hash_->update(block_);
            block_.clear();
            return;
        }
        current_ = &worker_->next();
        current_->swap(block_);
    }
    worker_->submit();
    current_ = &worker_->next();
}

Sha256Digest Check::digest() {
    if (!digest_) {
        if (worker_) {
            if (current_ && !current_->empty()) worker_->submit();
            current_ = nullptr;
            worker_->drain();
        } else if (!block_.empty()) {
            hash_->update(block_);
            block_.clear();
        }
        digest_ = hash_->finish();
    }
    return *digest_;
}

std::string Check::verdict(bool english) {
    if (size_ != entry_.size) {
        const std::string got = std::to_string(size_), want = std::to_string(entry_.size);
        return english ? "the file has " + got + " bytes, the vendor's signed release list names " +
                             want
                       : "die Datei hat " + got + " Bytes, die signierte Liste des Herstellers nennt " +
                             want;
    }
    if (digest() != entry_.sha256)
        return english ? "the file's SHA-256 differs from the vendor's signed release list"
                       : "die SHA-256-Prüfsumme der Datei weicht von der signierten Liste des "
                         "Herstellers ab";
    return {};
}

}  // namespace tolvane::release
