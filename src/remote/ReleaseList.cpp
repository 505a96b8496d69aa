/*
 * Reads and checks the vendor's release list and the encodings around its signature. parse walks
 * the text line by line with field and the decimal, digest and time helpers, enforcing the order
 * magic line, serial, optional times, then files; nameOf gives the list's names and the program's
 * look-ups one spelling. The DER, PEM and SPKI helpers convert between the forms a signature and
 * key arrive in and the 64-byte forms the verifier takes. Check hashes a file's bytes either as
 * they are added or through a Reader thread reading back the written file, and verdict compares
 * size and digest with the entry.
 */
#include "remote/ReleaseList.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "start/Services.h"
#include "start/Text.h"

namespace tolvane::release {
namespace {

// Must be the whole first line once a trailing CR is removed.
constexpr std::string_view kMagic = "tolvane-release 1";

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <typename T>
std::optional<T> decimal(std::string_view s) {
    // Only plain digits reach from_chars, so signs, spaces and empty text fail; from_chars then
    // reports values too large for T as an error.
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

// Exactly 64 hex digits of either case; byte i comes from digits 2i and 2i+1, high nibble first,
// so "3f" gives 0x3f.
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

// m must be 1 to 12; parseTime checks that before calling.
int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // Shifts the year to begin in March, so a leap day falls at the end of the counted year.
    y -= m <= 2;
    // Floor division for negative years, giving 400-year eras of 146097 days each.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day within the March-based year, with 153 days per five months.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Example: 1970-01-01 gives era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468
    // = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil: the same offset and eras, then year, day of year and month counted
// from March; months 11 and 12 of that count are January and February of the next year, hence the
// +1 to y.
void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Field up to the next space; the rest after it.
std::string_view field(std::string_view& rest) {
    // Without another space the whole of rest is the field and rest becomes empty; two spaces in a
    // row give an empty field.
    auto p = rest.find(' ');
    std::string_view f = rest.substr(0, p);
    rest = p == std::string_view::npos ? std::string_view{} : rest.substr(p + 1);
    return f;
}

bool plainName(std::string_view name) {
    if (name.empty()) return false;
    // Bytes below 0x20 and DEL fail, so a name cannot hold CR or a tab; spaces and bytes from 0x80
    // pass here and are judged by the nameOf spelling test in parse.
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// One INTEGER of a DER signature as 32 big-endian bytes, or empty.
std::string derInteger(std::string_view& in) {
    // Takes one tag-0x02 value with a one-byte length up to 33 and consumes it from in before
    // judging it; negative values and needless leading zeros are refused, the rest left-padded to
    // 32 bytes. Example: 33 bytes starting 00 then a byte with its top bit set lose the zero and
    // come out as 32.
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
    // Whitespace is skipped; any other foreign byte, or data after '=', gives empty. Each 6-bit
    // value joins acc and a byte is taken whenever eight bits wait; acc wraps, but only its low
    // bits are read. Example: "TWE=" gives 18 bits, two bytes, two bits dropped.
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
    // Exact byte comparison in list order; parse refuses duplicate names, so a match is the only
    // one.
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
        // Every line, the last included, must end in LF.
        if (p == std::string_view::npos) {
            why = "the list does not end with a line end";
            return std::nullopt;
        }
        std::string_view line = text.substr(0, p);
        text.remove_prefix(p + 1);
        // A CR before the LF is dropped, so CRLF lists parse the same.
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
        // The times stand between the serial and the files, each once.
        const bool beforeFiles = serialSeen && list.entries.empty();
        // A second serial line does not match here and ends in the error branch.
        if (key == "serial" && !serialSeen) {
            auto serial = serialOf(rest);
            // serialOf accepts 0, but a list needs at least 1, since a stored 0 stands for no list
            // seen.
            if (!serial || *serial < 1) {
                why =
                    at + "the serial is not a whole number from 1 to " + std::to_string(kSerialMax);
                return std::nullopt;
            }
            list.serial = *serial;
            serialSeen = true;
        } else if ((key == "signed" || key == "expires") && beforeFiles) {
            auto& time = key == "signed" ? list.signedAt : list.expires;
            auto value = parseTime(rest);
            // A second line with the same key fails because time is already set.
            if (time || !value) {
                why = at + "expected one time of the form 2027-01-31T00:00:00Z";
                return std::nullopt;
            }
            time = value;
            // Checked once the second of the two arrives; expires equal to signed fails too.
            if (list.signedAt && list.expires && *list.expires <= *list.signedAt) {
                why = at + "the list expires before it was signed";
                return std::nullopt;
            }
        } else if (key == "file" && serialSeen) {
            // Size and digest are the next two fields; everything after them, spaces included, is
            // the name.
            auto size = decimal<std::int64_t>(field(rest));
            auto digest = digestOf(field(rest));
            if (!size || !digest || !plainName(rest)) {
                why = at + "a file needs a size, a SHA-256 in hex and a name";
                return std::nullopt;
            }
            // One spelling per name, so that the program's look-up meets it.
            if (nameOf(rest) != rest) {
                why = at + "the name " + std::string(rest) +
                      " is not written as the program asks for it (" + nameOf(rest) + ")";
                return std::nullopt;
            }
            if (list.find(rest)) {
                why = at + "the file " + std::string(rest) + " is listed twice";
                return std::nullopt;
            }
            list.entries.push_back({std::string(rest), *size, *digest});
        } else {
            // Unknown keys, misplaced lines and empty lines all end here, naming what was expected
            // at this point.
            why = at + "expected " + (serialSeen ? "a file" : "the serial");
            return std::nullopt;
        }
    }
    // A list with only the magic line is refused here.
    if (!serialSeen) {
        why = "the list has no serial";
        return std::nullopt;
    }
    return list;
}

std::optional<std::int64_t> serialOf(std::string_view digits) {
    return decimal<std::int64_t>(digits);
}

std::optional<std::int64_t> parseTime(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' || t[19] != 'Z')
        return std::nullopt;
    auto number = [&](std::size_t at, std::size_t n) { return decimal<int>(t.substr(at, n)); };
    auto y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    auto h = number(11, 2), mi = number(14, 2), s = number(17, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    // Years before 1970, impossible dates such as 2027-02-29, and a 60th second are refused.
    if (*y < 1970 || *mo < 1 || *mo > 12 || *d < 1 || *d > daysInMonth(*y, *mo) || *h > 23 ||
        *mi > 59 || *s > 59)
        return std::nullopt;
    // Example: 1970-01-02T00:00:01Z gives 1 * 86400 + 1 = 86401.
    return daysFromCivil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *s;
}

std::string listTime(std::int64_t seconds) {
    // Division truncates toward zero, so a negative time moves to the day before with a
    // non-negative rest: -1 gives day -1 and rest 86399, 1969-12-31T23:59:59Z.
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return out;
}

std::string formatTime(std::int64_t seconds) {
    std::string t = listTime(seconds);
    // Cuts listTime's output at 'T' and 'Z': characters 0 to 9 are the date, 11 to 18 the time.
    return t.substr(0, 10) + " " + t.substr(11, 8) + " UTC";
}

Freshness freshness(const List& list, std::int64_t now) {
    // The clock test applies only to lists with an expiry and a signing time. Example: signed at
    // T, now T - 86401 is ClockBehind, T - 86400 is not; now equal to expires is Expired.
    if (!list.expires) return Freshness::Fresh;
    if (list.signedAt && now < *list.signedAt - kClockSlack) return Freshness::ClockBehind;
    return now >= *list.expires ? Freshness::Expired : Freshness::Fresh;
}

std::string pemToDer(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN ", end = "-----END ";
    // Takes the base64 from the line after the first BEGIN marker up to the END marker after it;
    // the label is not checked, and base64Decode skips the line breaks.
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
    // Anything but 64 bytes gives empty.
    if (point.size() != 64) return {};
    return std::string(reinterpret_cast<const char*>(kPrefix), sizeof kPrefix) + std::string(point);
}

std::string p256PointFromSpki(std::string_view spki) {
    constexpr std::size_t n = sizeof kPrefix;
    // Only the exact prefix bytes followed by 64 bytes pass; any other key encoding gives empty.
    if (spki.size() != n + 64) return {};
    if (!std::equal(kPrefix, kPrefix + n, spki.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        return {};
    return std::string(spki.substr(n));
}

std::string signatureToRaw(std::string_view sig) {
    // DER is tried first: a SEQUENCE whose one-byte length covers the rest, holding two INTEGERs
    // and nothing after (at least 8 bytes). Input failing that but exactly 64 bytes long is taken
    // as r || s.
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
    // Inverse of signatureToRaw for 64 bytes; the body is at most 2 * 35 = 70 bytes, so the
    // one-byte length form fits.
    std::string body = derIntegerOf(raw.substr(0, 32)) + derIntegerOf(raw.substr(32));
    return std::string{0x30, static_cast<char>(body.size())} + body;
}

std::string nameOf(std::string_view urlPath) {
    std::string bytes;
    for (std::size_t i = 0; i < urlPath.size(); ++i) {
        // %XX is decoded only when two hex digits follow; a lone or malformed % stays as it is.
        // Example: "/money/W%e4rme.cld" yields the byte 0xE4, encoded back in the second pass.
        const int hi = urlPath[i] == '%' && i + 2 < urlPath.size() ? hexValue(urlPath[i + 1]) : -1;
        const int lo = hi >= 0 ? hexValue(urlPath[i + 2]) : -1;
        if (lo >= 0) {
            bytes += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            bytes += urlPath[i];
        }
    }
    // Each segment as the program encodes a name; the slashes between them stay.
    std::string name;
    // Leading slashes are dropped; a trailing slash or two in a row are kept, with an empty
    // segment between.
    for (std::size_t start = bytes.find_first_not_of('/'); start != std::string::npos;) {
        const std::size_t slash = bytes.find('/', start);
        name += text::percentEncode(std::string_view(bytes).substr(start, slash - start));
        if (slash == std::string::npos) break;
        name += '/';
        start = slash + 1;
    }
    return name;
}

std::string hex(const Sha256Digest& digest) {
    // Two lowercase digits per byte, high nibble first.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The thread that follows the writing: it reads a piece back once a whole piece more is
// written (woken about a thousand times a GiB), hashes it in slices and stops between two
// slices when asked, so that the caller can go on from exactly where it stopped.
class Check::Reader {
  public:
    Reader(Sha256& hash, std::unique_ptr<FileReader> file)
        : hash_(hash), file_(std::move(file)), piece_(kPiece, '\0') {
        // If no thread can be started, thread_ is not joinable and finish hashes the whole file
        // from at_ 0.
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the verdict reads the whole file.
        }
    }

    ~Reader() { stop(); }

    // Records how much the download has written and wakes the thread only once a whole piece lies
    // past where it last stopped: after reading to 3 MiB it wakes at 4 MiB.
    void written(std::int64_t total) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            written_ = total;
            wake = total >= wakeAt_;
        }
        if (wake) more_.notify_one();
    }

    // Stops the thread and hashes the rest of the file here, to its end; the bytes hashed in
    // all. The file is let go of once read.
    std::int64_t finish() {
        // Once stop has joined the thread, at_, failure_ and file_ belong to this thread, and
        // reading resumes exactly at at_.
        stop();
        if (!failure_ && file_) {
            try {
                // A read of zero bytes is taken as the end of the file.
                while (const std::size_t n = file_->readAt(at_, piece_.data(), piece_.size())) {
                    hash_.update(std::string_view(piece_.data(), n));
                    at_ += static_cast<std::int64_t>(n);
                }
                file_.reset();
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        // A failure of the thread or of this reading is thrown on this and every later call, since
        // digest caches nothing when it throws.
        if (failure_) std::rethrow_exception(failure_);
        return at_;
    }

  private:
    static constexpr std::size_t kSlice = 128 * 1024;

    // stopping_ is set under the mutex so the wait's predicate cannot miss it between its test and
    // its sleep; the join makes the thread's writes visible here.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        more_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    void run() {
        try {
            file_->giveWay();
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                // Sleeps until stopped or until written_ reaches wakeAt_.
                more_.wait(lock, [&] { return stopping_.load() || written_ >= wakeAt_; });
                if (stopping_) return;
                // Snapshot taken under the lock; the reading below runs unlocked, so written can
                // keep updating.
                const std::int64_t upto = written_;
                // What the file does not hold yet (a write still buffered) waits for the
                // next piece.
                wakeAt_ = upto + static_cast<std::int64_t>(kPiece);
                lock.unlock();
                // stopping_ is atomic and checked between reads and between slices, so a stop
                // waits at most for one slice, and at_ counts exactly what was hashed.
                while (at_ < upto && !stopping_) {
                    const std::size_t n = file_->readAt(
                        at_, piece_.data(),
                        static_cast<std::size_t>(std::min<std::int64_t>(upto - at_, kPiece)));
                    // A file shorter than reported (a write still buffered) ends this round; the
                    // rest is read after the next wake or in finish.
                    if (n == 0) break;
                    for (std::size_t done = 0; done < n && !stopping_; done += kSlice) {
                        const std::size_t slice = std::min(kSlice, n - done);
                        hash_.update(std::string_view(piece_.data() + done, slice));
                        at_ += static_cast<std::int64_t>(slice);
                    }
                }
                lock.lock();
            }
        } catch (...) {
            // Kept for finish to rethrow; the thread then ends.
            failure_ = std::current_exception();
        }
    }

    Sha256& hash_;
    std::unique_ptr<FileReader> file_;
    std::string piece_;
    std::int64_t at_ = 0;  // bytes of the file hashed; the thread's until it is joined
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::int64_t written_ = 0;
    // The first wake comes once one piece is written.
    std::int64_t wakeAt_ = static_cast<std::int64_t>(kPiece);
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// entry_ is a reference, so the entry must outlive the Check.
Check::Check(const Crypto& crypto, const Entry& entry) : entry_(entry), hash_(crypto.sha256()) {}

Check::~Check() = default;

void Check::readBack(std::unique_ptr<FileReader> file) {
    // Ignored for null, once bytes were added, or when a reader exists; add then hashes in memory.
    if (file && size_ == 0 && !reader_) reader_ = std::make_unique<Reader>(*hash_, std::move(file));
}

void Check::add(std::string_view bytes) {
    // size_ counts every byte added; with a reader only that total is passed on, and the bytes
    // themselves go unused.
    size_ += static_cast<std::int64_t>(bytes.size());
    if (reader_) return reader_->written(size_);
    // After a hashing failure further bytes are only counted.
    if (failure_) return;
    try {
        hash_->update(bytes);
    } catch (...) {
        failure_ = std::current_exception();  // the verdict's, not the caller's
    }
}

Sha256Digest Check::digest() {
    // Computed once and cached, so the Sha256 is finished only the first time; a stored failure is
    // rethrown before any finishing.
    if (!digest_) {
        if (failure_) std::rethrow_exception(failure_);
        if (reader_) hashed_ = reader_->finish();
        digest_ = hash_->finish();
    }
    return *digest_;
}

std::string Check::verdict(bool english) {
    const Sha256Digest sum = digest();
    // With a reader, the size judged is what was read from the file, not what was added.
    const std::int64_t size = reader_ ? hashed_ : size_;
    // Size is judged first: with 20326 listed and 20000 hashed, the size message is returned and
    // the digest is not compared.
    if (size != entry_.size) {
        const std::string got = std::to_string(size), want = std::to_string(entry_.size);
        return english ? "the file has " + got + " bytes, the vendor's signed release list names " +
                             want
                       : "die Datei hat " + got + " Bytes, die signierte Liste des Herstellers nennt " +
                             want;
    }
    if (sum != entry_.sha256)
        return english ? "the file's SHA-256 differs from the vendor's signed release list"
                       : "die SHA-256-Prüfsumme der Datei weicht von der signierten Liste des "
                         "Herstellers ab";
    return {};
}

}  // namespace tolvane::release
