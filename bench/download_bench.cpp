// Downloads a large file from tools/vendor-server the way the program does (clsDownload with
// its progress window shown by the Qt renderer, libcurl, the POSIX file services), once as a
// default build does (unkeyed) and once as a build with the vendor's key does (keyed: SHA-256 of
// every byte, matched against a release list entry), beside what a user does by hand:
//   curl+flush            `curl -o FILE`, then the file and its folder flushed to the disk, as
//                         ours does before it counts a download done
//   curl+sha256sum+flush  the same with `sha256sum FILE` between, as a careful user checks a
//                         download against the vendor's list
// Every side is timed the same way, as a whole process (or the processes in a row) from start
// to exit; ours with the program's own set-up of Qt and its window, less a fixed pause that lets
// the window stand before the transfer. One warm-up of every side that is not counted, then
// runs side by side, the order turning; a ratio is the median of the ratios of the runs made
// side by side, shown with its range and the number of pairs.
//
//   download_bench [--repeat N] SIZE...      SIZE: bytes, or with K, M or G; N at least 1
//                                            (default 9)
//
// Each download of ours runs in a fresh child process (this program again, with --child), so
// its peak resident memory (VmHWM) belongs to that one download alone.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Harness.h"
#include "platform/posix/CurlHttpClient.h"
#include "platform/posix/DesktopShell.h"
#include "platform/posix/FileSettingsStore.h"
#include "platform/posix/OpenSslCrypto.h"
#include "platform/posix/PosixServices.h"
#include "platform/qt/QtWindowSystem.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/Context.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tolvane::loadAverage;
using tolvane::median;
using tolvane::printRatio;
using tolvane::readLine;
using tolvane::spawn;
using tolvane::Spawned;

namespace {

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

// Where the processor time goes, by sampling: every millisecond of the process's processor
// time a signal notes whether the program was in the yield. Cheaper and truer than reading a
// clock around each of the quarter million yields of a gigabyte.
volatile std::sig_atomic_t samples = 0;
volatile std::sig_atomic_t yieldSamples = 0;
// The processor time spent hashing, on whichever thread hashes.
std::atomic<long long> hashNanoseconds{0};

long long threadNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void onProfile(int) {
    ++samples;
    if (tolvane::UnattendedWindows::inYield) ++yieldSamples;
}

// The platform's hashing, its processor time counted.
class SampledCrypto : public tolvane::Crypto {
  public:
    std::unique_ptr<tolvane::Sha256> sha256() const override {
        struct Marked : tolvane::Sha256 {
            std::unique_ptr<tolvane::Sha256> inner;
            void update(std::string_view bytes) override {
                const long long start = threadNanoseconds();
                inner->update(bytes);
                hashNanoseconds += threadNanoseconds() - start;
            }
            tolvane::Sha256Digest finish() override { return inner->finish(); }
        };
        auto m = std::make_unique<Marked>();
        m->inner = real_.sha256();
        return m;
    }
    bool verifyP256(std::string_view key, std::string_view message,
                    std::string_view signature) const override {
        return real_.verifyP256(key, message, signature);
    }

  private:
    tolvane::OpenSslCrypto real_;
};

// The release list entry of a file: its size and SHA-256.
std::pair<std::string, std::string> entryOf(const fs::path& file) {
    auto hash = tolvane::OpenSslCrypto().sha256();
    std::ifstream in(file, std::ios::binary);
    std::string buffer(1 << 20, '\0');
    std::uint64_t size = 0;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        hash->update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
        size += static_cast<std::uint64_t>(in.gcount());
    }
    return {std::to_string(size), tolvane::release::hex(hash->finish())};
}

void sampleProcessorTime(bool on) {
    if (on) {
        struct sigaction action {};
        action.sa_handler = onProfile;
        action.sa_flags = SA_RESTART;
        sigaction(SIGPROF, &action, nullptr);
    }
    itimerval every{};
    if (on) every.it_interval.tv_usec = every.it_value.tv_usec = 1000;
    setitimer(ITIMER_PROF, &every, nullptr);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// One download as the run does it, checked against the file's entry when keyed; prints
// "seconds hwmBeforeKiB hwmAfterKiB syncs complete cpuSeconds yieldCpuSeconds eventPasses
// settleSeconds hashCpuSeconds".
int child(int argc, char** argv, const std::string& url, const std::string& target, bool keyed,
          const std::string& size, const std::string& sha256) {
    QApplication app(argc, argv);
    tolvane::PosixServices sys(argc, argv);
    tolvane::QtWindowSystem qt;
    tolvane::UnattendedWindows windows(qt);
    tolvane::FileSettingsStore store;
    tolvane::CurlHttpClient http;
    tolvane::DesktopShellFactory shell;
    tolvane::Context ctx(sys, windows, store, http, shell, url.substr(0, url.find("/money/")));
    ctx.strLanguage = "EN";
    SampledCrypto crypto;
    tolvane::release::Entry entry{url.substr(url.find("/money/") + 1), std::stoll(size), {}};
    for (std::size_t i = 0; i < entry.sha256.size(); ++i)
        entry.sha256[i] = static_cast<std::uint8_t>(std::stoi(sha256.substr(2 * i, 2), nullptr, 16));
    if (keyed) {
        ctx.signing.crypto = &crypto;
        ctx.signing.publicKeyPem = "checked";  // the list itself is the parent's, no signature
        ctx.signing.list = tolvane::release::List{1, {entry}};
    }

    auto download = tolvane::showDownload(ctx, url, tolvane::PosixServices::toWindowsPath(target));
    qt.syncNow();
    // The window's first paint (fonts, style, the mapping on the display) is the show's, not
    // the download's: the clock starts once the window stands.
    const auto settleStart = Clock::now();
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    const double settled = std::chrono::duration<double>(Clock::now() - settleStart).count();
    const long syncsBefore = qt.syncCount();
    const long passesBefore = qt.eventPassCount();
    const long hwmBefore = statusKiB("VmHWM");

    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    sampleProcessorTime(true);
    download->CopyURLToFile();
    sampleProcessorTime(false);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuBefore;

    std::printf("%.6f %ld %ld %ld %d %.6f %.6f %ld %.6f %.6f\n", seconds, hwmBefore,
                statusKiB("VmHWM"), qt.syncCount() - syncsBefore,
                download->bolComplete && windows.boxes == 0, cpu,
                samples > 0 ? cpu * yieldSamples / samples : 0.0,
                qt.eventPassCount() - passesBefore, settled,
                hashNanoseconds / 1e9);
    return 0;
}

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
    close(fd);
    return text;
}

// Waits for the child; its peak resident memory in KiB, as its own /proc entry said last.
long reap(pid_t pid, int& status) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    long peak = -1;
    for (;;) {
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);)
            if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::stol(line.substr(6)));
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || done < 0) return peak;
        usleep(2000);
    }
}

// The file and then its folder on the disk, as a durable replace leaves them.
void flushToDisk(const fs::path& file) {
    for (const fs::path& p : {file, file.parent_path()}) {
        int fd = ::open(p.c_str(), O_RDONLY);
        if (fd < 0) throw std::runtime_error("cannot open " + p.string());
        ::fsync(fd);
        ::close(fd);
    }
}

long long parseSize(std::string s) {
    long long factor = 1;
    char unit = s.empty() ? 0 : static_cast<char>(std::toupper(s.back()));
    if (unit == 'K' || unit == 'M' || unit == 'G') {
        factor = unit == 'K' ? 1LL << 10 : unit == 'M' ? 1LL << 20 : 1LL << 30;
        s.pop_back();
    }
    return std::stoll(s) * factor;
}

std::string mib(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MiB", bytes / 1048576.0);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--child")
        return child(1, argv, argv[2], argv[3], std::string(argv[4]) == "keyed", argv[5], argv[6]);

    int repeat = 9;
    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            sizes.push_back(parseSize(a));
    }
    if (sizes.empty()) sizes = {256LL << 20, 1LL << 30};

    char pattern[] = "/tmp/tolvane-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    fs::create_directories(root / "content");
    fs::create_directories(root / "target");

    Spawned server = spawn({VENDOR_SERVER_BIN, "--content", (root / "content").string()}, true);
    const std::string said = readLine(server.out);
    if (said.rfind("listening on ", 0) != 0) {
        std::fprintf(stderr, "vendor-server said: %s\n", said.c_str());
        return 1;
    }
    const std::string base = said.substr(std::strlen("listening on "));
    std::printf("downloads from %s, %s, %d pairs each after a warm-up; load average at start %s\n",
                base.c_str(),
                std::getenv("QT_QPA_PLATFORM")
                    ? std::getenv("QT_QPA_PLATFORM")
                    : (std::string("xcb on ") + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "?"))
                          .c_str(),
                repeat, loadAverage().c_str());
    std::fflush(stdout);

    int failures = 0;
    const std::string self = fs::read_symlink("/proc/self/exe");
    for (long long size : sizes) {
        const std::string name = "bench-" + std::to_string(size) + ".bin";
        const fs::path source = root / "content" / name;
        const fs::path target = root / "target" / name;
        {
            // Sparse: the server reads zeros from the page cache, so the disk is not measured.
            int fd = ::open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0 || ftruncate(fd, size) != 0) return 1;
            ::close(fd);
        }
        const std::string url = base + "/money/" + name;
        const auto entry = entryOf(source);

        struct Ours {
            double seconds = 0, inside = 0, cpu = 0, inYield = 0, inHashing = 0;
            long hwmBefore = 0, hwmAfter = 0, syncs = 0, passes = 0;
        };
        struct Run {
            Ours unkeyed, keyed;
            double flushed = 0, checked = 0;
        };
        std::vector<Run> runs;
        auto seconds = [](Clock::time_point since) {
            return std::chrono::duration<double>(Clock::now() - since).count();
        };
        auto check = [&](const char* who, int status) {
            if (status != 0 || !fs::exists(target) ||
                fs::file_size(target) != static_cast<std::uintmax_t>(size)) {
                std::fprintf(stderr, "%s failed for %s\n", who, name.c_str());
                ++failures;
            }
            fs::remove(target);
        };
        auto curl = [&](int& status) {
            Spawned c = spawn({"curl", "-s", "-o", target.string(), url}, false);
            reap(c.pid, status);
        };
        auto ours = [&](bool keyed, Ours& o, int& status) {
            auto start = Clock::now();
            Spawned d = spawn({self, "--child", url, target.string(), keyed ? "keyed" : "unkeyed",
                               entry.first, entry.second},
                              true);
            std::istringstream line(readAll(d.out));
            reap(d.pid, status);
            o.seconds = seconds(start);
            int complete = 0;
            double settled = 0;
            line >> o.inside >> o.hwmBefore >> o.hwmAfter >> o.syncs >> complete >> o.cpu >>
                o.inYield >> o.passes >> settled >> o.inHashing;
            o.seconds -= settled;  // the wait for the window to stand
            if (!line || !complete) status = 1;
            check(keyed ? "our keyed download" : "our download", status);
        };
        for (int r = -1; r < repeat; ++r) {  // -1: the warm-up
            Run run;
            // The order turns with each run, so that no side always finds the cache warmer.
            for (int k = 0; k < 4; ++k) {
                fs::remove(target);
                int status = 0;
                switch ((k + r + 1) % 4) {
                    case 0: {
                        auto start = Clock::now();
                        curl(status);
                        if (status == 0) flushToDisk(target);
                        run.flushed = seconds(start);
                        check("curl with a flush", status);
                        break;
                    }
                    case 1: {
                        auto start = Clock::now();
                        curl(status);
                        if (status == 0) {
                            Spawned h = spawn({"sha256sum", target.string()}, true);
                            const std::string said = readAll(h.out);
                            reap(h.pid, status);
                            if (said.rfind(entry.second + " ", 0) != 0) status = 1;
                        }
                        if (status == 0) flushToDisk(target);
                        run.checked = seconds(start);
                        check("curl with sha256sum and a flush", status);
                        break;
                    }
                    case 2: ours(false, run.unkeyed, status); break;
                    case 3: ours(true, run.keyed, status); break;
                }
            }
            if (r >= 0) runs.push_back(run);
        }
        fs::remove(target);
        fs::remove(source);

        auto all = [&](auto field) {
            std::vector<double> v;
            for (const Run& r : runs) v.push_back(field(r));
            return v;
        };
        auto med = [&](auto field) { return median(all(field)); };
        const double mb = size / 1048576.0;
        auto side = [&](const char* label, double t) {
            std::printf("  %-22s %8.3f s %6.0f MiB/s\n", label, t, mb / t);
        };
        std::printf("%s, medians of %d pairs:\n", mib(size).c_str(), repeat);
        side("ours (unkeyed)", med([](const Run& r) { return r.unkeyed.seconds; }));
        side("ours keyed", med([](const Run& r) { return r.keyed.seconds; }));
        side("curl+flush", med([](const Run& r) { return r.flushed; }));
        side("curl+sha256sum+flush", med([](const Run& r) { return r.checked; }));
        printRatio("ours/curl+flush", all([](const Run& r) { return r.unkeyed.seconds / r.flushed; }),
                   "goal <= 1.0");
        printRatio("keyed/curl+sha256sum+flush",
                   all([](const Run& r) { return r.keyed.seconds / r.checked; }), "goal <= 0.9");
        printRatio("keyed/unkeyed",
                   all([](const Run& r) { return r.keyed.seconds / r.unkeyed.seconds; }),
                   "goal <= 1.1");
        double cpu = 0, inYield = 0, keyedCpu = 0, inHashing = 0;
        for (const Run& r : runs) {
            cpu += r.unkeyed.cpu;
            inYield += r.unkeyed.inYield;
            keyedCpu += r.keyed.cpu;
            inHashing += r.keyed.inHashing;
        }
        const Run& last = runs.back();
        std::printf(
            "  ours: transfer %.3f s of the process's %.3f s; yield %.1f %% of its CPU (goal < 5 "
            "%%), %ld passes of the event loop, %ld repaints\n",
            med([](const Run& r) { return r.unkeyed.inside; }),
            med([](const Run& r) { return r.unkeyed.seconds; }),
            cpu > 0 ? 100.0 * inYield / cpu : 0.0, last.unkeyed.passes, last.unkeyed.syncs);
        std::printf("  keyed: transfer %.3f s; hashing (SHA-256) %.1f %% of its CPU\n",
                    med([](const Run& r) { return r.keyed.inside; }),
                    keyedCpu > 0 ? 100.0 * inHashing / keyedCpu : 0.0);
        long before = 0, after = 0, keyedAfter = 0;
        for (const Run& r : runs) {
            before = std::max(before, r.unkeyed.hwmBefore);
            after = std::max(after, r.unkeyed.hwmAfter);
            keyedAfter = std::max(keyedAfter, r.keyed.hwmAfter);
        }
        std::printf("  peak resident: ours %ld KiB (%ld KiB before the transfer, +%ld KiB), keyed "
                    "%ld KiB\n",
                    after, before, after - before, keyedAfter);
        std::fflush(stdout);
    }

    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
    close(server.out);
    fs::remove_all(root);
    std::printf("load average at end %s\n", loadAverage().c_str());
    return failures == 0 ? 0 : 1;
}
