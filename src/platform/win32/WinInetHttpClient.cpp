#include "platform/win32/WinInetHttpClient.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <process.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <memory>
#include <vector>

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

// The caller waits in slices this long, so that the wait hook runs well within its 50 ms.
constexpr std::chrono::milliseconds kPollSlice{20};
// What a worker reads ahead of its caller, at most, and in pieces of what size.
// Each WinINet call costs about the same whatever its size, so a fast line is read in large
// pieces; a slow one never waits for a large piece to fill (see the worker).
constexpr std::size_t kHoldBytes = 2 * 1024 * 1024;
constexpr DWORD kReceiveBytes = 1024 * 1024;
// A read that returns within this time finds the line keeping up with it.
constexpr std::chrono::milliseconds kQuickRead{20};

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Header text is ASCII; anything else cannot matter to the rules and becomes '?'.
std::string narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Worth a second try on a fresh connection: anything but a refused certificate or a timeout.
bool staleConnection(DWORD error) {
    const bool certificate =
        (error >= ERROR_INTERNET_SEC_CERT_DATE_INVALID &&
         error <= ERROR_INTERNET_SEC_CERT_CN_INVALID) ||
        error == ERROR_INTERNET_INVALID_CA || error == ERROR_INTERNET_SEC_CERT_ERRORS ||
        error == ERROR_INTERNET_SEC_CERT_REV_FAILED || error == ERROR_INTERNET_SEC_INVALID_CERT ||
        error == ERROR_INTERNET_SEC_CERT_REVOKED;
    return !certificate && error != ERROR_INTERNET_TIMEOUT;
}

// What the caller and a transfer's worker share, under the mutex.
struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;  // the caller is gone or gave up
    enum class Phase { Opening, Reading, Ended, Failed } phase = Phase::Opening;
    // The bytes read ahead: hold[pos, filled). The worker reads into the room after them
    // outside the lock, so that a piece is copied once, to the caller; the caller only moves
    // pos. Only the worker moves what is held back to the start, under the lock, when the room
    // is short.
    std::unique_ptr<char[]> hold{new char[kHoldBytes]};
    std::size_t pos = 0;
    std::size_t filled = 0;
    std::int64_t arrived = 0;  // body bytes taken from the network
    std::int64_t total = -1;   // the announced size; -1 when the server gave none
    std::string failure;
    // Who sleeps on cv for data or room. A wake costs a round trip to the system (under Wine
    // one to its server), so each side wakes the other only when it waits and only when what
    // it waits for is there.
    bool workerWaits = false;
    bool callerWaits = false;

    std::size_t held() const { return filled - pos; }
    // The worker reads again once the caller has taken half of what may be held.
    bool roomForARead() const { return held() + kReceiveBytes <= kHoldBytes; }

    bool stopped() {
        std::lock_guard lock(m);
        return stop;
    }
    void end(Phase how, std::string why = {}) {
        {
            std::lock_guard lock(m);
            phase = how;
            failure = std::move(why);
        }
        cv.notify_all();
    }
};

}  // namespace

struct WinInetHttpClient::Session {
    ::HINTERNET root = nullptr;
    ~Session() {
        if (root) ::InternetCloseHandle(root);
    }
};

namespace {

// The worker of one transfer: opens the URL under the shared rules, then reads the body ahead
// of the caller, resuming a dropped connection by Range when the rules allow it. It owns every
// WinINet handle it opens; the session stays alive for as long as it runs.
class Worker {
public:
    Worker(std::shared_ptr<Shared> shared, std::shared_ptr<WinInetHttpClient::Session> session,
           http::Limits limits, std::string url)
        : shared_(std::move(shared)),
          session_(std::move(session)),
          limits_(limits),
          url_(std::move(url)),
          httpsOnly_(http::startsWithNoCase(url_, "https://")),
          count_(limits_) {}

    void operator()() {
        http::Answer first;
        if (!open(0, "", first))
            return finish(Shared::Phase::Failed, first.badLength ? http::why::kBadLength : "");
        count_.begin(first);
        chunked_ = first.transferEncoding;
        {
            std::lock_guard lock(shared_->m);
            shared_->total = count_.total();
            shared_->phase = Shared::Phase::Reading;
        }
        shared_->cv.notify_all();
        for (;;) {
            bool stop = false;
            char* room = nullptr;
            {
                std::unique_lock lock(shared_->m);
                shared_->workerWaits = true;
                shared_->cv.wait(lock, [&] { return shared_->stop || shared_->roomForARead(); });
                shared_->workerWaits = false;
                stop = shared_->stop;
                Shared& sh = *shared_;
                if (kHoldBytes - sh.filled < kReceiveBytes) {
                    std::memmove(sh.hold.get(), sh.hold.get() + sh.pos, sh.held());
                    sh.filled -= sh.pos;
                    sh.pos = 0;
                }
                room = sh.hold.get() + sh.filled;
            }
            if (stop) return finish(Shared::Phase::Failed, http::why::kCancelled);
            // A read waits until it has all it asked for. On a slow line one byte waits for
            // the line and what came with it is taken at once, so its bytes keep flowing to
            // the caller. While the line keeps up, larger reads ask for more than is there:
            // each call costs the same whatever its size, and what is there may be little.
            DWORD n = 0;
            BOOL ok = FALSE;
            const auto began = Clock::now();
            // Reads fill up to the cap and no further; then one byte over it is enough to know.
            const DWORD want = static_cast<DWORD>(std::min<std::int64_t>(
                kReceiveBytes, std::max<std::int64_t>(1, limits_.bodyCap - count_.received())));
            if (flowing_ > 1) {
                ok = ::InternetReadFile(request_, room, std::min(flowing_, want), &n);
            } else {
                DWORD available = 0;
                ok = ::InternetReadFile(request_, room, 1, &n);
                if (ok && n == 1 && want > 1 &&
                    ::InternetQueryDataAvailable(request_, &available, 0, 0) &&
                    available > 0) {
                    DWORD more = 0;
                    ok = ::InternetReadFile(request_, room + 1, std::min(available, want - 1),
                                            &more);
                    n += more;
                }
            }
            // After a quick read the next asks for as much as came, and for twice that once a
            // request was filled quickly; a slow read goes back to what is there. So a read
            // never holds back more than a moment's worth of the line's bytes.
            const bool quick = ok && n > 0 && Clock::now() - began < kQuickRead;
            if (!quick)
                flowing_ = 1;
            else if (flowing_ > 1 && n == flowing_)
                flowing_ = std::min<DWORD>(kReceiveBytes, 2 * n);
            else
                flowing_ = std::max<DWORD>(n, 1);
            if (ok && n > 0) {
                bool wake = false;
                if (!count_.add(n)) return finish(Shared::Phase::Failed, count_.failure());
                {
                    std::lock_guard lock(shared_->m);
                    shared_->filled += n;
                    shared_->arrived += n;
                    wake = shared_->callerWaits;
                }
                if (wake) shared_->cv.notify_all();
                continue;
            }
            if (ok && count_.whole() && !chunked_) return finish(Shared::Phase::Ended);
            if (shared_->stopped()) return finish(Shared::Phase::Failed, http::why::kCancelled);
            // WinINet ends a chunked body that lost its last chunk as if it were whole, and
            // says nothing else of it. Where the server offers ranges, a request for what
            // follows tells: a 416 naming this size confirms the end, and the rest, if any,
            // comes as a resume. Without ranges nothing tells the two apart.
            const bool mayBeWhole = ok && count_.whole();
            if (!count_.canResume())
                return mayBeWhole ? finish(Shared::Phase::Ended)
                                  : finish(Shared::Phase::Failed, http::why::kInterrupted);
            // Cut short, cleanly or not: the rest of the same body, or nothing.
            http::Answer answer;
            if (!open(count_.received(), count_.validator(), answer)) {
                if (mayBeWhole && http::endConfirmed(answer, count_.received()))
                    return finish(Shared::Phase::Ended);
                return finish(Shared::Phase::Failed, http::why::kInterrupted);
            }
            if (!count_.acceptResume(answer))
                return finish(Shared::Phase::Failed, count_.failure());
            chunked_ = answer.transferEncoding;
        }
    }

private:
    void closeRequest() {
        if (request_) ::InternetCloseHandle(request_);
        request_ = nullptr;
    }

    // The caller hears first: closing a request whose body still streams may take WinINet a
    // while, and only this thread waits for that.
    void finish(Shared::Phase how, std::string why = {}) {
        shared_->end(how, std::move(why));
        closeRequest();
    }

    // Requests the URL (from byte `from`, when not 0), following redirects under the shared
    // rules, until an answer that is a body; false otherwise.
    bool open(std::int64_t from, const std::string& ifRange, http::Answer& answer) {
        const bool asked = from > 0;
        std::wstring headers;
        if (asked) {
            headers = L"Range: bytes=" + std::to_wstring(from) + L"-\r\n";
            if (!ifRange.empty()) headers += L"If-Range: " + widen(ifRange) + L"\r\n";
        }
        std::string target = url_;
        for (int redirects = 0;;) {
            closeRequest();
            if (shared_->stopped()) return false;
            // Redirects are followed here, under the shared rules; nothing comes from a cache.
            const DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_RELOAD |
                                INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                                INTERNET_FLAG_NO_UI | INTERNET_FLAG_KEEP_CONNECTION;
            const std::wstring address = widen(target);
            const auto request = [&] {
                return ::InternetOpenUrlW(session_->root, address.c_str(),
                                          headers.empty() ? nullptr : headers.c_str(),
                                          headers.empty() ? 0 : static_cast<DWORD>(-1), flags, 0);
            };
            answer = {};
            request_ = request();
            // A kept connection the server has closed meanwhile fails the request; a fresh one
            // is made for the second try.
            if (!request_ && staleConnection(GetLastError()) && !shared_->stopped())
                request_ = request();
            if (!request_) return false;
            DWORD status = 0, size = sizeof status;
            if (!::HttpQueryInfoW(request_, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                  &status, &size, nullptr))
                return false;
            answer.status = static_cast<int>(status);
            DWORD bytes = 0;
            ::HttpQueryInfoW(request_, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &bytes, nullptr);
            std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
            if (bytes > 0 && ::HttpQueryInfoW(request_, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(),
                                              &bytes, nullptr)) {
                raw.resize(bytes / sizeof(wchar_t));
                const std::string text = narrow(raw);
                // The first line is the status line.
                for (std::size_t at = text.find('\n'); at != std::string::npos;) {
                    const std::size_t next = text.find('\n', at + 1);
                    http::readHeader(answer, std::string_view(text).substr(at + 1, next - at - 1));
                    at = next;
                }
            }
            switch (http::classify(answer, asked)) {
                case http::Kind::Body:
                    url_ = target;
                    return true;
                case http::Kind::Refused:
                    return false;
                case http::Kind::Redirect:
                    break;
            }
            target = http::followRedirect(target, answer, redirects, httpsOnly_);
            if (target.empty()) return false;
        }
    }

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<WinInetHttpClient::Session> session_;
    http::Limits limits_;
    std::string url_;
    bool httpsOnly_;
    http::BodyCount count_;
    ::HINTERNET request_ = nullptr;
    DWORD flowing_ = 1;  // what the next read asks for; 1: what is there
    bool chunked_ = false;  // the answer under way is framed by its chunks
};

// Runs the worker on a thread of its own that nobody joins. The thread's handle is closed at
// once: detaching a std::thread that has already ended can fail in the thread library.
bool startDetached(Worker worker) {
    auto* task = new Worker(std::move(worker));
    const auto run = [](void* p) -> unsigned {
        std::unique_ptr<Worker> owned(static_cast<Worker*>(p));
        (*owned)();
        return 0;
    };
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, run, task, 0, nullptr);
    if (thread == 0) {
        delete task;
        return false;
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

}  // namespace

struct WinInetHttpClient::Transfer {
    explicit Transfer(const http::Limits& limits) : rate(limits) {}
    ~Transfer() {
        {
            std::lock_guard lock(shared->m);
            shared->stop = true;
        }
        // A worker in a blocking call finishes on its own, within the receive timeout; the
        // caller never waits for it.
        shared->cv.notify_all();
    }

    HINTERNET session = 0;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    http::RateGuard rate;
    std::int64_t counted = 0;  // of shared->arrived, what the rate has seen
    bool failed = false;
};

WinInetHttpClient::WinInetHttpClient(http::Limits limits) : limits_(limits) {}

WinInetHttpClient::~WinInetHttpClient() { handles_.clear(); }

HINTERNET WinInetHttpClient::InternetOpenA(const std::string& agent, std::uint32_t /*accessType*/,
                                           std::uint32_t /*flags*/) {
    auto session = std::make_shared<Session>();
    // The system's configured proxy, as the program asks.
    session->root =
        ::InternetOpenW(widen(agent).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session->root) return 0;
    DWORD connect = static_cast<DWORD>(limits_.connect.count());
    DWORD receive = static_cast<DWORD>(limits_.window.count());
    ::InternetSetOptionW(session->root, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    ::InternetSetOptionW(session->root, INTERNET_OPTION_SEND_TIMEOUT, &receive, sizeof receive);
    ::InternetSetOptionW(session->root, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
    return handles_.addSession(std::move(session));
}

HINTERNET WinInetHttpClient::InternetOpenUrlA(HINTERNET session, const std::string& url,
                                              std::uint32_t /*flags*/) {
    // Open connections are reused whatever the flags say, as WinINet pools them.
    failure_.clear();
    const auto* s = handles_.session(session);
    if (!s) return 0;
    const std::string target = http::escapeUrl(url);
    if (!http::startsWithNoCase(target, "https://") && !http::startsWithNoCase(target, "http://"))
        return 0;

    auto t = std::make_unique<Transfer>(limits_);
    t->session = session;
    if (!startDetached(Worker(t->shared, *s, limits_, target))) return 0;
    Shared& sh = *t->shared;
    const auto deadline = Clock::now() + limits_.connect + limits_.window;
    auto lastHook = Clock::now();
    std::unique_lock lock(sh.m);
    while (sh.phase == Shared::Phase::Opening) {
        sh.cv.wait_for(lock, kPollSlice);
        if (sh.phase != Shared::Phase::Opening) break;
        const auto now = Clock::now();
        if (now > deadline) return 0;
        if (waitHook_ && now - lastHook >= kPollSlice) {
            lock.unlock();
            const bool goOn = waitHook_();
            lock.lock();
            lastHook = Clock::now();
            if (!goOn) return 0;
        }
    }
    if (sh.phase == Shared::Phase::Failed) {
        failure_ = sh.failure;
        return 0;
    }
    lock.unlock();
    return handles_.addTransfer(std::move(t));
}

bool WinInetHttpClient::InternetReadFile(HINTERNET handle, char* buffer, std::uint32_t wanted,
                                         std::uint32_t& delivered) {
    delivered = 0;
    Transfer* found = handles_.transfer(handle);
    if (!found) return false;
    Transfer& t = *found;
    if (t.failed) return false;
    Shared& sh = *t.shared;
    // The clock is read only once the caller waits: a read that finds its bytes held (nearly
    // every one of a fast download) costs no more than the copy.
    std::optional<Clock::time_point> lastHook;
    std::unique_lock lock(sh.m);
    auto fail = [&](std::string why) {
        t.failed = true;
        sh.stop = true;
        failure_ = std::move(why);
        t.rate.stopWaiting(Clock::now());
        sh.cv.notify_all();
        // What came before the failure is still delivered; the next read fails.
        return delivered > 0;
    };
    while (delivered < wanted) {
        if (sh.held() > 0) {
            const std::size_t n = std::min<std::size_t>(wanted - delivered, sh.held());
            std::memcpy(buffer + delivered, sh.hold.get() + sh.pos, n);
            sh.pos += n;
            delivered += static_cast<std::uint32_t>(n);
            if (sh.workerWaits && sh.roomForARead()) sh.cv.notify_all();
            continue;
        }
        if (sh.phase == Shared::Phase::Ended) break;
        if (sh.phase == Shared::Phase::Failed) return fail(sh.failure);
        auto now = Clock::now();
        if (!lastHook) lastHook = now;
        t.rate.startWaiting(now);
        t.rate.add(sh.arrived - t.counted);
        t.counted = sh.arrived;
        if (t.rate.stalled(now)) return fail(http::why::stalled(limits_));
        sh.callerWaits = true;
        sh.cv.wait_for(lock, kPollSlice);
        sh.callerWaits = false;
        now = Clock::now();
        if (waitHook_ && now - *lastHook >= kPollSlice && sh.held() == 0 &&
            sh.phase == Shared::Phase::Reading) {
            lock.unlock();
            const bool goOn = waitHook_();
            lock.lock();
            lastHook = Clock::now();
            if (!goOn) {
                delivered = 0;  // nothing is delivered, and the handle is finished
                fail(http::why::kCancelled);
                return false;
            }
        }
    }
    if (lastHook) t.rate.stopWaiting(Clock::now());
    return true;
}

namespace {
// A figure the worker keeps, read under its lock; -1 for a handle that is not open.
std::int64_t figure(const WinInetHttpClient::Transfer* t, std::int64_t Shared::*field) {
    if (!t) return -1;
    std::lock_guard lock(t->shared->m);
    return (*t->shared).*field;
}
}  // namespace

std::int64_t WinInetHttpClient::contentLength(HINTERNET handle) {
    return figure(handles_.transfer(handle), &Shared::total);
}

std::int64_t WinInetHttpClient::bytesArrived(HINTERNET handle) {
    return figure(handles_.transfer(handle), &Shared::arrived);
}

bool WinInetHttpClient::InternetCloseHandle(HINTERNET handle) {
    return handles_.close(handle);
}

}  // namespace tolvane
