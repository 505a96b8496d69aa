#include "platform/posix/CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace tolvane {

namespace {

constexpr int kMaxRedirects = 5;
constexpr int kMaxResumes = 3;
constexpr int kPollMs = 200;
// What a transfer takes from the network ahead of its reader, at most.
constexpr std::size_t kHoldBytes = 256 * 1024;
constexpr long kReceiveBytes = 64 * 1024;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool parseNumber(std::string_view s, long long& out) {
    if (s.empty() || s.size() > 18) return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

struct CurlHttpClient::Session {
    std::string agent;
    CURLSH* share = nullptr;
    ~Session() {
        if (share) curl_share_cleanup(share);
    }
};

struct CurlHttpClient::Transfer {
    HINTERNET session = 0;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    bool attached = false;
    std::string url;  // of the request under way, after any redirects
    bool httpsOnly = false;

    // The response of the request under way.
    long status = 0;
    bool headersDone = false;
    bool hasLocation = false;
    bool acceptRanges = false;
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    long long contentLength = -1;
    bool acceptingBody = false;

    // The body as it reaches the caller: up to kHoldBytes wait here, so that a caller taking
    // small pieces does not pause and resume the transfer for each of curl's deliveries.
    std::vector<char> buffer = std::vector<char>(kHoldBytes);
    std::size_t pos = 0;
    std::size_t len = 0;
    bool paused = false;
    bool done = false;
    CURLcode result = CURLE_OK;

    long long received = 0;  // body bytes taken from the network, across resumes
    long long total = -1;    // the full body's announced length, when known
    std::string validator;   // for If-Range; empty when the server cannot resume
    int resumes = 0;
    bool failed = false;
    curl_slist* headers = nullptr;
    std::string rangeText;

    ~Transfer() {
        if (easy && multi && attached) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (headers) curl_slist_free_all(headers);
    }

    void resetResponse() {
        status = 0;
        headersDone = false;
        hasLocation = false;
        acceptRanges = false;
        etag.clear();
        lastModified.clear();
        contentRange.clear();
        contentLength = -1;
        acceptingBody = false;
        pos = len = 0;
        paused = false;
        done = false;
        result = CURLE_OK;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        std::string_view line(data, bytes);
        if (startsWithNoCase(line, "HTTP/")) {
            // A new response block (an interim 1xx may come before the final one).
            t->status = 0;
            t->hasLocation = t->acceptRanges = false;
            t->etag.clear();
            t->lastModified.clear();
            t->contentRange.clear();
            t->contentLength = -1;
            auto space = line.find(' ');
            long long code = 0;
            if (space != std::string_view::npos && parseNumber(line.substr(space + 1, 3), code))
                t->status = static_cast<long>(code);
            return bytes;
        }
        if (trim(line).empty()) {
            if (t->status >= 200) {
                t->headersDone = true;
                const bool redirect = isRedirectStatus(t->status) && t->hasLocation;
                t->acceptingBody = !redirect && t->status < 400;
            }
            return bytes;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return bytes;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim(line.substr(colon + 1));
        auto is = [&](std::string_view wanted) {
            return name.size() == wanted.size() && startsWithNoCase(name, wanted);
        };
        if (is("Location"))
            t->hasLocation = !value.empty();
        else if (is("Accept-Ranges"))
            t->acceptRanges = value.find("bytes") != std::string_view::npos;
        else if (is("ETag"))
            t->etag = value;
        else if (is("Last-Modified"))
            t->lastModified = value;
        else if (is("Content-Range"))
            t->contentRange = value;
        else if (is("Content-Length")) {
            long long n = -1;
            if (parseNumber(value, n)) t->contentLength = n;
        }
        return bytes;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        if (!t->acceptingBody) return bytes;  // the body of a redirect or an error page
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
        std::memcpy(t->buffer.data() + t->len, data, bytes);
        t->len += bytes;
        t->received += static_cast<long long>(bytes);
        return bytes;
    }

    // Runs the transfer for a moment: one perform, then a wait for the socket if nothing
    // happened.
    void pump(bool wait) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            done = true;
            result = CURLE_RECV_ERROR;
            return;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                done = true;
                result = msg->data.result;
            }
        }
        if (wait && !done && len == pos && !headersWaiting()) {
            curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        }
    }

    bool headersWaiting() const { return headersDone && !acceptingBody; }

    void start(const std::string& target, long long rangeFrom, const std::string& ifRange) {
        if (attached) {
            curl_multi_remove_handle(multi, easy);
            attached = false;
        }
        url = target;
        resetResponse();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        if (rangeFrom > 0) {
            rangeText = std::to_string(rangeFrom) + "-";
            curl_easy_setopt(easy, CURLOPT_RANGE, rangeText.c_str());
        } else {
            curl_easy_setopt(easy, CURLOPT_RANGE, nullptr);
        }
        if (headers) {
            curl_slist_free_all(headers);
            headers = nullptr;
        }
        if (!ifRange.empty())
            headers = curl_slist_append(nullptr, ("If-Range: " + ifRange).c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        attached = curl_multi_add_handle(multi, easy) == CURLM_OK;
        if (!attached) {
            done = true;
            result = CURLE_FAILED_INIT;
        }
    }

    // Runs until the final response's headers are in, following redirects; false when the
    // request failed (connection, TLS, timeout, status 400 or more, redirects refused).
    bool awaitHeaders() {
        int redirects = 0;
        for (;;) {
            while (!done && !headersDone) pump(true);
            if (!headersDone) return false;  // ended before any response
            if (status >= 400) return false;
            if (!(isRedirectStatus(status) && hasLocation)) return true;
            char* next = nullptr;
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
            if (!next || ++redirects > kMaxRedirects) return false;
            std::string target = next;
            // Once on https, stay there: a redirect never downgrades.
            if (startsWithNoCase(target, "https://"))
                httpsOnly = true;
            else if (!startsWithNoCase(target, "http://") || httpsOnly)
                return false;
            start(target, 0, "");
        }
    }

    bool tryResume() {
        if (validator.empty() || resumes >= kMaxResumes) return false;
        if (result != CURLE_PARTIAL_FILE && result != CURLE_RECV_ERROR) return false;
        if (total >= 0 && received >= total) return false;
        ++resumes;
        const long long from = received;
        start(url, from, validator);
        if (!awaitHeaders() || status != 206) return false;
        // Only the rest of the very same body will do: "bytes FROM-LAST/TOTAL".
        std::string_view range = contentRange;
        if (!startsWithNoCase(range, "bytes ")) return false;
        range.remove_prefix(6);
        auto dash = range.find('-');
        auto slash = range.find('/');
        long long first = -1, size = -1;
        if (dash == std::string_view::npos || slash == std::string_view::npos ||
            !parseNumber(trim(range.substr(0, dash)), first) || first != from)
            return false;
        if (total >= 0 && (!parseNumber(trim(range.substr(slash + 1)), size) || size != total))
            return false;
        return true;
    }
};

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Timeouts{}) {}

CurlHttpClient::CurlHttpClient(Timeouts timeouts, std::string caBundle)
    : timeouts_(timeouts), caBundle_(std::move(caBundle)) {
    initCurlOnce();
}

CurlHttpClient::~CurlHttpClient() {
    transfers_.clear();
    sessions_.clear();
}

HINTERNET CurlHttpClient::nextHandle() {
    if (lastHandle_ == UINT32_MAX) return 0;  // numbers are never reused
    return ++lastHandle_;
}

std::string CurlHttpClient::escapeUrl(const std::string& url) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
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

HINTERNET CurlHttpClient::InternetOpenA(const std::string& agent, std::uint32_t /*accessType*/,
                                        std::uint32_t /*flags*/) {
    // The preconfigured proxy is the environment's (http_proxy, https_proxy, no_proxy),
    // which libcurl reads by itself.
    auto session = std::make_unique<Session>();
    session->agent = agent;
    session->share = curl_share_init();
    if (!session->share) return 0;
    curl_share_setopt(session->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(session->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(session->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    HINTERNET handle = nextHandle();
    if (handle == 0) return 0;
    sessions_[handle] = std::move(session);
    return handle;
}

HINTERNET CurlHttpClient::InternetOpenUrlA(HINTERNET session, const std::string& url,
                                           std::uint32_t flags) {
    auto s = sessions_.find(session);
    if (s == sessions_.end()) return 0;
    std::string target = escapeUrl(url);
    const bool https = startsWithNoCase(target, "https://");
    if (!https && !startsWithNoCase(target, "http://")) return 0;

    auto t = std::make_unique<Transfer>();
    t->session = session;
    t->httpsOnly = https;
    t->easy = curl_easy_init();
    t->multi = curl_multi_init();
    if (!t->easy || !t->multi) return 0;
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_SHARE, s->second->share);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, s->second->agent.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, under our own rules
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caBundle_.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts_.stall.count()));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Fewer, larger receives; what waits for the caller stays bounded by kHoldBytes.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBytes);
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, (flags & INTERNET_FLAG_EXISTING_CONNECT) ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

    t->start(target, 0, "");
    if (!t->awaitHeaders()) return 0;
    if (t->status == 200) t->total = t->contentLength;
    if (t->acceptRanges) {
        // If-Range needs a strong validator; a weak ETag will not do.
        if (!t->etag.empty() && !startsWithNoCase(t->etag, "W/"))
            t->validator = t->etag;
        else
            t->validator = t->lastModified;
    }
    HINTERNET handle = nextHandle();
    if (handle == 0) return 0;
    transfers_[handle] = std::move(t);
    return handle;
}

bool CurlHttpClient::InternetReadFile(HINTERNET handle, char* buffer, std::uint32_t wanted,
                                      std::uint32_t& delivered) {
    delivered = 0;
    auto it = transfers_.find(handle);
    if (it == transfers_.end()) return false;
    Transfer& t = *it->second;
    if (t.failed) return false;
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
            if (curl_easy_pause(t.easy, CURLPAUSE_CONT) != CURLE_OK) {
                t.done = true;
                t.result = CURLE_WRITE_ERROR;
            }
            continue;
        }
        if (t.done) {
            if (t.result == CURLE_OK) break;  // the end of the body
            if (t.tryResume()) continue;
            t.failed = true;
            // What came before the failure is still delivered; the next read fails.
            return delivered > 0;
        }
        t.pump(true);
    }
    return true;
}

void CurlHttpClient::closeTransfer(HINTERNET handle) { transfers_.erase(handle); }

std::int64_t CurlHttpClient::contentLength(HINTERNET handle) {
    auto it = transfers_.find(handle);
    return it == transfers_.end() ? -1 : it->second->total;
}

bool CurlHttpClient::InternetCloseHandle(HINTERNET handle) {
    if (transfers_.count(handle)) {
        closeTransfer(handle);
        return true;
    }
    auto s = sessions_.find(handle);
    if (s == sessions_.end()) return false;
    // Closing a session closes what was opened through it.
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (it->second->session == handle)
            it = transfers_.erase(it);
        else
            ++it;
    }
    sessions_.erase(s);
    return true;
}

}  // namespace tolvane
