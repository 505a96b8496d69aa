/*
 * Implements the rules both HTTP clients share: readHeader folds header lines into an Answer,
 * classify sorts it into body, redirect or refused, and followRedirect turns a Location into the
 * next escaped address through resolveLocation and redirectAllowed. BodyCount follows one body
 * through begin, add for each piece and acceptResume after a dropped connection, checking every
 * resume against the first answer's validators. RateGuard adds up only time spent waiting and the
 * bytes counted in it, and stalled starts a fresh window each time the minimum was met.
 */
#include "remote/HttpRules.h"

#include <cctype>
#include <cstring>

namespace tolvane::http {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// At most 18 digits keeps the value below 10^18, so it cannot overflow; a longer number is refused
// rather than checked. out is untouched on failure.
bool parseNumber(std::string_view s, std::int64_t& out) {
    if (s.empty() || s.size() > 18) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// One or more decimal digits and nothing else, within 63 bits.
bool parseLength(std::string_view s, std::int64_t& out) {
    if (s.empty()) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        // Refuses exactly when v * 10 + digit would pass INT64_MAX: "9223372036854775807" passes,
        // while "9223372036854775808" fails at its last digit, where v is 922337203685477580 and
        // the bound is 922337203685477579.
        if (v > (INT64_MAX - (c - '0')) / 10) return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Every value of a Content-Length header, repeated or listed with commas, must be the same
// number; a client library that took the first or the last of differing values would frame
// the body differently from the server.
void readLength(Answer& a, std::string_view value) {
    // Once badLength is set, this and every later Content-Length line stop at once. "10, 10" gives
    // 10; "10, 12", a trailing comma, or a second header of 12 after one of 10 all give badLength
    // with contentLength -1.
    while (!a.badLength) {
        const auto comma = value.find(',');
        std::int64_t n = -1;
        if (!parseLength(trim(value.substr(0, comma)), n) ||
            (a.contentLength >= 0 && n != a.contentLength)) {
            a.badLength = true;
            a.contentLength = -1;
        } else {
            a.contentLength = n;
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

// Picks the largest unit that divides exactly: 2 << 30 gives "2048 MiB", 1024 gives "1 KiB", 1500
// gives "1500 bytes".
std::string mib(std::int64_t bytes) {
    if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    // Only the prefix's length is compared, so an empty prefix matches any text.
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string escapeUrl(std::string_view url) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
        // A zero byte is caught by the first test, before strchr, which would otherwise match the
        // string's terminator. A space becomes "%20", a byte 0xE9 "%E9".
        if (c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void readHeader(Answer& a, std::string_view line) {
    auto colon = line.find(':');
    // The status line and the blank line that ends the headers have no colon and are skipped here.
    if (colon == std::string_view::npos) return;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    auto is = [&](std::string_view wanted) {
        // The full name must match, ignoring case, so "Location-Hint" is not taken for "Location";
        // a repeated header other than Content-Length keeps its last value.
        return name.size() == wanted.size() && startsWithNoCase(name, wanted);
    };
    if (is("Location"))
        a.location = value;
    else if (is("Accept-Ranges"))
        a.acceptRanges = value.find("bytes") != std::string_view::npos;
    else if (is("ETag"))
        a.etag = value;
    else if (is("Last-Modified"))
        a.lastModified = value;
    else if (is("Content-Range"))
        a.contentRange = value;
    else if (is("Content-Length"))
        readLength(a, value);
    else if (is("Transfer-Encoding"))
        a.transferEncoding = true;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The length check comes before the status, so a 200 with two differing Content-Lengths is refused
// unless a Transfer-Encoding frames it.
Kind classify(const Answer& a, bool askedRange) {
    if (a.badLength && !a.transferEncoding) return Kind::Refused;
    if (a.status == 200) return Kind::Body;
    if (a.status == 206 && askedRange) return Kind::Body;
    if (isRedirect(a.status) && !a.location.empty()) return Kind::Redirect;
    return Kind::Refused;
}

std::string resolveLocation(const std::string& current, const std::string& location) {
    std::string_view loc = trim(location);
    if (loc.empty()) return {};
    auto scheme = current.find("://");
    if (scheme == std::string::npos) return {};
    // A scheme of its own: absolute.
    auto colon = loc.find(':');
    auto slash = loc.find('/');
    // A colon before any slash marks a scheme, so "a/b:c" stays relative.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash))
        return std::string(loc);
    if (loc.substr(0, 2) == "//") return current.substr(0, scheme + 1) + std::string(loc);
    const auto pathStart = current.find('/', scheme + 3);
    const std::string origin = current.substr(0, pathStart);
    if (loc.front() == '/') return origin + std::string(loc);
    std::string path = pathStart == std::string::npos ? "/" : current.substr(pathStart);
    // Query and fragment are cut before the last '/' is sought, so a slash inside them cannot move
    // the folder.
    path = path.substr(0, path.find_first_of("?#"));
    return origin + path.substr(0, path.rfind('/') + 1) + std::string(loc);
}

bool redirectAllowed(const std::string& target, bool& httpsOnly) {
    if (startsWithNoCase(target, "https://")) {
        httpsOnly = true;
        return true;
    }
    // Any scheme other than http and https is refused, and http is refused once httpsOnly has been
    // set.
    return startsWithNoCase(target, "http://") && !httpsOnly;
}

std::string followRedirect(const std::string& current, const Answer& answer, int& redirects,
                           bool& httpsOnly) {
    std::string target = resolveLocation(current, answer.location);
    // The count rises only for a Location that resolves; with kMaxRedirects 5 the sixth redirect
    // makes it 6 and ends the transfer.
    if (target.empty() || ++redirects > kMaxRedirects || !redirectAllowed(target, httpsOnly))
        return {};
    return escapeUrl(target);
}

bool endConfirmed(const Answer& answer, std::int64_t received) {
    if (answer.status != 416) return false;
    std::string_view range = trim(answer.contentRange);
    std::int64_t total = -1;
    return startsWithNoCase(range, "bytes */") && parseNumber(trim(range.substr(8)), total) &&
           total == received;
}

std::optional<ContentRange> parseContentRange(std::string_view text) {
    text = trim(text);
    if (!startsWithNoCase(text, "bytes ")) return std::nullopt;
    text.remove_prefix(6);
    auto dash = text.find('-');
    auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    ContentRange r;
    if (!parseNumber(trim(text.substr(0, dash)), r.first) ||
        !parseNumber(trim(text.substr(dash + 1, slash - dash - 1)), r.last) || r.last < r.first)
        return std::nullopt;
    std::string_view total = trim(text.substr(slash + 1));
    if (total != "*" && (!parseNumber(total, r.total) || r.last >= r.total)) return std::nullopt;
    return r;
}

namespace why {
std::string stalled(const Limits& limits) {
    // The window is written in whole seconds; the defaults read "less than 1 KiB in 30 s".
    return "the server sent less than " + mib(limits.minBytes) + " in " +
           std::to_string(limits.window.count() / 1000) + " s; the line is too slow or stalled";
}
std::string tooLarge(const Limits& limits) {
    return "the file is larger than the limit of " + mib(limits.bodyCap);
}
}  // namespace why

void BodyCount::begin(const Answer& a) {
    // Both are -1 for a body framed by Transfer-Encoding or without a length, so add then checks
    // only the cap.
    total_ = expectedEnd_ = a.bodyLength();
    etag_ = a.etag;
    // Both validators are kept even without Accept-Ranges, since acceptResume compares each
    // resume's ETag and Last-Modified against them.
    lastModified_ = a.lastModified;
    if (a.acceptRanges) {
        // If-Range needs a strong validator; a weak ETag will not do.
        if (!a.etag.empty() && !startsWithNoCase(a.etag, "W/"))
            validator_ = a.etag;
        else
            validator_ = a.lastModified;
    }
}

// received_ counts across all resumes and expectedEnd_ is an offset into the whole body, so one
// comparison serves the first answer and every resume. With 100 announced, the 101st byte fails.
bool BodyCount::add(std::int64_t n) {
    received_ += n;
    if (expectedEnd_ >= 0 && received_ > expectedEnd_) {
        failure_ = why::kOverrun;
        return false;
    }
    if (received_ > limits_.bodyCap) {
        failure_ = why::tooLarge(limits_);
        return false;
    }
    return true;
}

bool BodyCount::canResume() const {
    // An empty Last-Modified as the only validator leaves validator_ empty, and the body cannot
    // resume.
    return !validator_.empty() && resumes_ < kMaxResumes && (total_ < 0 || received_ < total_);
}

bool BodyCount::acceptResume(const Answer& a) {
    // A refused resume still uses one of the kMaxResumes, and failure_ is set before each check so
    // that a false return leaves the reason of the check that failed.
    ++resumes_;
    failure_ = why::kBadResume;
    if (a.status != 206) return false;
    failure_ = why::kChanged;
    // A server that ignored If-Range shows itself by validators other than the first answer's.
    if ((!etag_.empty() && a.etag != etag_) ||
        (!lastModified_.empty() && a.lastModified != lastModified_))
        return false;
    failure_ = why::kBadResume;
    auto range = parseContentRange(a.contentRange);
    if (!range || range->first != received_) return false;
    // With total 1000 and 400 received, only "bytes 400-999/1000" passes; with no total known, "*"
    // passes and a named total must be reached by the range.
    if (total_ >= 0 ? range->total != total_ || range->last != total_ - 1
                    : range->total >= 0 && range->last != range->total - 1)
        return false;
    // The answer's own length must match the range: 600 for 400-999.
    if (a.bodyLength() >= 0 && a.bodyLength() != range->last - range->first + 1) return false;
    // A total first learned from a resume is kept for later resumes and progress.
    if (total_ < 0) total_ = range->total;
    expectedEnd_ = range->last + 1;
    failure_.clear();
    return true;
}

void RateGuard::startWaiting(Clock::time_point now) {
    // A second start while already waiting keeps the earlier start.
    if (!since_) since_ = now;
}

void RateGuard::stopWaiting(Clock::time_point now) {
    if (since_) waited_ += now - *since_;
    since_.reset();
}

bool RateGuard::stalled(Clock::time_point now) {
    // Counts the wait still under way. With a 30 s window and 1024 bytes: after 30 s of waiting
    // with 500 bytes it is a stall, with 2000 bytes a new window begins.
    Clock::duration waited = waited_ + (since_ ? now - *since_ : Clock::duration{});
    if (waited < limits_.window) return false;
    if (bytes_ < limits_.minBytes) return true;
    // A new window begins.
    waited_ = {};
    // The open wait restarts at now, so time already counted into the old window is not counted
    // again.
    if (since_) since_ = now;
    bytes_ = 0;
    return false;
}

}  // namespace tolvane::http
