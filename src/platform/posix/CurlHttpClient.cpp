#include "platform/posix/CurlHttpClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/posix/CurlLibrary.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

// A wait polls the socket in slices this long, so that the wait hook runs well within its
// 50 ms.
constexpr std::chrono::milliseconds kPollSlice{20};
// What a transfer takes from the network ahead of its reader, at most.
constexpr std::size_t kHoldBytes = 256 * 1024;
constexpr long kReceiveBytes = 64 * 1024;

}  // namespace

struct CurlHttpClient::Session {
    std::string agent;
};

struct CurlHttpClient::Transfer {
    Transfer(CurlHttpClient& client)
        : client(client), lib(*client.lib_), count(client.timeouts_), rate(client.timeouts_) {}

    CurlHttpClient& client;
    const CurlLibrary& lib;
    HINTERNET session = 0;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    bool attached = false;
    std::string url;  // of the request under way, after any redirects
    bool httpsOnly = false;
    bool askedRange = false;

    // The response of the request under way.
    http::Answer answer;
    bool headersDone = false;
    bool acceptingBody = false;
    // The body waits (paused) until the answer has passed its checks, so that none of it is
    // counted or delivered before.
    bool bodyChecked = false;

    // The body as it reaches the caller: up to kHoldBytes wait here, so that a caller taking
    // small pieces does not pause and resume the transfer for each of curl's deliveries.
    std::vector<char> buffer = std::vector<char>(kHoldBytes);
    std::size_t pos = 0;
    std::size_t len = 0;
    bool paused = false;
    bool done = false;
    CURLcode result = CURLE_OK;

    http::BodyCount count;
    http::RateGuard rate;
    bool failed = false;
    bool abandoned = false;  // the wait hook asked to give up
    std::string failure;     // why the body failed, when the rules said so
    Clock::time_point lastHook;
    curl_slist* headers = nullptr;
    std::string rangeText;

    ~Transfer() {
        if (easy && multi && attached) lib.curl_multi_remove_handle(multi, easy);
        if (easy) lib.curl_easy_cleanup(easy);
        if (multi) lib.curl_multi_cleanup(multi);
        if (headers) lib.curl_slist_free_all(headers);
    }

    void resetResponse() {
        answer = {};
        headersDone = false;
        acceptingBody = false;
        bodyChecked = false;
        pos = len = 0;
        paused = false;
        done = false;
        result = CURLE_OK;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        std::string_view line(data, bytes);
        if (http::startsWithNoCase(line, "HTTP/")) {
            // A new response block (an interim 1xx may come before the final one).
            t->answer = {};
            auto space = line.find(' ');
            if (space != std::string_view::npos && line.size() >= space + 4) {
                std::string_view code = line.substr(space + 1, 3);
                if (std::all_of(code.begin(), code.end(),
                                [](char c) { return c >= '0' && c <= '9'; }))
                    t->answer.status = std::stoi(std::string(code));
            }
            return bytes;
        }
        if (line == "\r\n" || line == "\n") {
            if (t->answer.status >= 200) {
                t->headersDone = true;
                t->acceptingBody = http::classify(t->answer, t->askedRange) == http::Kind::Body;
            }
            return bytes;
        }
        http::readHeader(t->answer, line);
        return bytes;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        if (!t->acceptingBody) return bytes;  // the body of a redirect or a refused answer
        if (!t->bodyChecked) {
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (bytes > t->buffer.size() - t->len && t->pos > 0) {
            std::memmove(t->buffer.data(), t->buffer.data() + t->pos, t->len - t->pos);
            t->len -= t->pos;
            t->pos = 0;
        }
        if (bytes > t->buffer.size() - t->len) {
            if (t->len > 0) {
                // Full: hold the transfer until the caller has taken what waits.
                t->paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            t->buffer.resize(bytes);  // one delivery larger than the whole hold
        }
        if (!t->count.add(static_cast<std::int64_t>(bytes))) {
            t->failure = t->count.failure();
            return 0;  // curl ends the transfer with a write error
        }
        t->rate.add(static_cast<std::int64_t>(bytes));
        std::memcpy(t->buffer.data() + t->len, data, bytes);
        t->len += bytes;
        return bytes;
    }

    // Runs the transfer for a moment: one perform, then, when nothing happened, a short wait
    // for the socket. False when the wait hook asked to give up.
    bool pump() {
        int running = 0;
        const bool hadHeaders = headersDone;
        if (lib.curl_multi_perform(multi, &running) != CURLM_OK) {
            done = true;
            result = CURLE_RECV_ERROR;
            return true;
        }
        int queued = 0;
        while (CURLMsg* msg = lib.curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                done = true;
                result = msg->data.result;
            }
        }
        // Headers that just came, or a body paused for the caller, need the caller, not the
        // socket: a poll now would only sleep its whole slice.
        if (done || len > pos || headersWaiting() || paused || headersDone != hadHeaders)
            return true;
        lib.curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPollSlice.count()), nullptr);
        const auto now = Clock::now();
        if (client.waitHook_ && now - lastHook >= kPollSlice) {
            lastHook = now;
            if (!client.waitHook_()) {
                abandoned = true;
                return false;
            }
            lastHook = Clock::now();
        }
        return true;
    }

    bool headersWaiting() const { return headersDone && !acceptingBody; }

    void start(const std::string& target, std::int64_t rangeFrom, const std::string& ifRange) {
        if (attached) {
            lib.curl_multi_remove_handle(multi, easy);
            attached = false;
        }
        url = target;
        resetResponse();
        askedRange = rangeFrom > 0;
        lib.curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        if (askedRange) {
            rangeText = std::to_string(rangeFrom) + "-";
            lib.curl_easy_setopt(easy, CURLOPT_RANGE, rangeText.c_str());
        } else {
            lib.curl_easy_setopt(easy, CURLOPT_RANGE, nullptr);
        }
        if (headers) {
            lib.curl_slist_free_all(headers);
            headers = nullptr;
        }
        if (!ifRange.empty())
            headers = lib.curl_slist_append(nullptr, ("If-Range: " + ifRange).c_str());
        lib.curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        attached = lib.curl_multi_add_handle(multi, easy) == CURLM_OK;
        if (!attached) {
            done = true;
            result = CURLE_FAILED_INIT;
        }
    }

    // Runs until the final answer's headers are in, following redirects; false when the
    // request failed (connection, TLS, timeout, an answer that is no body, redirects refused,
    // the wait abandoned).
    bool awaitHeaders() {
        int redirects = 0;
        for (;;) {
            // The headers must come within the connect time and one window of the rate.
            const auto deadline = Clock::now() + client.timeouts_.connect + client.timeouts_.window;
            while (!done && !headersDone) {
                if (!pump() || Clock::now() > deadline) return false;
            }
            if (!headersDone) return false;  // ended before any answer
            switch (http::classify(answer, askedRange)) {
                case http::Kind::Body:
                    return true;
                case http::Kind::Refused:
                    if (answer.badLength) failure = http::why::kBadLength;
                    return false;
                case http::Kind::Redirect:
                    break;
            }
            const std::string target = http::followRedirect(url, answer, redirects, httpsOnly);
            if (target.empty()) return false;
            start(target, 0, "");
        }
    }

    bool tryResume() {
        if (!count.canResume()) return false;
        if (result != CURLE_OK && result != CURLE_PARTIAL_FILE && result != CURLE_RECV_ERROR)
            return false;
        start(url, count.received(), count.validator());
        if (!awaitHeaders()) return false;
        if (!count.acceptResume(answer)) {
            failure = count.failure();
            return false;
        }
        bodyChecked = true;
        return true;
    }
};

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Timeouts{}) {}

CurlHttpClient::CurlHttpClient(Timeouts timeouts, std::string caBundle, std::string library)
    : timeouts_(timeouts),
      caBundle_(std::move(caBundle)),
      library_(std::move(library)) {}

CurlHttpClient::~CurlHttpClient() {
    handles_.clear();
    if (share_) lib_->curl_share_cleanup(static_cast<CURLSH*>(share_));
}

std::string CurlHttpClient::escapeUrl(const std::string& url) { return http::escapeUrl(url); }

HINTERNET CurlHttpClient::InternetOpenA(const std::string& agent, std::uint32_t /*accessType*/,
                                        std::uint32_t /*flags*/) {
    // The first session loads libcurl; when it cannot be loaded, the failure goes to the
    // caller's failure handling, as a missing library does at its first call.
    if (!lib_) lib_ = &loadCurl(library_);
    if (!share_) {
        CURLSH* share = lib_->curl_share_init();
        if (share) {
            lib_->curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            lib_->curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            lib_->curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        share_ = share;
    }
    // The preconfigured proxy is the environment's (http_proxy, https_proxy, no_proxy),
    // which libcurl reads by itself.
    if (!share_) return 0;
    auto session = std::make_unique<Session>();
    session->agent = agent;
    return handles_.addSession(std::move(session));
}

HINTERNET CurlHttpClient::InternetOpenUrlA(HINTERNET session, const std::string& url,
                                           std::uint32_t /*flags*/) {
    failure_.clear();
    const auto* s = handles_.session(session);
    if (!s) return 0;
    std::string target = escapeUrl(url);
    const bool https = http::startsWithNoCase(target, "https://");
    if (!https && !http::startsWithNoCase(target, "http://")) return 0;

    const CurlLibrary& lib = *lib_;  // loaded with the session
    auto t = std::make_unique<Transfer>(*this);
    t->session = session;
    t->httpsOnly = https;
    t->easy = lib.curl_easy_init();
    t->multi = lib.curl_multi_init();
    if (!t->easy || !t->multi) return 0;
    CURL* e = t->easy;
    // Open connections are reused whatever the flags say: one connect and one TLS handshake
    // serve the whole run.
    lib.curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
    lib.curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    lib.curl_easy_setopt(e, CURLOPT_USERAGENT, (*s)->agent.c_str());
    lib.curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, under the shared rules
    lib.curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle_.empty()) lib.curl_easy_setopt(e, CURLOPT_CAINFO, caBundle_.c_str());
    lib.curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    lib.curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Fewer, larger receives; what waits for the caller stays bounded by kHoldBytes.
    lib.curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBytes);
    lib.curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    lib.curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    lib.curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    lib.curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    lib.curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

    t->lastHook = Clock::now();
    t->start(target, 0, "");
    if (!t->awaitHeaders()) {
        failure_ = t->failure;
        return 0;
    }
    t->count.begin(t->answer);
    t->bodyChecked = true;
    return handles_.addTransfer(std::move(t));
}

bool CurlHttpClient::InternetReadFile(HINTERNET handle, char* buffer, std::uint32_t wanted,
                                      std::uint32_t& delivered) {
    delivered = 0;
    Transfer* found = handles_.transfer(handle);
    if (!found) return false;
    Transfer& t = *found;
    if (t.failed) return false;
    t.lastHook = Clock::now();
    auto fail = [&](std::string why) {
        t.failed = true;
        failure_ = std::move(why);
        t.rate.stopWaiting(Clock::now());
        // What came before the failure is still delivered; the next read fails.
        return delivered > 0;
    };
    while (delivered < wanted) {
        if (t.len > t.pos) {
            const std::size_t n = std::min<std::size_t>(wanted - delivered, t.len - t.pos);
            std::memcpy(buffer + delivered, t.buffer.data() + t.pos, n);
            t.pos += n;
            delivered += static_cast<std::uint32_t>(n);
            if (t.pos == t.len) t.pos = t.len = 0;
            continue;
        }
        if (t.paused) {
            t.paused = false;
            if (t.lib.curl_easy_pause(t.easy, CURLPAUSE_CONT) != CURLE_OK) {
                t.done = true;
                t.result = CURLE_WRITE_ERROR;
            }
            continue;
        }
        if (!t.failure.empty()) return fail(t.failure);
        if (t.done) {
            if (t.result == CURLE_OK && t.count.whole()) break;  // the end of the body
            if (t.tryResume()) continue;
            if (t.abandoned) break;
            if (!t.failure.empty()) return fail(t.failure);
            return fail(http::why::kInterrupted);
        }
        const auto now = Clock::now();
        t.rate.startWaiting(now);
        if (t.rate.stalled(now)) return fail(http::why::stalled(timeouts_));
        if (!t.pump()) break;
    }
    if (t.abandoned) {
        delivered = 0;  // nothing is delivered, and the handle is finished
        fail(http::why::kCancelled);
        return false;
    }
    t.rate.stopWaiting(Clock::now());
    return true;
}

std::int64_t CurlHttpClient::contentLength(HINTERNET handle) {
    const Transfer* t = handles_.transfer(handle);
    return t ? t->count.total() : -1;
}

std::int64_t CurlHttpClient::bytesArrived(HINTERNET handle) {
    const Transfer* t = handles_.transfer(handle);
    return t ? t->count.received() : -1;
}

bool CurlHttpClient::InternetCloseHandle(HINTERNET handle) {
    return handles_.close(handle);
}

}  // namespace tolvane
