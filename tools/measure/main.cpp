// Measures how quickly the program answers a person while a download waits on a slow server,
// and what its windows cost while nothing happens:
//
//   cancel     from a click on "Abbrechen" to the end of the download
//   repaint    from a request to draw the progress window again (as when a window that covered
//              it goes away) to its paint
//   idle       wake-ups of the program while the selection window waits for the user
//
// each while the server trickles (100 bytes every 50 ms) and while it stalls (headers, then
// nothing for 8 s). The click and the repaint request come from another thread, as the window
// system's would, while the program is inside the download.
//
//   measure-responsiveness [--runs N] [--idle SECONDS]
#include <sys/stat.h>
#include <sys/wait.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "platform/posix/CurlHttpClient.h"
#include "platform/posix/DesktopShell.h"
#include "platform/posix/FileSettingsStore.h"
#include "platform/posix/PosixServices.h"
#include "platform/qt/QtWindowSystem.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/Context.h"
#include "start/clsRechner.h"
#include "ui/frmDownload.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tolvane;

namespace {

// Fractional milliseconds from a to b, negative when b comes before a.
double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Notes the first paint of a window after it was armed.
class PaintWatch : public QObject {
public:
    // Set by the person thread and cleared by the first paint after it, so it is atomic; painted
    // is read only after that thread is joined.
    std::atomic<bool> armed{false};
    Clock::time_point painted{};

protected:
    // Returns false so the paint still reaches the window; exchange lets only the first paint
    // after arming record a time.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && armed.exchange(false)) painted = Clock::now();
        return false;
    }
};

// -1 marks a figure that was not measured, which figure() prints as "never".
struct Sample {
    double cancelMs = -1;
    double repaintMs = -1;
    bool cancelled = false;
};

// Runs one download on this thread while a second thread asks for a repaint at 700 ms and clicks
// "cmdCancel" at 1500 ms. Both arrive as posted events, which only this thread's event loop
// handles, so they are seen only if the download turns that loop while it waits.
Sample downloadAndInterrupt(QtWindowSystem& qt, Context& ctx, const std::string& url,
                            const fs::path& target) {
    auto download = std::make_shared<clsDownload>(ctx);
    download->URL = url;
    download->FileName = PosixServices::toWindowsPath(target.string());
    auto window = std::make_shared<frmShowDownload>();
    window->objDownload = download;
    download->frmShowDownload = window;
    ctx.windows.show(window, false);
    qt.syncNow();
    QCoreApplication::processEvents();
    QWidget* win = qt.window(*window);
    QWidget* cancel = qt.widget(*window, "cmdCancel");
    PaintWatch watch;
    win->installEventFilter(&watch);

    // Written by the person thread and read only after join(), which orders the two.
    Clock::time_point asked{}, clicked{};
    std::thread person([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        asked = Clock::now();
        watch.armed = true;
        // Queued, so update() runs on the window's own thread; Qt may merge it with other pending
        // paints.
        QMetaObject::invokeMethod(
            win, [win] { win->update(); }, Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const QPoint at = cancel->rect().center();
        clicked = Clock::now();
        // Press and release at the button's centre, in its own coordinates, are posted in that
        // order and handled in that order.
        QCoreApplication::postEvent(
            cancel, new QMouseEvent(QEvent::MouseButtonPress, at, at, Qt::LeftButton,
                                    Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            cancel, new QMouseEvent(QEvent::MouseButtonRelease, at, at, Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier));
    });
    // Returns when the download ends: by the cancel, by the stall, or by the whole file. With 1
    // MiB at 100 bytes per 50 ms the trickle would take about 524 s, so in that mode the cancel is
    // what ends it.
    download->CopyURLToFile();
    const auto ended = Clock::now();
    person.join();

    Sample s;
    s.cancelled = download->bolCancel;
    // A download that ended by itself was not cancelled, however soon after the click.
    s.cancelMs = s.cancelled ? msBetween(clicked, ended) : -1;
    // Counted only when a paint consumed the armed flag and came after the request; otherwise
    // repaintMs stays -1.
    if (!watch.armed && watch.painted >= asked) s.repaintMs = msBetween(asked, watch.painted);
    // Removed before watch goes out of scope; processEvents lets what this run left queued be
    // handled before the next run.
    win->removeEventFilter(&watch);
    QCoreApplication::processEvents();
    return s;
}

// One decimal below 10 ms, none above: 4.27 gives "4.3 ms", 123.4 gives "123 ms".
std::string figure(double ms) {
    if (ms < 0) return "never";
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.1f ms" : "%.0f ms", ms);
    return text;
}

// Unmeasured (-1) values sort last, so a failed run shows as "never" in the slowest figure. The
// median is element size/2: index 1 of 3 runs, index 2 of 4.
void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end(), [](double a, double b) {
        return (a < 0 ? 1e18 : a) < (b < 0 ? 1e18 : b);  // never is the slowest
    });
    std::printf("  %-8s median %s, slowest %s (goal < 100 ms)\n", what,
                figure(ms[ms.size() / 2]).c_str(), figure(ms.back()).c_str());
}

// Shows the selection window and lets 500 ms of paints pass. It then counts the event dispatcher's
// awake signals for the given seconds. The timer that ends the wait is itself one of them.
int idleWakeUps(Context& ctx, QtWindowSystem& qt, int seconds) {
    auto rechner = std::make_shared<clsRechner>(ctx);
    auto form = std::make_shared<frmDownload>(ctx);
    form->objRechner = rechner;
    ctx.windows.show(form, false);
    auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(500);  // the first paints
    int wakeUps = 0;
    auto counter = QObject::connect(QAbstractEventDispatcher::instance(),
                                    &QAbstractEventDispatcher::awake, [&wakeUps] { ++wakeUps; });
    // The difference in syncCount over the idle period is what gets printed as repaints.
    const long syncs = qt.syncCount();
    runFor(seconds * 1000);
    QObject::disconnect(counter);
    std::printf(
        "  idle selection window: %d wake-ups in %d s (1 of them the end of the "
        "measurement), %ld repaints (goal: none while nothing changes)\n",
        wakeUps, seconds, qt.syncCount() - syncs);
    ctx.windows.unload(*form);
    return wakeUps;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3, idleSeconds = 10;
    // Options are read as flag/value pairs. A trailing flag without a value is ignored, and a
    // value below 1 or not a number becomes 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--idle") == 0) idleSeconds = std::max(1, std::atoi(argv[i + 1]));
    }

    // mkdtemp fills in the XXXXXX in place. HOME and the XDG folders point into this tree, so
    // settings and data written during the run stay in it.
    char pattern[] = "/tmp/tolvane-measure-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    for (const char* dir : {"content", "target", "home", "config", "data"})
        fs::create_directories(root / dir);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // 1 MiB per file. The faults file assigns "trickle 100 50" to one path and "stall 8" to the
    // other.
    for (const char* name : {"trickle.bin", "stall.bin"}) {
        std::ofstream file(root / "content" / name, std::ios::binary);
        file << std::string(1 << 20, 'x');
    }
    {
        std::ofstream faults(root / "faults");
        faults << "/money/trickle.bin trickle 100 50\n/money/stall.bin stall 8\n";
    }

    QApplication app(argc, argv);
    PosixServices sys(argc, argv);
    QtWindowSystem qt;
    UnattendedWindows windows(qt);
    FileSettingsStore store;
    CurlHttpClient http;
    DesktopShellFactory shell;

    // The server's first output line must be "listening on " followed by its base URL; any other
    // first line ends the run with 1.
    Spawned server = spawn({VENDOR_SERVER_BIN, "--content", (root / "content").string(), "--faults",
                            (root / "faults").string()},
                           true);
    const std::string said = readLine(server.out);
    if (said.rfind("listening on ", 0) != 0) {
        std::fprintf(stderr, "vendor-server said: %s\n", said.c_str());
        return 1;
    }
    const std::string base = said.substr(std::strlen("listening on "));
    Context ctx(sys, windows, store, http, shell, base);
    ctx.strLanguage = "SG";
    std::printf("renderer %s, %d run(s) each\n", qPrintable(QGuiApplication::platformName()), runs);

    // Each run of a mode writes to the same target file.
    for (const char* mode : {"trickle", "stall"}) {
        std::vector<double> cancels, repaints;
        int cancelled = 0;
        for (int r = 0; r < runs; ++r) {
            Sample s = downloadAndInterrupt(qt, ctx, base + "/money/" + mode + ".bin",
                                            root / "target" / (std::string(mode) + ".bin"));
            cancels.push_back(s.cancelMs);
            repaints.push_back(s.repaintMs);
            // The bool adds as 0 or 1.
            cancelled += s.cancelled;
        }
        std::printf("while the server %ss:\n", mode);
        report("cancel", cancels);
        report("repaint", repaints);
        std::printf("  %d of %d downloads ended by the cancel, %d by %s\n", cancelled, runs,
                    runs - cancelled, std::string(mode) == "stall" ? "the stall" : "the server");
    }
    idleWakeUps(ctx, qt, idleSeconds);

    // Terminates and reaps the server before the temporary tree is removed.
    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
    fs::remove_all(root);
    return 0;
}
