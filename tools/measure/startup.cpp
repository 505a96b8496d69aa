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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tolvane;

namespace {

constexpr const char* kSelectionTitle = "Tolvane Downloadmanager";
constexpr const char* kBareTitle = "bare Qt window";

class MapWatch {
public:
    MapWatch() : conn_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        netWmName_ = atom("_NET_WM_NAME");
        xcb_flush(conn_);
        ok_ = true;
    }
    ~MapWatch() { xcb_disconnect(conn_); }
    bool ok() const { return ok_; }

    // Forgets what happened before: maps of earlier runs are no answer to this one.
    void drain() {
        sync();
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) std::free(e);
        unnamed_.clear();
    }

    // Waits until a top-level window titled `title` is mapped; false after `timeoutMs`.
    bool waitMapped(const std::string& title, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
                const bool found = answers(e, title);
                std::free(e);
                if (found) return true;
            }
            if (xcb_connection_has_error(conn_)) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - Clock::now())
                                  .count();
            if (left <= 0) return false;
            ::poll(&p, 1, static_cast<int>(left));
        }
    }

private:
    // A round trip: every event the server sent before is in the queue afterwards.
    void sync() {
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    }

    std::optional<std::string> name(xcb_window_t w) {
        for (xcb_atom_t property : {netWmName_, static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
            auto* r = xcb_get_property_reply(
                conn_, xcb_get_property(conn_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                nullptr);
            if (!r) continue;
            std::string value(static_cast<const char*>(xcb_get_property_value(r)),
                              xcb_get_property_value_length(r));
            std::free(r);
            if (!value.empty()) return value;
        }
        return std::nullopt;
    }

    // A window may be mapped before its title is set: then its title changes are watched.
    bool answers(xcb_generic_event_t* e, const std::string& title) {
        switch (e->response_type & 0x7f) {
            case XCB_MAP_NOTIFY: {
                const xcb_window_t w = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                const auto n = name(w);
                if (n) return *n == title;
                const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(conn_, w, XCB_CW_EVENT_MASK, &mask);
                xcb_flush(conn_);
                unnamed_.insert(w);
                const auto late = name(w);  // the title may have come before the watch
                return late && *late == title;
            }
            case XCB_PROPERTY_NOTIFY: {
                const xcb_window_t w = reinterpret_cast<xcb_property_notify_event_t*>(e)->window;
                if (!unnamed_.count(w)) return false;
                const auto n = name(w);
                return n && *n == title;
            }
            default:
                return false;
        }
    }

    xcb_connection_t* conn_;
    xcb_window_t root_ = 0;
    xcb_atom_t netWmName_ = XCB_ATOM_NONE;
    std::set<xcb_window_t> unnamed_;
    bool ok_ = false;
};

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
