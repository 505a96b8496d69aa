// A small stand-in for the vendor's web site: serves the version file, the definitions list and
// the downloads from a content folder, answers the newsletter script, logs every request as a
// JSON line, and can misbehave on chosen paths (see README.md beside this file).

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "start/Text.h"

namespace {

// The most bytes one content-provider call writes; the endless body always writes exactly this
// much per call.
constexpr std::size_t kChunk = 64 * 1024;

struct Rule {
    // status, cut, stall, trickle, huge, reset-once, refuse, redirect, unasked-206,
    // short-resume, changed-resume, endless, endless-after, and the raw answers length,
    // chunked, chunked-cut, http10
    std::string kind;
    std::vector<std::string> args;  // the numbers or the URL
    bool noRanges = false;          // no Accept-Ranges, no validators, Range ignored
    bool ignoreRange = false;       // announces ranges but always answers 200 with everything
    // Argument `i` as a number; a missing argument or one that does not start with a number gives
    // `fallback`, while a numeric prefix such as "12x" gives 12.
    long long number(std::size_t i, long long fallback = 0) const {
        if (i >= args.size()) return fallback;
        try {
            return std::stoll(args[i]);
        } catch (...) {
            return fallback;
        }
    }
};

// Splits the line on whitespace: path, then kind, then any words. The words no-ranges and
// ignore-range set flags wherever they stand; all other words become arguments in order. For
// example, "/money/a.exe cut 1000 no-ranges" gives kind cut, args {"1000"} and noRanges. Only the
// kind is checked; arguments are read later through `number`.
std::optional<std::pair<std::string, Rule>> parseRuleLine(const std::string& line,
                                                          std::string& error) {
    std::istringstream in(line);
    std::string path;
    Rule rule;
    if (!(in >> path >> rule.kind)) {
        error = "expected: PATH KIND [ARGS...]";
        return std::nullopt;
    }
    static const std::vector<std::string> kinds = {
        "status", "cut",      "stall",       "trickle",      "huge",           "reset-once",
        "refuse", "redirect", "unasked-206", "short-resume", "changed-resume", "endless",
        "endless-after",
        "length", "chunked", "chunked-cut", "http10"};
    if (std::find(kinds.begin(), kinds.end(), rule.kind) == kinds.end()) {
        error = "unknown fault kind '" + rule.kind + "'";
        return std::nullopt;
    }
    for (std::string word; in >> word;) {
        if (word == "no-ranges")
            rule.noRanges = true;
        else if (word == "ignore-range")
            rule.ignoreRange = true;
        else
            rule.args.push_back(word);
    }
    return std::make_pair(path, rule);
}

// Shared by all server threads, so one mutex guards both maps. `served_` counts requests per path,
// including paths without a rule; `set` and `remove` reset that count, so a reset-once rule
// installed again fires again.
class Faults {
public:
    void set(const std::string& path, const Rule& rule) {
        std::lock_guard lock(mutex_);
        rules_[path] = rule;
        served_.erase(path);
    }
    void remove(const std::string& path) {
        std::lock_guard lock(mutex_);
        rules_.erase(path);
        served_.erase(path);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        rules_.clear();
        served_.clear();
    }
    // The rule for a path and how many requests for it came before this one.
    std::optional<Rule> take(const std::string& path, long& earlier) {
        std::lock_guard lock(mutex_);
        // operator[] starts an unseen path at 0, and the post-increment makes the first request
        // see 0 earlier requests.
        earlier = served_[path]++;
        auto it = rules_.find(path);
        if (it == rules_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Rule> rules_;
    std::map<std::string, long> served_;
};

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        char tmp[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // Bytes, not characters: the site speaks Windows-1252, so each byte is kept as is.
            std::snprintf(tmp, sizeof tmp, "\\u%04x", c);
            out += tmp;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// An empty path turns logging off. `ok` reports a problem only when a path was given and could not
// be opened for appending, which keeps the lines of earlier runs.
class RequestLog {
public:
    explicit RequestLog(const std::string& path) {
        if (!path.empty()) file_ = std::fopen(path.c_str(), "a");
    }
    ~RequestLog() {
        if (file_) std::fclose(file_);
    }
    bool ok(const std::string& path) const { return path.empty() || file_; }
    // `query` is the raw text after '?', while `params` holds the parameters as the library
    // decoded them.
    void write(const httplib::Request& req) {
        if (!file_) return;
        std::string query;
        if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
        std::string params = "{";
        std::map<std::string, std::string> seen;
        // The map also sorts keys, so equal requests give equal lines.
        for (const auto& [k, v] : req.params) seen.emplace(k, v);  // first value of a key wins
        bool first = true;
        for (const auto& [k, v] : seen) {
            params += (first ? "" : ",") + jsonString(k) + ":" + jsonString(v);
            first = false;
        }
        params += "}";
        std::string line =
            "{\"method\":" + jsonString(req.method) + ",\"path\":" + jsonString(req.path) +
            ",\"query\":" + jsonString(query) + ",\"params\":" + params +
            ",\"user_agent\":" + jsonString(req.get_header_value("User-Agent")) +
            ",\"has_user_agent\":" + (req.has_header("User-Agent") ? "true" : "false") +
            ",\"range\":" + jsonString(req.get_header_value("Range")) +
            ",\"if_range\":" + jsonString(req.get_header_value("If-Range")) +
            ",\"remote_port\":" + std::to_string(req.remote_port) + "}\n";
        // The line is built outside the lock; the lock only keeps lines from concurrent requests
        // from interleaving, and each is flushed so the log can be read while the server runs.
        std::lock_guard lock(mutex_);
        std::fputs(line.c_str(), file_);
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

// cpp-httplib does not hand out the socket; find it by the connection's two ports.
int findConnectionSocket(const httplib::Request& req) {
    // Scans this process's open descriptors. Names such as "." parse as 0 and are skipped with 0
    // to 2; descriptors that are not connected sockets fail getsockname or getpeername. Returns
    // the first socket whose local and peer ports match the request, or -1.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (fd <= 2) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
        auto port = [](const sockaddr_storage& a) {
            if (a.ss_family == AF_INET)
                return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
            if (a.ss_family == AF_INET6)
                return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
            return static_cast<uint16_t>(0);
        };
        if (port(local) == req.local_port && port(peer) == req.remote_port) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// The socket stays cpp-httplib's to close; when it does, the peer gets a reset.
void abortOnClose(const httplib::Request& req, bool closeNow) {
    int fd = findConnectionSocket(req);
    if (fd < 0) return;
    if (!closeNow) {
        // A reset can take bytes the peer has not read yet with it, and a busy client would then
        // see a refused request instead of a dropped body: let what was sent arrive and be read.
        for (int i = 0; i < 600; ++i) {
            int unsent = 0;
            if (ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    // shutdown, not close: the descriptor still belongs to the library, which closes it later.
    if (closeNow) shutdown(fd, SHUT_RDWR);
}

// Builds the HTTP date by hand, so day and month names do not depend on the locale; t = 0 gives
// "Thu, 01 Jan 1970 00:00:00 GMT".
std::string httpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

// One body to serve: a file or a generated one, read piece by piece.
struct Body {
    int fd = -1;
    long long size = 0;
    std::string etag;
    std::string lastModified;
    ~Body() {
        if (fd >= 0) ::close(fd);
    }
    // Fills out with the bytes at [offset, offset + n); false on a read error.
    bool read(long long offset, char* out, std::size_t n) const {
        if (fd < 0) {
            for (std::size_t i = 0; i < n; ++i) out[i] = generatedByte(offset + i);
            return true;
        }
        std::size_t done = 0;
        while (done < n) {
            // pread reads at an absolute offset without moving a shared file position; a short
            // file, where read returns 0, counts as a read error.
            ssize_t r = ::pread(fd, out + done, n - done, offset + done);
            if (r <= 0) return false;
            done += r;
        }
        return true;
    }
    static char generatedByte(long long i) {
        // Not periodic in any power of two, so a misplaced chunk shows.
        return static_cast<char>((i * 7 + i / 251) % 256);
    }
};

// Returns null for a missing path or anything that is not a regular file. The ETag joins size and
// modification time in nanoseconds, both in hex, so rewriting the file changes it; Last-Modified
// keeps whole seconds only.
std::shared_ptr<Body> openFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto body = std::make_shared<Body>();
    body->fd = fd;
    body->size = st.st_size;
    char tag[96];
    std::snprintf(
        tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_size),
        static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull + st.st_mtim.tv_nsec);
    body->etag = tag;
    body->lastModified = httpDate(st.st_mtim.tv_sec);
    return body;
}

// Keeps a lookup inside its folder: no separators, no NUL, and no leading dot, which also rules
// out "." and "..".
bool validName(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Both ends are inclusive, as in Content-Range.
struct ByteRange {
    long long first = 0;
    long long last = 0;
};

enum class RangeResult { None, Ok, Unsatisfiable };

// A single range of the forms a-b, a- and -n; anything else is ignored as the RFC allows.
RangeResult parseRange(const std::string& header, long long size, ByteRange& out) {
    const std::string prefix = "bytes=";
    if (header.rfind(prefix, 0) != 0) return RangeResult::None;
    std::string ranges = header.substr(prefix.size());
    if (ranges.find(',') != std::string::npos) return RangeResult::None;
    auto dash = ranges.find('-');
    if (dash == std::string::npos) return RangeResult::None;
    std::string a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() < 19 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (a.empty()) {
        if (!digits(b)) return RangeResult::None;
        long long n = std::stoll(b);
        // A zero-length suffix, or any range of an empty body, cannot be satisfied.
        if (n == 0 || size == 0) return RangeResult::Unsatisfiable;
        out = {std::max(0LL, size - n), size - 1};
        return RangeResult::Ok;
    }
    if (!digits(a) || (!b.empty() && !digits(b))) return RangeResult::None;
    long long first = std::stoll(a);
    long long last = b.empty() ? size - 1 : std::min(std::stoll(b), size - 1);
    // The end as written, not the clamped one, is compared with the start.
    if (!b.empty() && std::stoll(b) < first) return RangeResult::None;
    if (first >= size) return RangeResult::Unsatisfiable;
    out = {first, last};
    return RangeResult::Ok;
}

// `install` wires the handlers into the library; every GET then goes through `handle`, which
// applies the fault rules and serves files, the newsletter answer or the control requests that
// change the rules while the server runs.
class VendorServer {
public:
    VendorServer(std::string content, RequestLog& log, Faults& faults)
        : content_(std::move(content)), log_(log), faults_(faults) {}

    void install(httplib::Server& server) {
        // Headers and body leave in separate writes; held back for the client's delayed
        // acknowledgement, a small body on a reused connection came 40 ms late.
        server.set_tcp_nodelay(true);
        // Logs every request except control requests, then returns Unhandled so routing still goes
        // on to the handler.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            if (req.path.rfind("/__control/", 0) != 0) log_.write(req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // A single catch-all GET route; all path decisions are made in `handle`.
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        });
    }

private:
    // Order matters: control paths come first and are never counted; `take` counts every other
    // request, even ones that end in 404; status, redirect and refuse apply to any path, the
    // newsletter included; raw, endless and huge only take effect after the newsletter check.
    void handle(const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/__control/fault") return control(req, res);
        if (req.path == "/__control/clear") {
            faults_.clear();
            return res.set_content("OK\n", "text/plain");
        }
        long earlier = 0;
        std::optional<Rule> rule = faults_.take(req.path, earlier);
        if (rule) {
            if (rule->kind == "status") {
                // Without an argument the fault status is 500.
                res.status = static_cast<int>(rule->number(0, 500));
                // These answers have no body by definition.
                if (res.status < 200 || res.status == 204 || res.status == 304) return;
                return res.set_content("fault " + std::to_string(res.status) + "\n", "text/plain");
            }
            if (rule->kind == "redirect") {
                // Without an argument the redirect goes to "/".
                return res.set_redirect(rule->args.empty() ? "/" : rule->args[0]);
            }
            if (rule->kind == "refuse") {
                // The connection is torn down before any answer is written, so the client sees a
                // reset instead of a response.
                abortOnClose(req, true);
                return;
            }
        }
        if (req.path == "/cgi/rechner/newsletter.pl") return newsletter(req, res);
        // A resume of a raw answer is served as usual, so that a client can learn what the
        // raw answer left out.
        if (rule && isRaw(rule->kind) && !req.has_header("Range")) {
            if (auto body = find(req.path)) return raw(req, *body, *rule);
            res.status = 404;
            return res.set_content("not found\n", "text/plain");
        }

        // endless needs no file, so it serves even paths that find nothing.
        if (rule && rule->kind == "endless") return endless(res);
        if (rule && rule->kind == "endless-after") {
            if (auto body = find(req.path)) return endless(res, body);
            res.status = 404;
            return res.set_content("not found\n", "text/plain");
        }

        std::shared_ptr<Body> body;
        // huge serves a generated body of the size given, with no file behind it and a fixed
        // validator built from that size; without an argument the size is 0.
        if (rule && rule->kind == "huge") {
            body = std::make_shared<Body>();
            body->size = rule->number(0, 0);
            body->etag = "\"huge-" + std::to_string(body->size) + "\"";
            body->lastModified = httpDate(0);
        } else {
            body = find(req.path);
        }
        if (!body) {
            res.status = 404;
            return res.set_content("not found\n", "text/plain");
        }
        serve(req, res, body, rule, earlier);
    }

    // Paths under /money/ map to the content folder and paths under /software/ to its software
    // subfolder, so "/money/quarnel.exe" opens content/quarnel.exe. Any other path, or a name that
    // fails validName, gives null and so a 404.
    std::shared_ptr<Body> find(const std::string& path) const {
        std::string folder;
        std::string name;
        if (path.rfind("/money/", 0) == 0) {
            folder = content_;
            name = path.substr(7);
        } else if (path.rfind("/software/", 0) == 0) {
            folder = content_ + "/software";
            name = path.substr(10);
        }
        if (folder.empty() || !validName(name)) return nullptr;
        if (auto body = openFile(folder + "/" + name)) return body;
        // The program asks in its code page: a name not found as it came is taken as
        // Windows-1252, as a Windows server takes it, and found under its UTF-8 name here.
        const std::string utf8 = tolvane::text::fromCp1252(name);
        return utf8 == name ? nullptr : openFile(folder + "/" + utf8);
    }

    static bool isRaw(const std::string& kind) {
        return kind == "length" || kind == "chunked" || kind == "chunked-cut" || kind == "http10";
    }

    // Answers with bytes written straight to the socket, framed as the rule says and not as
    // HTTP would have it, then ends the connection: what a careless or hostile server sends.
    static void raw(const httplib::Request& req, const Body& body, const Rule& rule) {
        // Without the socket nothing is written here, and the library answers with its own empty
        // response instead.
        const int fd = findConnectionSocket(req);
        if (fd < 0) return;
        // The whole body is read into memory before anything is sent.
        std::string content(static_cast<std::size_t>(body.size), '\0');
        if (!body.read(0, content.data(), content.size())) return;
        const std::string& kind = rule.kind;
        std::string head = kind == "http10" ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n";
        head += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
        if (!rule.noRanges)
            head += "Accept-Ranges: bytes\r\nETag: " + body.etag +
                    "\r\nLast-Modified: " + body.lastModified + "\r\n";
        std::size_t firstLength = 0;  // the arguments after a cut are lengths
        // For chunked-cut and http10 the first argument is the number of body bytes kept, and each
        // later argument becomes a Content-Length header; for length and chunked every argument
        // does. So "chunked-cut 5000 100" sends chunks of 4096 and 904 bytes, no final chunk, and
        // the header Content-Length: 100.
        if (kind == "chunked-cut" || kind == "http10") {
            const auto keep = static_cast<std::size_t>(std::max(0LL, rule.number(0, body.size)));
            content.resize(std::min(content.size(), keep));
            firstLength = 1;
        }
        // http10 and length send the body bare, framed only by their headers or by the end of the
        // connection.
        if (kind != "http10" && kind != "length") head += "Transfer-Encoding: chunked\r\n";
        for (std::size_t i = firstLength; i < rule.args.size(); ++i)
            head += "Content-Length: " + rule.args[i] + "\r\n";
        std::string out = head + "\r\n";
        if (kind == "chunked" || kind == "chunked-cut") {
            char size[32];
            for (std::size_t at = 0; at < content.size(); at += 4096) {
                const std::size_t n = std::min<std::size_t>(4096, content.size() - at);
                std::snprintf(size, sizeof size, "%zx\r\n", n);
                out += size;
                out.append(content, at, n);
                out += "\r\n";
            }
            // Only plain chunked sends the zero-size chunk that ends the body; chunked-cut leaves
            // it out.
            if (kind == "chunked") out += "0\r\n\r\n";
        } else {
            out += content;
        }
        for (std::size_t sent = 0; sent < out.size();) {
            // MSG_NOSIGNAL keeps a peer that has gone away from raising SIGPIPE; the loop stops at
            // the first failed send.
            const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // The end of the connection is the end of the answer; what cpp-httplib would still
        // write after it goes nowhere.
        ::shutdown(fd, SHUT_WR);
    }

    // Sets headers and status from the rule and the Range request, then installs a content
    // provider that writes the chosen byte span with the rule's cut, reset, stall or trickle
    // applied.
    void serve(const httplib::Request& req, httplib::Response& res, std::shared_ptr<Body> body,
               const std::optional<Rule>& rule, long earlier) {
        // This server answers ranges itself; keep cpp-httplib's own range handling out of it.
        const_cast<httplib::Request&>(req).ranges.clear();
        const bool noRanges = rule && rule->noRanges;
        const bool ignoreRange = rule && rule->ignoreRange;
        // no-ranges leaves out the validators together with Accept-Ranges, so a client has nothing
        // to resume against.
        if (!noRanges) {
            res.set_header("Accept-Ranges", "bytes");
            res.set_header("ETag", body->etag);
            res.set_header("Last-Modified", body->lastModified);
        }
        // By default the whole body; an empty body gives last = -1, and so a length of 0 below.
        ByteRange range{0, body->size - 1};
        res.status = 200;
        const std::string kind = rule ? rule->kind : "";
        const bool asked = req.has_header("Range");
        // A resume that is answered anyway, by another version of the file.
        const bool changed = kind == "changed-resume" && asked;
        if (changed) {
            res.headers.erase("ETag");
            res.headers.erase("Last-Modified");
            // The new ETag keeps the old one's text after its opening quote: "\"a-b\"" becomes
            // "\"changed-a-b\"". Last-Modified moves to one second after the epoch.
            res.set_header("ETag", "\"changed-" + body->etag.substr(1));
            res.set_header("Last-Modified", httpDate(1));
        }
        // unasked-206 answers a request without Range as partial content that covers the whole
        // body.
        if (kind == "unasked-206" && !asked && body->size > 0) {
            res.status = 206;
            res.set_header("Content-Range", "bytes 0-" + std::to_string(body->size - 1) + "/" +
                                                std::to_string(body->size));
        }
        if (!noRanges && !ignoreRange && asked) {
            std::string ifRange = req.get_header_value("If-Range");
            // If-Range must equal the current ETag or Last-Modified exactly, or the full body is
            // sent with 200. A changed resume counts as current, so the altered bytes still arrive
            // as the asked-for range.
            bool current = changed || ifRange.empty() || ifRange == body->etag ||
                           ifRange == body->lastModified;
            if (current) {
                switch (parseRange(req.get_header_value("Range"), body->size, range)) {
                    case RangeResult::Ok:
                        res.status = 206;
                        res.set_header("Content-Range", "bytes " + std::to_string(range.first) +
                                                            "-" + std::to_string(range.last) + "/" +
                                                            std::to_string(body->size));
                        break;
                    case RangeResult::Unsatisfiable:
                        res.status = 416;
                        res.set_header("Content-Range", "bytes */" + std::to_string(body->size));
                        return res.set_content("", "text/plain");
                    case RangeResult::None:
                        // A Range header that cannot be parsed is ignored: the whole body goes out
                        // with 200.
                        range = {0, body->size - 1};
                        break;
                }
            }
        }
        const long long start = range.first;
        long long length = range.last - range.first + 1;
        if (length <= 0) return res.set_content("", "application/octet-stream");
        // The first answer of a resume fault is cut; a short resume then ends cleanly, early.
        const bool resumeFault = kind == "short-resume" || kind == "changed-resume";
        if (resumeFault && asked && kind == "short-resume")
            length = std::min(length, rule->number(0, 0));
        // A changed resume XORs every byte with a fixed non-zero value so its content differs from
        // the file; every other answer XORs with zero and is unchanged.
        const char flip = changed ? '\x5a' : '\0';

        // Bytes of this response after which the connection drops, or -1.
        long long cutAfter = -1;
        bool reset = false;
        long long stallSeconds = -1;
        long long trickleBytes = 0, trickleMs = 0;
        if (rule) {
            // For cut, and for the first, non-resuming request of a resume fault, the first
            // argument is how many bytes of this answer go out before the connection drops.
            if (rule->kind == "cut" || (resumeFault && !asked)) cutAfter = rule->number(0, 0);
            // reset-once cuts only the first request for the path since the rule was set, and ends
            // that one with a reset.
            if (rule->kind == "reset-once" && earlier == 0) {
                cutAfter = rule->number(0, 0);
                reset = true;
            }
            // A stall waits its seconds, 10 without an argument, then ends the connection without
            // writing any body bytes.
            if (rule->kind == "stall") stallSeconds = rule->number(0, 10);
            if (rule->kind == "trickle") {
                // A trickle writes at least 1 byte at a time, with a pause of 100 ms unless a
                // second argument is given.
                trickleBytes = std::max(1LL, rule->number(0, 1));
                trickleMs = std::max(0LL, rule->number(1, 100));
            }
        }
        res.set_content_provider(
            static_cast<std::size_t>(length), "application/octet-stream",
            [=, &req](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                if (stallSeconds >= 0) {
                    std::this_thread::sleep_for(std::chrono::seconds(stallSeconds));
                    return false;
                }
                long long n = std::min<long long>(wanted, kChunk);
                if (trickleBytes > 0) n = std::min(n, trickleBytes);
                if (cutAfter >= 0) {
                    // `offset` counts bytes of this answer, not of the file. With cut 1000, the
                    // call at offset 1000 gets n = 0 and returns false, so the connection ends
                    // after 1000 bytes although the declared length was larger.
                    n = std::min<long long>(n, cutAfter - static_cast<long long>(offset));
                    if (n <= 0) {
                        // For a reset, the linger is set only after the sent bytes have drained,
                        // so the client reads them and then meets the reset.
                        if (reset) abortOnClose(req, false);
                        return false;
                    }
                }
                std::vector<char> buffer(static_cast<std::size_t>(n));
                // `start` maps the answer's offset to the body's position, so a range beginning at
                // 900 reads body byte 900 at offset 0.
                if (!body->read(start + offset, buffer.data(), buffer.size())) return false;
                for (auto& c : buffer) c ^= flip;
                if (!sink.write(buffer.data(), buffer.size())) return false;
                if (trickleBytes > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(trickleMs));
                return true;
            });
    }

    // A body without a length that never ends; with a file, its bytes come first.
    static void endless(httplib::Response& res, std::shared_ptr<Body> first = nullptr) {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [offset = 0LL, first](std::size_t, httplib::DataSink& sink) mutable {
                std::vector<char> buffer(kChunk);
                const long long head = first ? first->size : 0;
                std::size_t n = 0;
                if (offset < head) {
                    n = static_cast<std::size_t>(std::min<long long>(kChunk, head - offset));
                    if (!first->read(offset, buffer.data(), n)) return false;
                    offset += static_cast<long long>(n);
                }
                for (; n < buffer.size(); ++n) buffer[n] = Body::generatedByte(offset++);
                return sink.write(buffer.data(), buffer.size());
            });
    }

    // Answers YES when the mail parameter holds an '@' and NO otherwise; a newsletter-answer file
    // in the content folder replaces that answer, sent as is, for every request.
    void newsletter(const httplib::Request& req, httplib::Response& res) {
        std::string answer =
            req.get_param_value("mail").find('@') != std::string::npos ? "YES" : "NO";
        std::ifstream override(content_ + "/newsletter-answer", std::ios::binary);
        if (override) {
            std::ostringstream text;
            text << override.rdbuf();
            answer = text.str();
        }
        res.set_content(answer, "text/plain");
    }

    // Takes path and rule as query parameters, for example rule "cut 1000"; an empty rule or
    // "none" removes the path's rule. The rule text is parsed with the path put in front, so it
    // has the same syntax as a line of a faults file.
    void control(const httplib::Request& req, httplib::Response& res) {
        std::string path = req.get_param_value("path");
        std::string ruleText = req.get_param_value("rule");
        if (path.empty()) {
            res.status = 400;
            return res.set_content("missing path\n", "text/plain");
        }
        if (ruleText.empty() || ruleText == "none") {
            faults_.remove(path);
            return res.set_content("OK\n", "text/plain");
        }
        std::string error;
        auto parsed = parseRuleLine(path + " " + ruleText, error);
        if (!parsed) {
            res.status = 400;
            return res.set_content(error + "\n", "text/plain");
        }
        faults_.set(parsed->first, parsed->second);
        res.set_content("OK\n", "text/plain");
    }

    std::string content_;
    RequestLog& log_;
    Faults& faults_;
};

// Always returns 2, so callers can return its result as the exit code.
int usage(const char* message) {
    std::cerr << "vendor-server: " << message << "\n"
              << "usage: vendor-server --content DIR [--port N] [--bind 127.0.0.1] [--log FILE]"
                 " [--faults FILE]\n"
                 "                     [--tls-cert FILE --tls-key FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Ignoring SIGPIPE turns a write to a closed connection into an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    std::string content, bind = "127.0.0.1", logPath, faultsPath, tlsCert, tlsKey;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Every option takes a value, so an option with nothing after it is a usage error.
        if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
        std::string value = argv[++i];
        if (arg == "--content")
            content = value;
        else if (arg == "--port") {
            try {
                port = std::stoi(value);
            } catch (...) {
                return usage("--port needs a number");
            }
            // Port 0 is allowed and means any free port.
            if (port < 0 || port > 65535) return usage("--port out of range");
        } else if (arg == "--bind")
            bind = value;
        else if (arg == "--log")
            logPath = value;
        else if (arg == "--faults")
            faultsPath = value;
        else if (arg == "--tls-cert")
            tlsCert = value;
        else if (arg == "--tls-key")
            tlsKey = value;
        else
            return usage(("unknown option " + arg).c_str());
    }
    if (content.empty()) return usage("--content is required");
    if (tlsCert.empty() != tlsKey.empty()) return usage("--tls-cert and --tls-key go together");
    struct stat st {};
    if (stat(content.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return usage(("no such folder: " + content).c_str());

    Faults faults;
    if (!faultsPath.empty()) {
        std::ifstream in(faultsPath);
        if (!in) return usage(("cannot read " + faultsPath).c_str());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            // '#' starts a comment anywhere on the line; blank lines are skipped, and the first
            // bad line stops the start with its file and line number.
            if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            std::string error;
            auto parsed = parseRuleLine(line, error);
            if (!parsed) {
                std::cerr << "vendor-server: " << faultsPath << ":" << number << ": " << error
                          << "\n";
                return 2;
            }
            // A later line for the same path replaces an earlier one.
            faults.set(parsed->first, parsed->second);
        }
    }
    RequestLog log(logPath);
    if (!log.ok(logPath)) return usage(("cannot write " + logPath).c_str());

    std::unique_ptr<httplib::Server> tlsOrPlain;
    if (tlsCert.empty()) {
        tlsOrPlain = std::make_unique<httplib::Server>();
    } else {
        // The TLS server is a kind of httplib::Server, so the rest of the setup is shared with the
        // plain one.
        auto tls = std::make_unique<httplib::SSLServer>(tlsCert.c_str(), tlsKey.c_str());
        if (!tls->is_valid()) return usage("cannot use the TLS certificate or key");
        tlsOrPlain = std::move(tls);
    }
    httplib::Server& server = *tlsOrPlain;
    // Stalls and trickles hold a thread each; do not let a few of them starve the rest.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // An idle connection is closed after 30 seconds, and one connection serves at most 1000
    // requests.
    server.set_keep_alive_timeout(30);
    server.set_keep_alive_max_count(1000);
    VendorServer vendor(content, log, faults);
    vendor.install(server);

    // bind_to_any_port returns the chosen port or -1, while bind_to_port only reports success, so
    // the given port is used as the result.
    int bound =
        port == 0 ? server.bind_to_any_port(bind) : (server.bind_to_port(bind, port) ? port : -1);
    if (bound <= 0) {
        std::cerr << "vendor-server: cannot listen on " << bind << ":" << port << "\n";
        return 1;
    }
    // Prints the port actually bound, which a caller needs when port 0 was asked for; endl flushes
    // the line at once.
    std::cout << "listening on " << (tlsCert.empty() ? "http" : "https") << "://" << bind << ":"
              << bound << std::endl;
    // Blocks serving requests until the server stops; a failed listen gives exit code 1.
    return server.listen_after_bind() ? 0 : 1;
}
