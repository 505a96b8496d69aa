// The settings file.
//
// One UTF-8 text file, shared by the suite's programs and readable by a person:
//
//   ; comments (also #) and blank lines are kept as they are
//   [Tolvane-Rechner\Settings]
//   Language=EN
//   MailAddress=jo@example.org
//
// A header names the application and the section, separated by one backslash; the
// entries below it are key=value lines. Names (application, section, key) match without
// regard to case (ASCII and Latin-1 letters); the spelling written first is kept.
//
// Names: the characters % \ [ ] = ; # " and control characters, spaces at either end,
// and bytes that are not UTF-8 are written as %HH, the byte in hex.
//
// Values: everything after the first '=', spaces and tabs at either end trimmed. Escapes:
//   \\   backslash          \n   line feed          \r   carriage return
//   \"   quote              \xHH the byte HH (other control characters, bytes not UTF-8)
// A backslash followed by anything else stands for itself, so a hand-typed path such as
// C:\tolvane\quarnel reads as it was typed. A value with a space at either end, or one
// that starts with a quote, is written between quotes: Key="  two spaces  ". An empty
// value is written as "Key=".
//
// CR LF line ends and a leading byte order mark are accepted. A line that is none of
// the above (no '=', an entry before any header, a header without its backslash), a
// line that holds a NUL byte, and a file larger than 4 MiB make the file
// damaged: what can be understood is still read, and the first write keeps the original
// aside as settings.ini.damaged-<timestamp> before it writes a new file. No write makes the
// file larger than 4 MiB: comments and blank lines give way from the end, and a write that
// still does not fit fails.
//
// Writes take an flock on settings.ini.lock (a separate file, so that renaming the
// settings file does not break the lock), re-read the file, change the one value, write
// settings.ini.tmp-XXXXXX in the same folder, fsync it, rename it over settings.ini and
// fsync the folder. A crash leaves either the old or the new file; temporary files of a
// crashed writer are removed by the next write. An update changes several values of one
// section under one such hold. A settings.ini that is a symbolic link stays one: the file
// it points to is replaced, in its own folder; the lock file is never followed.
//
// Lines the program does not change are written back byte for byte, also when they are not
// UTF-8 (another program's Windows-1252): such names and values are read as their bytes.

#include "platform/posix/FileSettingsStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>
#include <tuple>
#include <utility>

#include "start/Failure.h"
#include "start/Text.h"

namespace tolvane {

struct FileSettingsStore::Model {
    struct Line {
        enum class Kind { Other, Header, Entry };
        Kind kind = Kind::Other;
        std::string text;          // as it stands in the file, without the line end
        std::string app, section;  // Header: the names as spelt
        std::string key;           // Entry: the key as spelt
        std::size_t header = 0;    // Entry: index of its header line
    };
    using Id = std::tuple<std::string, std::string, std::string>;  // lower-case names

    std::vector<Line> lines;           // damaged lines are not among them
    std::map<Id, std::string> values;  // the first entry of a name wins
    bool exists = false;
    std::string damage;  // empty when the file is sound

    // Identity of the file read, to notice changes by other processes.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
};

namespace {

using Model = FileSettingsStore::Model;
using Kind = Model::Line::Kind;

bool sameFile(const Model& m, const struct stat& st) {
    return m.exists && m.dev == st.st_dev && m.ino == st.st_ino && m.size == st.st_size &&
           m.mtime.tv_sec == st.st_mtim.tv_sec && m.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           m.ctime.tv_sec == st.st_ctim.tv_sec && m.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

void setIdentity(Model& m, const struct stat& st) {
    m.dev = st.st_dev;
    m.ino = st.st_ino;
    m.size = st.st_size;
    m.mtime = st.st_mtim;
    m.ctime = st.st_ctim;
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, cp = c & 0x07;
    else
        return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8Length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

const char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Calls out(byte, escaped) for every byte, escaped when it is a control character or
// part of a byte sequence that is not UTF-8.
template <typename Out>
void forEachByte(std::string_view s, Out out) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8Length(s, i);
        auto c = static_cast<unsigned char>(s[i]);
        if (n == 0 || c < 0x20 || c == 0x7F) {
            out(s[i], true);
            ++i;
        } else {
            for (std::size_t k = 0; k < n; ++k) out(s[i + k], false);
            i += n;
        }
    }
}

std::string encodeName(std::string_view name) {
    std::string out;
    std::size_t pos = 0;
    forEachByte(name, [&](char c, bool escape) {
        bool atEnd = pos == 0 || pos + 1 == name.size();
        ++pos;
        if (escape || std::strchr("%\\[]=;#\"", c) != nullptr || (c == ' ' && atEnd)) {
            auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    });
    return out;
}

std::string decodeName(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() && (hi = hexValue(s[i + 1])) >= 0 &&
            (lo = hexValue(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string encodeValue(std::string_view value) {
    bool quoted =
        !value.empty() && (value.front() == ' ' || value.back() == ' ' || value.front() == '"');
    std::string out;
    if (quoted) out += '"';
    forEachByte(value, [&](char c, bool escape) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '"' && quoted)
            out += "\\\"";
        else if (escape) {
            auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    });
    if (quoted) out += '"';
    return out;
}

// Decodes the escapes from s[i]; with quoted, stops at the first unescaped quote and
// leaves i on it.
std::string decodeEscapes(std::string_view s, std::size_t& i, bool quoted) {
    std::string out;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (quoted && c == '"') return out;
        if (c != '\\' || i + 1 == s.size()) {
            out += c;
            continue;
        }
        char e = s[i + 1];
        int hi, lo;
        if (e == '\\' || e == '"') {
            out += e;
            ++i;
        } else if (e == 'n') {
            out += '\n';
            ++i;
        } else if (e == 'r') {
            out += '\r';
            ++i;
        } else if (e == 'x' && i + 3 < s.size() && (hi = hexValue(s[i + 2])) >= 0 &&
                   (lo = hexValue(s[i + 3])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 3;
        } else {
            out += c;  // a backslash that starts no escape stands for itself
        }
    }
    return out;
}

std::string decodeValue(std::string_view raw) {
    if (raw.size() >= 2 && raw.front() == '"') {
        std::size_t i = 1;
        std::string inner = decodeEscapes(raw, i, true);
        if (i + 1 == raw.size()) return inner;
    }
    std::size_t i = 0;
    return decodeEscapes(raw, i, false);
}

// Another program may have written a name in another encoding (Windows-1252): its bytes
// are kept apart from every other name, letters other than ASCII matched exactly.
std::string lowerName(std::string_view name) {
    if (validUtf8(name)) return text::lower(name);
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

Model::Id idOf(std::string_view app, std::string_view section, std::string_view key) {
    return {lowerName(app), lowerName(section), lowerName(key)};
}

std::string headerText(const std::string& app, const std::string& section) {
    return "[" + encodeName(app) + "\\" + encodeName(section) + "]";
}

std::string entryText(const std::string& key, const std::string& value) {
    return encodeName(key) + "=" + encodeValue(value);
}

Model parse(std::string_view data, bool truncated) {
    Model m;
    m.exists = true;
    if (truncated)
        m.damage =
            "it is larger than " + std::to_string(FileSettingsStore::kMaxFileSize) + " bytes";
    if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    std::size_t header = 0;
    bool inSection = false;
    std::size_t lineNo = 0;
    while (!data.empty()) {
        std::size_t end = data.find('\n');
        if (end == std::string_view::npos && truncated) break;  // cut off in the middle
        std::string_view line = data.substr(0, end);
        data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        Model::Line l;
        l.text = std::string(line);
        std::string_view t = trim(line);
        bool ok = true;
        // Bytes that are not UTF-8 (another program's Windows-1252) are read as they are and
        // the line is kept byte for byte unless its own value changes.
        if (line.find('\0') != std::string_view::npos) {
            ok = false;
        } else if (t.empty() || t.front() == ';' || t.front() == '#') {
            l.kind = Kind::Other;
        } else if (t.front() == '[') {
            std::string_view inner = t.substr(1, t.size() - 1);
            std::size_t sep = inner.find('\\');
            ok = t.back() == ']' && t.size() >= 2 && sep != std::string_view::npos &&
                 inner.find('\\', sep + 1) == std::string_view::npos;
            if (ok) {
                inner.remove_suffix(1);
                l.kind = Kind::Header;
                l.app = decodeName(trim(inner.substr(0, sep)));
                l.section = decodeName(trim(inner.substr(sep + 1)));
                header = m.lines.size();
                inSection = true;
            } else {
                inSection = false;  // its entries cannot be placed either
            }
        } else {
            std::size_t eq = t.find('=');
            ok = eq != std::string_view::npos && inSection;
            if (ok) {
                l.kind = Kind::Entry;
                l.key = decodeName(trim(t.substr(0, eq)));
                l.header = header;
                const auto& h = m.lines[header];
                std::string value = decodeValue(trim(t.substr(eq + 1)));
                // A carriage return left at the end would be taken for part of the line end
                // when the line is written back: write such an entry in escaped form.
                if (line.back() == '\r') l.text = entryText(l.key, value);
                m.values.emplace(idOf(h.app, h.section, l.key), std::move(value));
            }
        }
        if (ok)
            m.lines.push_back(std::move(l));
        else if (m.damage.empty())
            m.damage = "line " + std::to_string(lineNo) + " cannot be read";
    }
    return m;
}

std::string serialise(const Model& m) {
    std::string out;
    for (const auto& l : m.lines) {
        out += l.text;
        out += '\n';
    }
    return out;
}

// The file within cap bytes where comments and blank lines, given up from the end, make room:
// a file read up to the cap must not grow past it, or its own tail could not be read back.
std::string serialiseWithin(const Model& m, std::size_t cap) {
    std::size_t total = 0;
    for (const auto& l : m.lines) total += l.text.size() + 1;
    std::vector<bool> drop(m.lines.size(), false);
    for (std::size_t i = m.lines.size(); i-- > 0 && total > cap;) {
        if (m.lines[i].kind != Kind::Other) continue;
        drop[i] = true;
        total -= m.lines[i].text.size() + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < m.lines.size(); ++i) {
        if (drop[i]) continue;
        out += m.lines[i].text;
        out += '\n';
    }
    return out;
}

// Sets one value in the model's lines, keeping the spellings already in the file.
void apply(Model& m, const std::string& app, const std::string& section, const std::string& key,
           const std::string& value) {
    Model::Id id = idOf(app, section, key);
    std::string appL = std::get<0>(id), sectionL = std::get<1>(id);
    std::optional<std::size_t> firstHeader;
    std::string appSpelling = app;
    bool appSeen = false;
    for (std::size_t i = 0; i < m.lines.size(); ++i) {
        auto& l = m.lines[i];
        if (l.kind == Kind::Header) {
            bool sameApp = lowerName(l.app) == appL;
            if (sameApp && !appSeen) appSpelling = l.app, appSeen = true;
            if (sameApp && !firstHeader && lowerName(l.section) == sectionL) firstHeader = i;
        } else if (l.kind == Kind::Entry) {
            const auto& h = m.lines[l.header];
            if (idOf(h.app, h.section, l.key) == id) {
                l.text = entryText(l.key, value);
                m.values[id] = value;
                return;
            }
        }
    }
    Model::Line entry;
    entry.kind = Kind::Entry;
    entry.key = key;
    entry.text = entryText(key, value);
    if (firstHeader) {
        // After the last entry of the section's first block, before its trailing comments.
        std::size_t at = *firstHeader + 1, last = *firstHeader;
        for (; at < m.lines.size() && m.lines[at].kind != Kind::Header; ++at)
            if (m.lines[at].kind == Kind::Entry) last = at;
        entry.header = *firstHeader;
        m.lines.insert(m.lines.begin() + static_cast<std::ptrdiff_t>(last + 1), std::move(entry));
        for (std::size_t i = last + 2; i < m.lines.size(); ++i)
            if (m.lines[i].kind == Kind::Entry && m.lines[i].header > last) ++m.lines[i].header;
    } else {
        if (!m.lines.empty() && !trim(m.lines.back().text).empty()) m.lines.push_back({});
        Model::Line h;
        h.kind = Kind::Header;
        h.app = appSpelling;
        h.section = section;
        h.text = headerText(appSpelling, section);
        m.lines.push_back(std::move(h));
        entry.header = m.lines.size() - 1;
        m.lines.push_back(std::move(entry));
    }
    m.values[id] = value;
}

const char kNewFileComment[] =
    "; Settings of the Tolvane programs. Names match without regard to case.\n"
    "; In values \\\\ \\n \\r \\\" \\xHH are escapes; \"...\" keeps spaces at the ends.\n";

std::int32_t errorNumber(int e) {
    switch (e) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return err::DiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
            return err::PermissionDenied;
        case ENOENT:
        case ENOTDIR:
            return err::PathNotFound;
        default:
            return err::PathFileAccess;
    }
}

// load()'s answer for a pipe, a device or a socket where the file should be.
constexpr int kNotAFile = -1;

std::string describe(int e) {
    return e == kNotAFile ? "it is a pipe, device or socket, not a file" : std::strerror(e);
}

[[noreturn]] void fail(const std::string& path, const std::string& what, int e) {
    std::string d = "The settings could not be saved to " + path + ": " + what;
    if (e != 0) d += ": " + describe(e);
    d += ". The file was not changed.";
    throw Failure(e > 0 ? errorNumber(e) : err::PathFileAccess, d);
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads the file, at most kMaxFileSize bytes. Returns the errno of a failure, 0 when
// the model was filled (also when the file does not exist).
int load(const std::string& path, Model& m) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            m = Model{};
            return 0;
        }
        return errno;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errno;
    // Nothing but a file can be replaced safely.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return kNotAFile;
    std::string data;
    data.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1,
                                      FileSettingsStore::kMaxFileSize + 1));
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got == data.size() && data.size() <= FileSettingsStore::kMaxFileSize)
            data.resize(std::min(data.size() * 2, FileSettingsStore::kMaxFileSize + 1));
    }
    data.resize(got);
    bool truncated = got > FileSettingsStore::kMaxFileSize;
    if (truncated) data.resize(FileSettingsStore::kMaxFileSize);
    m = parse(data, truncated);
    setIdentity(m, st);
    return 0;
}

int makeFolders(const std::string& folder) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        std::string part = folder.substr(0, pos);
        if (part.empty()) continue;
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Copies the file to a new name that does not exist yet; never overwrites anything.
int copyAside(const std::string& from, const std::string& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) return errno;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return errno;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !writeAll(out.get(), std::string_view(buf, n))) ||
            (n == 0 && ::fsync(out.get()) != 0)) {
            int e = errno;
            ::unlink(to.c_str());
            return e;
        }
        if (n == 0) return 0;
    }
}

// Keeps the damaged file under a new name; returns that name or fails.
std::string keepAside(const std::string& path) {
    std::string base = path + ".damaged-" + timestamp();
    for (int k = 1; k < 1000; ++k) {
        std::string name = k == 1 ? base : base + "-" + std::to_string(k);
        if (::link(path.c_str(), name.c_str()) == 0) return name;
        if (errno == EEXIST) continue;
        int e = copyAside(path, name);  // where hard links are not to be had
        if (e == 0) return name;
        if (e == EEXIST) continue;
        fail(path, "the damaged file could not be kept aside as " + name, e);
    }
    fail(path, "the damaged file could not be kept aside (too many earlier copies)", 0);
}

void removeStaleTemporaries(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name.substr(0, prefix.size()) == prefix) ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

// An exclusive flock on the lock file, waited for up to the timeout.
Fd lockExclusive(const std::string& path, const std::string& lockPath,
                 std::chrono::milliseconds timeout) {
    // Never through a link: the lock file is made where it stands or not at all.
    Fd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
    if (fd.get() < 0 && errno == ELOOP)
        fail(path, "the lock file " + lockPath + " is a symbolic link, which is not followed", 0);
    if (fd.get() < 0) fail(path, "cannot open the lock file " + lockPath, errno);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) fail(path, "cannot lock " + lockPath, errno);
        if (std::chrono::steady_clock::now() >= deadline) {
            auto s = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
            throw Failure(err::PathFileAccess,
                          "The settings could not be saved to " + path +
                              ": another program has held the lock file " + lockPath +
                              " for more than " + std::to_string(s / 1000) + "." +
                              std::to_string(s % 1000 / 100) + " s. The file was not changed.");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(8000));
    }
}

}  // namespace

FileSettingsStore::FileSettingsStore() : FileSettingsStore(defaultPath()) {}

FileSettingsStore::FileSettingsStore(std::string path) : path_(std::move(path)) {}

FileSettingsStore::~FileSettingsStore() = default;

std::string FileSettingsStore::defaultPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string config;
    if (xdg != nullptr && xdg[0] == '/') {  // a relative value is to be ignored
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home != nullptr && home[0] != '\0' ? home : "";
        if (h.empty()) {
            if (passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
                h = pw->pw_dir;
        }
        config = (h.empty() ? std::string("/tmp") : h) + "/.config";
    }
    while (config.size() > 1 && config.back() == '/') config.pop_back();
    return config + "/tolvane/settings.ini";
}

void FileSettingsStore::notice(std::string text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    notices_.push_back(std::move(text));
}

std::vector<std::string> FileSettingsStore::takeNotices() { return std::exchange(notices_, {}); }

const FileSettingsStore::Model& FileSettingsStore::current() {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            cache_ = std::make_unique<Model>();
            return *cache_;
        }
    } else if (cache_ && sameFile(*cache_, st)) {
        return *cache_;
    }
    auto m = std::make_unique<Model>();
    std::string problem;
    if (int e = load(path_, *m); e != 0) {
        problem = "The settings file " + path_ + " cannot be read: " + describe(e);
        *m = Model{};  // read as empty
    } else if (!m->damage.empty()) {
        problem = "The settings file " + path_ + " is damaged (" + m->damage +
                  "); what can be read is used.";
    }
    if (!problem.empty() && problem != lastProblem_) std::fprintf(stderr, "%s\n", problem.c_str());
    lastProblem_ = problem;
    cache_ = std::move(m);
    return *cache_;
}

std::optional<std::string> FileSettingsStore::read(const std::string& app,
                                                   const std::string& section,
                                                   const std::string& key) {
    const Model& m = current();
    auto it = m.values.find(idOf(app, section, key));
    if (it == m.values.end()) return std::nullopt;
    return it->second;
}

void FileSettingsStore::write(const std::string& app, const std::string& section,
                              const std::string& key, const std::string& value) {
    modify([&](Model& m) {
        apply(m, app, section, key, value);
        return true;
    });
}

namespace {

// One section of the model as it was read under the lock; writes change the model.
class ModelSection : public SettingsSection {
public:
    ModelSection(Model& m, const std::string& app, const std::string& section)
        : m_(m), app_(app), section_(section) {}
    std::optional<std::string> read(const std::string& key) override {
        auto it = m_.values.find(idOf(app_, section_, key));
        if (it == m_.values.end()) return std::nullopt;
        return it->second;
    }
    void write(const std::string& key, const std::string& value) override {
        apply(m_, app_, section_, key, value);
        written = true;
    }
    bool written = false;

private:
    Model& m_;
    const std::string& app_;
    const std::string& section_;
};

// The file a write replaces: a settings file that is a symbolic link stays one, and the
// file it points to is replaced where it lies.
std::string resolveLinks(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string to(static_cast<std::size_t>(PATH_MAX), '\0');
        ssize_t n = ::readlink(p.c_str(), to.data(), to.size());
        if (n <= 0) return p;
        to.resize(static_cast<std::size_t>(n));
        p = to.front() == '/' ? to : folderOf(p) + "/" + to;
    }
    fail(path, "it is a chain of symbolic links that does not end", ELOOP);
}

}  // namespace

void FileSettingsStore::update(const std::string& app, const std::string& section,
                               const std::function<void(SettingsSection&)>& change) {
    modify([&](Model& m) {
        ModelSection s(m, app, section);
        change(s);
        return s.written;
    });
}

void FileSettingsStore::modify(const std::function<bool(Model&)>& change) {
    const std::string linkFolder = folderOf(path_);
    if (int e = makeFolders(linkFolder); e != 0)
        fail(path_, "cannot make the folder " + linkFolder, e);

    Fd lock = lockExclusive(path_, path_ + ".lock", lockTimeout_);
    const std::string target = resolveLinks(path_);
    const std::string folder = folderOf(target);
    const std::string tmpPrefix = baseOf(target) + ".tmp-";
    removeStaleTemporaries(folder, tmpPrefix);

    Model m;
    if (int e = load(path_, m); e != 0) fail(path_, "the file cannot be read", e);
    const bool fresh = !m.exists;
    mode_t mode = 0600;
    if (m.exists) {
        struct stat st;
        if (::stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
    }
    if (!change(m)) return;
    std::string data = serialise(m);
    if (fresh) data = kNewFileComment + data;
    bool reparse = fresh;
    if (data.size() > kMaxFileSize) {
        data = serialiseWithin(m, kMaxFileSize);
        if (data.size() > kMaxFileSize)
            fail(path_, "it would grow larger than " + std::to_string(kMaxFileSize) + " bytes", 0);
        reparse = true;
    }

    std::string keptAs;
    if (!m.damage.empty()) keptAs = keepAside(target);

    std::string tmp = folder + "/" + tmpPrefix + "XXXXXX";
    Fd out(::mkostemp(tmp.data(), O_CLOEXEC));
    if (out.get() < 0) fail(path_, "cannot make a temporary file in " + folder, errno);
    auto abandon = [&](const std::string& what) {
        int e = errno;
        ::unlink(tmp.c_str());
        fail(path_, what, e);
    };
    if (::fchmod(out.get(), mode) != 0) abandon("cannot set the permissions of " + tmp);
    if (!writeAll(out.get(), data)) abandon("cannot write " + tmp);
    if (::fsync(out.get()) != 0) abandon("cannot flush " + tmp + " to the disk");
    if (::close(out.release()) != 0) abandon("cannot write " + tmp);
    if (::rename(tmp.c_str(), target.c_str()) != 0) abandon("cannot replace the file with " + tmp);

    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0 && ::fsync(dir.get()) != 0 && errno != EINVAL)
        throw Failure(errorNumber(errno), "The settings were saved to " + path_ +
                                              " but the folder could not be flushed to the disk: " +
                                              std::strerror(errno) + ".");

    // The file now holds exactly this model; remember it so that the next read costs a stat.
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0) {
        if (reparse) m = parse(data, false);
        m.exists = true;
        m.damage.clear();
        setIdentity(m, st);
        cache_ = std::make_unique<Model>(std::move(m));
    } else {
        cache_.reset();
    }
    if (!keptAs.empty())
        notice("The settings file " + path_ + " was damaged; it was kept as " + keptAs +
               " and a new one written.");
}

std::string FileSettingsStore::foldName(std::string_view name) { return lowerName(name); }

}  // namespace tolvane
