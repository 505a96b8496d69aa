#pragma once

// What both HTTP clients hold a server's answers to: which answer is a body, how a resume is
// checked, how far a body may run, how slow a line may be. Each client gathers the facts of
// an answer its own way and asks these rules what they mean.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#ifndef TOLVANE_HTTP_BODY_CAP
#define TOLVANE_HTTP_BODY_CAP (2LL << 30)
#endif
#ifndef TOLVANE_HTTP_MIN_RATE_BYTES
#define TOLVANE_HTTP_MIN_RATE_BYTES 1024
#endif
#ifndef TOLVANE_HTTP_MIN_RATE_SECONDS
#define TOLVANE_HTTP_MIN_RATE_SECONDS 30
#endif
#ifndef TOLVANE_HTTP_TEXT_SECONDS
#define TOLVANE_HTTP_TEXT_SECONDS 60
#endif

namespace tolvane::http {

inline constexpr int kMaxRedirects = 5;
// The whole of a small text exchange (the release list, its signature, the version file, the
// definitions list), besides the minimum rate: a trickle that passes the rate ends here.
inline constexpr std::int64_t kTextSeconds = TOLVANE_HTTP_TEXT_SECONDS;
inline constexpr int kMaxResumes = 3;
// The wait hook runs at least this often while a client waits on the network.
inline constexpr std::chrono::milliseconds kWaitSlice{50};

struct Limits {
    std::chrono::milliseconds connect{15000};
    // Less than minBytes in any stretch of `window` spent waiting for the body is a stall. The
    // headers of an answer must come within one window too.
    std::chrono::milliseconds window{TOLVANE_HTTP_MIN_RATE_SECONDS * 1000LL};
    std::int64_t minBytes = TOLVANE_HTTP_MIN_RATE_BYTES;
    // A body without an announced length stops here.
    std::int64_t bodyCap = TOLVANE_HTTP_BODY_CAP;
};

// The facts of one answer that the rules look at.
struct Answer {
    int status = 0;
    std::string location;
    bool acceptRanges = false;
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    std::int64_t contentLength = -1;  // -1: not announced
    // A Content-Length that is not plain digits, overflows, or differs from another one: no
    // length can be trusted, and neither can the answer.
    bool badLength = false;
    // Any Transfer-Encoding: the body is framed by it, and a Content-Length means nothing.
    bool transferEncoding = false;

    // The length the body is framed by; -1 when there is none to count against.
    std::int64_t bodyLength() const { return transferEncoding ? -1 : contentLength; }
};

// Reads one header line into the answer; lines of no interest are ignored.
void readHeader(Answer& answer, std::string_view line);

bool isRedirect(int status);

enum class Kind { Body, Redirect, Refused };
// Only a 200 is a body, and a 206 only when we asked for a range; a redirect needs a Location.
// Everything else (1xx, 204, 304, other 2xx and 3xx, 4xx, 5xx) is refused, and so is any
// answer whose length cannot be trusted (unless a Transfer-Encoding frames it).
Kind classify(const Answer& answer, bool askedRange);

// The absolute address a Location names, seen from `current`; empty when it names none.
std::string resolveLocation(const std::string& current, const std::string& location);

// Whether a redirect to `target` may be followed. Once on https a transfer stays there: the
// first https address sets httpsOnly.
bool redirectAllowed(const std::string& target, bool& httpsOnly);

// Where a redirect answer leads: the escaped absolute address to ask next, or empty when it
// must not be followed (no usable Location, more than kMaxRedirects, or a step the rule above
// forbids). `redirects` counts the redirects of the transfer so far.
std::string followRedirect(const std::string& current, const Answer& answer, int& redirects,
                           bool& httpsOnly);

struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = -1;  // -1: "*"
};
// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"), first <= last < total.
std::optional<ContentRange> parseContentRange(std::string_view text);

// A 416 to "Range: bytes=received-" whose Content-Range ("bytes */N") says the body has
// exactly `received` bytes: what came was all there is.
bool endConfirmed(const Answer& answer, std::int64_t received);

bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Bytes that cannot stand in a URL as they are (spaces, controls, 8-bit bytes, a few
// punctuation marks) become %XX; everything else, '%' included, passes unchanged.
std::string escapeUrl(std::string_view url);

// The handles a client gives out: sessions, and URL handles each opened through a session
// (whose `session` member names it). Numbers start at 1 and are never reused, so a handle
// closed long ago never names a newer transfer; 0 is never a handle.
template <class SessionPtr, class TransferPtr>
class HandleTable {
public:
    using Transfer = typename TransferPtr::element_type;

    ~HandleTable() { clear(); }

    // 0 when the numbers have run out.
    std::uint32_t addSession(SessionPtr session) {
        const std::uint32_t handle = next();
        if (handle != 0) sessions_[handle] = std::move(session);
        return handle;
    }
    std::uint32_t addTransfer(TransferPtr transfer) {
        const std::uint32_t handle = next();
        if (handle != 0) transfers_[handle] = std::move(transfer);
        return handle;
    }
    // Null when the handle is no open session.
    const SessionPtr* session(std::uint32_t handle) const {
        auto it = sessions_.find(handle);
        return it == sessions_.end() ? nullptr : &it->second;
    }
    // Null when the handle is no open URL handle.
    Transfer* transfer(std::uint32_t handle) const {
        auto it = transfers_.find(handle);
        return it == transfers_.end() ? nullptr : it->second.get();
    }
    // Closes a URL handle, or a session together with every URL handle opened through it.
    // False when the handle is neither.
    bool close(std::uint32_t handle) {
        if (transfers_.erase(handle)) return true;
        auto s = sessions_.find(handle);
        if (s == sessions_.end()) return false;
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (it->second->session == handle)
                it = transfers_.erase(it);
            else
                ++it;
        }
        sessions_.erase(s);
        return true;
    }
    // Transfers go before the sessions they run in.
    void clear() {
        transfers_.clear();
        sessions_.clear();
    }

private:
    std::uint32_t next() { return last_ == UINT32_MAX ? 0 : ++last_; }

    std::uint32_t last_ = 0;
    std::map<std::uint32_t, SessionPtr> sessions_;
    std::map<std::uint32_t, TransferPtr> transfers_;
};

// Why a read failed, in words for the user.
namespace why {
inline constexpr char kInterrupted[] =
    "the connection was interrupted before the whole file arrived";
inline constexpr char kChanged[] =
    "the file changed on the server while it was being downloaded; please try again";
inline constexpr char kOverrun[] = "the server sent more than the length it announced";
inline constexpr char kCancelled[] = "the download was cancelled";
inline constexpr char kBadLength[] =
    "the server's answer gives a Content-Length that is not one plain number, or two that differ";
inline constexpr char kBadResume[] =
    "the server's answer to the resumed download did not continue the file";
std::string stalled(const Limits& limits);
std::string tooLarge(const Limits& limits);
}  // namespace why

// One body as it arrives, across the resumes of a dropped connection: counts what arrived
// against what was announced, and checks that each resume continues the very same version.
class BodyCount {
public:
    explicit BodyCount(const Limits& limits) : limits_(limits) {}

    // The first answer (a 200). Notes its length and its validator.
    void begin(const Answer& answer);
    // Counts n more bytes; false (and failure() says why) when they run past the announced
    // length or the cap.
    bool add(std::int64_t n);
    // The answer ended cleanly: true when everything announced arrived.
    bool whole() const { return expectedEnd_ < 0 || received_ == expectedEnd_; }

    bool canResume() const;
    std::int64_t received() const { return received_; }
    // The whole body's announced length; -1 when none was announced.
    std::int64_t total() const { return total_; }
    const std::string& validator() const { return validator_; }
    // The answer to "Range: bytes=received()-" with If-Range: true when it is the rest of the
    // same body; else failure() says why and the transfer must fail.
    bool acceptResume(const Answer& answer);

    const std::string& failure() const { return failure_; }

private:
    Limits limits_;
    std::int64_t received_ = 0;
    std::int64_t total_ = -1;        // the whole body's announced length
    std::int64_t expectedEnd_ = -1;  // where the answer under way should end
    std::string validator_;          // for If-Range; empty when the server cannot resume
    std::string etag_;
    std::string lastModified_;
    int resumes_ = 0;
    std::string failure_;
};

// The minimum rate, measured only while the client waits for the body: a caller that reads
// slowly is no stall.
class RateGuard {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateGuard(const Limits& limits) : limits_(limits) {}
    // A wait begins or ends; time between waits does not count.
    void startWaiting(Clock::time_point now);
    void stopWaiting(Clock::time_point now);
    void add(std::int64_t n) { bytes_ += n; }
    // True when a whole window spent waiting brought less than the minimum.
    bool stalled(Clock::time_point now);

private:
    Limits limits_;
    Clock::duration waited_{};
    std::optional<Clock::time_point> since_;
    std::int64_t bytes_ = 0;
};

}  // namespace tolvane::http
