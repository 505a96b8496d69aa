// Measures how long the program takes from its start until the selection window is on screen,
// against a plain Qt window: both as whole processes under the same X display, the language
// already stored in a throwaway profile, the server a local vendor-server on the demo content.
// "On screen" is the X server's map of the top-level window with the awaited title, seen
// from outside the same way for both. One warm-up of each, then pairs side by side (the order
// alternating); the ratio is the median of the pairs' ratios.
//
//   measure-startup [--pairs N]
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 9;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::max(1, std::atoi(argv[i + 1]));

    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!std::getenv("DISPLAY") || (platform && std::strcmp(platform, "xcb") != 0)) {
        std::puts("start to the selection window: not measured (needs an X display)");
        return 0;
    }
    MapWatch watch;
    if (!watch.ok()) {
        std::fputs("start to the selection window: cannot connect to the X display\n", stderr);
        return 1;
    }

    char pattern[] = "/tmp/tolvane-startup-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    fs::create_directories(root / "config" / "tolvane");
    fs::create_directories(root / "data");
    fs::create_directories(root / "home" / "Desktop");
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    {
        std::ofstream settings(root / "config" / "tolvane" / "settings.ini");
        settings << "[Tolvane-Rechner\\Settings]\nLanguage=SG\n";
    }
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);

    Spawned server = spawn({VENDOR_SERVER_BIN, "--content", DEMO_CONTENT}, true);
    const std::string said = readLine(server.out);
    if (said.rfind("listening on ", 0) != 0) {
        std::fprintf(stderr, "vendor-server said: %s\n", said.c_str());
        return 1;
    }
    ::setenv("TOLVANE_SERVER_URL", said.substr(std::strlen("listening on ")).c_str(), 1);

    const std::vector<std::string> program{PROGRAM_BIN};
    const std::vector<std::string> bare{BARE_WINDOW_BIN, kBareTitle};
    std::vector<double> programMs, bareMs, ratios;
    bool failed = false;
    for (int pair = -1; pair < pairs && !failed; ++pair) {
        double p, b;
        if (pair % 2) {  // the warm-up and every other pair start with the program
            p = execToMapped(watch, program, kSelectionTitle);
            b = execToMapped(watch, bare, kBareTitle);
        } else {
            b = execToMapped(watch, bare, kBareTitle);
            p = execToMapped(watch, program, kSelectionTitle);
        }
        failed = p < 0 || b < 0;
        if (pair < 0 || failed) continue;
        programMs.push_back(p);
        bareMs.push_back(b);
        ratios.push_back(p / b);
    }

    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
    fs::remove_all(root);
    if (failed) {
        std::fputs("start to the selection window: a window did not appear within 20 s\n", stderr);
        return 1;
    }
    std::printf(
        "start to the selection window (language stored, local server), whole processes, %d "
        "pairs:\n  program median %.0f ms, bare Qt window median %.0f ms; ratio median %.2f x, "
        "range %.2f-%.2f x (goal 1.5 x)\n",
        pairs, median(programMs), median(bareMs), median(ratios),
        *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
