// Downloads a large file from tools/vendor-server the way the program does (clsDownload with
// its progress window shown by the Qt renderer, libcurl, the POSIX file services) and, for
// comparison, with the curl command line tool; prints times, throughput, peak memory of the
// download and the renderer's repaints.
//
//   download_bench [--repeat N] [--keep-going] SIZE...      SIZE: bytes, or with K, M or G
//
// Each download of ours runs in a fresh child process (this program again, with --child), so
// its peak resident memory (VmHWM) belongs to that one download alone.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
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

#include "platform/posix/CurlHttpClient.h"
#include "platform/posix/DesktopShell.h"
#include "platform/posix/FileSettingsStore.h"
#include "platform/posix/PosixServices.h"
#include "platform/qt/QtWindowSystem.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/Context.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

// The renderer, except that a message box is printed instead of waiting for a click.
class UnattendedWindows : public tolvane::WindowSystem {
public:
    explicit UnattendedWindows(tolvane::QtWindowSystem& qt) : qt_(qt) {}
    void show(const std::shared_ptr<tolvane::Form>& form, bool modal) override {
        qt_.show(form, modal);
    }
    void hide(tolvane::Form& form) override { qt_.hide(form); }
    void unload(tolvane::Form& form) override { qt_.unload(form); }
    void doEvents() override { qt_.doEvents(); }
    void messageBox(const std::string& prompt, int, const std::string& title) override {
        std::fprintf(stderr, "message box \"%s\": %s\n", title.c_str(), prompt.c_str());
        ++boxes;
    }
    std::string inputBox(const std::string&, const std::string&) override { return {}; }
    void beep() override {}
    [[noreturn]] void endProgram() override { std::_Exit(3); }
    int boxes = 0;

private:
    tolvane::QtWindowSystem& qt_;
};

// One download as the run does it; prints "seconds hwmBeforeKiB hwmAfterKiB syncs complete".
int child(int argc, char** argv, const std::string& url, const std::string& target) {
    QApplication app(argc, argv);
    tolvane::PosixServices sys(argc, argv);
    tolvane::QtWindowSystem qt;
    UnattendedWindows windows(qt);
    tolvane::FileSettingsStore store;
    tolvane::CurlHttpClient http;
    tolvane::DesktopShellFactory shell;
    tolvane::Context ctx(sys, windows, store, http, shell, url.substr(0, url.find("/money/")));
    ctx.strLanguage = "EN";

    auto download = std::make_shared<tolvane::clsDownload>(ctx);
    download->URL = url;
    download->FileName = tolvane::PosixServices::toWindowsPath(target);
    auto window = std::make_shared<tolvane::frmShowDownload>();
    window->objDownload = download;
    download->frmShowDownload = window;
    windows.show(window, false);
    qt.syncNow();
    QCoreApplication::processEvents();
    const long syncsBefore = qt.syncCount();
    const long hwmBefore = statusKiB("VmHWM");

    const auto start = Clock::now();
    download->CopyURLToFile();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("%.6f %ld %ld %ld %d\n", seconds, hwmBefore, statusKiB("VmHWM"),
                qt.syncCount() - syncsBefore, download->bolComplete && windows.boxes == 0);
    return 0;
}

struct Spawned {
    pid_t pid = -1;
    int out = -1;
};

Spawned spawn(const std::vector<std::string>& args, bool captureOut) {
    int fds[2] = {-1, -1};
    if (captureOut && pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOut) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Spawned s;
    int rc = posix_spawnp(&s.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (captureOut) close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    s.out = fds[0];
    return s;
}

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
    close(fd);
    return text;
}

// Waits for the child; its peak resident memory in KiB.
long reap(pid_t pid, int& status) {
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

std::string readLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") return child(1, argv, argv[2], argv[3]);

    int repeat = 3;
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
    std::printf(
        "server %s, %s, %d run(s) each, median shown\n", base.c_str(),
        std::getenv("QT_QPA_PLATFORM")
            ? std::getenv("QT_QPA_PLATFORM")
            : (std::string("xcb on ") + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "?"))
                  .c_str(),
        repeat);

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

        std::vector<double> ours, theirs;
        long hwmBefore = 0, hwmAfter = 0, syncs = 0, curlPeak = 0;
        for (int r = 0; r < repeat; ++r) {
            int status = 0;
            // curl first, then ours, so neither always finds the cache warmer.
            fs::remove(target);
            auto start = Clock::now();
            Spawned c = spawn({"curl", "-s", "-o", target.string(), url}, false);
            curlPeak = std::max(curlPeak, reap(c.pid, status));
            theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (status != 0 || fs::file_size(target) != static_cast<std::uintmax_t>(size)) {
                std::fprintf(stderr, "curl failed for %s\n", name.c_str());
                ++failures;
            }

            fs::remove(target);
            Spawned d = spawn({self, "--child", url, target.string()}, true);
            std::istringstream line(readAll(d.out));
            reap(d.pid, status);
            double seconds = 0;
            long before = 0, after = 0, s = 0;
            int complete = 0;
            line >> seconds >> before >> after >> s >> complete;
            if (!line || status != 0 || !complete ||
                fs::file_size(target) != static_cast<std::uintmax_t>(size)) {
                std::fprintf(stderr, "our download failed for %s\n", name.c_str());
                ++failures;
            }
            ours.push_back(seconds);
            hwmBefore = std::max(hwmBefore, before);
            hwmAfter = std::max(hwmAfter, after);
            syncs = s;
        }
        fs::remove(target);
        fs::remove(source);

        const double t = median(ours), c = median(theirs);
        std::printf(
            "%s: ours %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s), ratio %.2f; "
            "peak resident %ld KiB (%ld KiB before the transfer, +%ld KiB), curl %ld KiB; "
            "%ld repaints\n",
            mib(size).c_str(), t, size / 1048576.0 / t, c, size / 1048576.0 / c, t / c, hwmAfter,
            hwmBefore, hwmAfter - hwmBefore, curlPeak, syncs);
        std::fflush(stdout);
    }

    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
    close(server.out);
    fs::remove_all(root);
    return failures == 0 ? 0 : 1;
}
