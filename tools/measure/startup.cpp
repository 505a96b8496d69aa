// Measures how long the program takes from its start until a window is on screen, against a
// plain Qt window: both as whole processes under the same X display, in a throwaway profile,
// the server a local vendor-server on the demo content. "On screen" is the X server's map of
// the top-level window with the awaited title, seen from outside the same way for both. One
// warm-up of each, then pairs side by side (the order alternating); the ratio is the median of
// the pairs' ratios.
//
//   measure-startup [--pairs N]                  the selection window, the language stored
//   measure-startup --first-windows [--pairs N]  the first window: the language window with
//                                                nothing stored, and the wait window with the
//                                                language stored
#include <poll.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Harness.h"
#include "MapWatch.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tolvane;

namespace {

constexpr const char* kSelectionTitle = "Tolvane Downloadmanager";
constexpr const char* kLanguageTitle = "Tolvane Download Manager";
constexpr const char* kWaitTitle = "Tolvane Download-Manager";
constexpr const char* kBareTitle = "bare Qt window";

// Milliseconds from the start of the process until its window titled `title` is mapped;
// negative when it does not come within 20 s. The process is ended afterwards.
double execToMapped(MapWatch& watch, const std::vector<std::string>& command,
                    const std::string& title) {
    watch.drain();
    const auto started = Clock::now();
    Spawned child = spawn(command, false);
    const bool mapped = watch.waitMapped(title, 20000);
    const auto seen = Clock::now();
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (!mapped) return -1;
    return std::chrono::duration<double, std::milli>(seen - started).count();
}

// A vendor-server on the demo content, with the faults of the file given (none when empty).
struct Server {
    Spawned process;
    std::string base;
    explicit Server(const std::string& faults) {
        std::vector<std::string> command{VENDOR_SERVER_BIN, "--content", DEMO_CONTENT};
        if (!faults.empty()) command.insert(command.end(), {"--faults", faults});
        process = spawn(command, true);
        const std::string said = readLine(process.out);
        if (said.rfind("listening on ", 0) == 0) base = said.substr(std::strlen("listening on "));
        else std::fprintf(stderr, "vendor-server said: %s\n", said.c_str());
    }
    ~Server() {
        kill(process.pid, SIGTERM);
        int status = 0;
        waitpid(process.pid, &status, 0);
    }
};

// One start measured in pairs against the bare window and printed. False when a window did
// not come.
bool measure(MapWatch& watch, int pairs, const char* what, const char* title,
             const fs::path& config, const std::string& server, const char* goal) {
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("TOLVANE_SERVER_URL", server.c_str(), 1);
    const std::vector<std::string> program{PROGRAM_BIN};
    const std::vector<std::string> bare{BARE_WINDOW_BIN, kBareTitle};
    std::vector<double> programMs, bareMs, ratios;
    for (int pair = -1; pair < pairs; ++pair) {
        double p, b;
        if (pair % 2) {  // the warm-up and every other pair start with the program
            p = execToMapped(watch, program, title);
            b = execToMapped(watch, bare, kBareTitle);
        } else {
            b = execToMapped(watch, bare, kBareTitle);
            p = execToMapped(watch, program, title);
        }
        if (p < 0 || b < 0) {
            std::fprintf(stderr, "start to the %s: a window did not appear within 20 s\n", what);
            return false;
        }
        if (pair < 0) continue;
        programMs.push_back(p);
        bareMs.push_back(b);
        ratios.push_back(p / b);
    }
    std::printf("start to the %s; whole processes, %d pairs:\n"
                "  program median %.0f ms, bare Qt window median %.0f ms\n",
                what, pairs, median(programMs), median(bareMs));
    printRatio("start/bare", ratios, std::string(what) + "; goal <= " + goal);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 9;
    bool firstWindows = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--first-windows") == 0)
            firstWindows = true;
    }

    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!std::getenv("DISPLAY") || (platform && std::strcmp(platform, "xcb") != 0)) {
        std::puts("start to the first window: not measured (needs an X display)");
        return 0;
    }
    MapWatch watch;
    if (!watch.ok()) {
        std::fputs("start to the first window: cannot connect to the X display\n", stderr);
        return 1;
    }

    char pattern[] = "/tmp/tolvane-startup-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    fs::create_directories(root / "stored" / "tolvane");
    fs::create_directories(root / "nothing");
    fs::create_directories(root / "data");
    fs::create_directories(root / "home" / "Desktop");
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    {
        std::ofstream settings(root / "stored" / "tolvane" / "settings.ini");
        settings << "[Tolvane-Rechner\\Settings]\nLanguage=SG\n";
        // The definitions list stalls: the wait window stays while it is watched for.
        std::ofstream(root / "faults") << "/money/deflist.txt stall 10\n";
    }
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);

    std::printf("load average at start %s\n", loadAverage().c_str());
    bool ok;
    if (firstWindows) {
        Server stalling((root / "faults").string());
        ok = !stalling.base.empty() &&
             measure(watch, pairs, "language window, nothing stored", kLanguageTitle,
                     root / "nothing", stalling.base, "1.3") &&
             measure(watch, pairs, "wait window, language stored", kWaitTitle, root / "stored",
                     stalling.base, "1.3");
    } else {
        Server demo("");
        ok = !demo.base.empty() &&
             measure(watch, pairs, "selection window, language stored, local server",
                     kSelectionTitle, root / "stored", demo.base, "1.5");
    }
    std::printf("load average at end %s\n", loadAverage().c_str());
    fs::remove_all(root);
    return ok ? 0 : 1;
}
