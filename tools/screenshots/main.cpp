// Renders every window of the program into PNG files, as the Qt window system shows it:
//
//     window-screenshots <folder>
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise. The windows are the program's own
// form models; only the services behind them (settings, server, files) are stand-ins filled
// with sample data.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "Samples.h"
#include "fakes/Fakes.h"
#include "install/CheckInstallPath.h"
#include "platform/qt/QtWindowSystem.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/clsRechner.h"
#include "start/frmLanguage.h"
#include "start/frmWait.h"
#include "ui/EntryText.h"
#include "ui/frmDownload.h"

using namespace tolvane;

namespace {

// Set once in main before any picture is taken; every saved file path is built against this
// folder.
QDir outDir;
// Counts missing windows, unwritable files, pictures that were never taken and wrong list counts;
// main returns 1 when it is not zero.
int failures = 0;

// Spins the event loop for `ms` milliseconds so pending layout, show and paint events run before a
// grab. Each processEvents pass is capped at 5 ms, so the clock is checked often and the wait ends
// close to `ms`.
void settle(int ms = 40) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A null window counts as a failure instead of being dereferenced. grab renders the widget into a
// pixmap itself, so the picture does not depend on what a real screen shows.
void save(QWidget* window, const QString& file) {
    if (!window) {
        std::fprintf(stderr, "%s: no window\n", qPrintable(file));
        ++failures;
        return;
    }
    const QString path = outDir.filePath(file);
    if (!window->grab().save(path, "PNG")) {
        std::fprintf(stderr, "%s: cannot write\n", qPrintable(path));
        ++failures;
        return;
    }
    // One line per written picture, with its size, so the run's output lists what was produced.
    std::printf("%s (%dx%d)\n", qPrintable(path), window->width(), window->height());
}

// Builds a left-button press and release at a point in `w`'s own coordinates. sendEvent delivers
// synchronously, so the widget's handlers have run when this returns. The release carries NoButton
// as the held-buttons state because nothing stays pressed after it.
void click(QWidget* w, QPoint pos) {
    QMouseEvent press(QEvent::MouseButtonPress, pos, w->mapToGlobal(pos), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, w->mapToGlobal(pos), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Clicks the middle of the widget, which suits buttons whose whole face reacts.
void click(QWidget* w) { click(w, w->rect().center()); }

// Returns the first visible top-level widget with this object name, or null; hidden windows are
// skipped so a closed form with the same name is not picked.
QWidget* topLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

// Runs `step` from the event loop until it returns true, for acting inside a modal show.
void whenReady(std::function<bool()> step) {
    // The timer has no parent and deletes itself with deleteLater once `step` succeeds; if `step`
    // never returns true it keeps firing every 5 ms. A QTimer also fires inside a nested event
    // loop, which is what lets `step` act while a modal show blocks the caller.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // `step` is captured by value so it outlives this call; the timer pointer is captured so the
    // lambda can stop and free its own timer.
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// A fresh set of fake services per picture, so no state passes from one window to the next. `ctx`
// is declared last because members are built in declaration order and it refers to all the
// services above it.
struct World {
    fake::FakeServices sys;
    QtWindowSystem windows;
    fake::FakeSettingsStore store;
    samples::SnapshotHttp http;
    fake::FakeShellFactory shell;
    Context ctx{sys, windows, store, http, shell, "http://vendor.test"};

    explicit World(const std::string& language) {
        ctx.strLanguage = language;
        sys.slashDisplay = true;  // paths as the Linux ring shows them
        // An empty home drive leaves the home path to stand alone, as the Linux paths need.
        sys.env["programfiles"] = "\\home\\erika\\.local\\share";
        sys.env["homedrive"] = "";
        sys.env["Homepath"] = "\\home\\erika";
        // The folders must exist in the fake file system, or the program's path checks would treat
        // the sample locations as missing.
        sys.addFolder("\\home\\erika\\.local\\share");
        sys.addFolder("\\home\\erika\\.local\\share\\tolvane");
    }
};

void languageWindow() {
    // An empty language, since this is the form shown before any language has been chosen.
    World w("");
    auto form = std::make_shared<frmLanguage>(w.ctx);
    // show returns here, so settle and save can run right after it.
    w.windows.show(form, false);
    settle();
    save(w.windows.window(*form), "language.png");
}

void waitWindow(const std::string& language, const QString& file) {
    World w(language);
    auto form = std::make_shared<frmWait>(w.ctx);
    w.windows.show(form, false);
    settle();
    save(w.windows.window(*form), file);
}

// Saves the same form twice: its first page as it opens, then the list page after the simulated
// user steps.
void selectionWindow(const std::string& language, const QString& suffix) {
    World w(language);
    auto rechner = samples::selectionOffers(w.ctx);
    auto form = std::make_shared<frmDownload>(w.ctx);
    form->objRechner = rechner;
    w.windows.show(form, false);
    settle();
    save(w.windows.window(*form), "selection-welcome-" + suffix + ".png");

    // The user goes on, moves two entries to the right and selects one of them.
    click(w.windows.widget(*form, "cmdNext"));
    // cmdNext must come first: it leads to the page that holds both lists.
    click(w.windows.widget(*form, "cmdRight"));
    auto* available = qobject_cast<QListWidget*>(w.windows.widget(*form, "lstAvailable"));
    auto* download = qobject_cast<QListWidget*>(w.windows.widget(*form, "lstDownload"));
    // List items take mouse input through the viewport, so the point is given in viewport
    // coordinates; the rect is the check box of row 1 of the available list.
    click(available->viewport(), QtWindowSystem::checkBoxRect(available, 1).center());
    click(download->viewport(), download->visualItemRect(download->item(1)).center());
    settle();
    // The second list should then hold two entries; any other count is a failure, but the picture
    // is still written so it can be looked at.
    if (download->count() != 2) ++failures;
    save(w.windows.window(*form), "selection-lists-" + suffix + ".png");
}

// The callback runs inside the download's read loop; syncNow brings the widgets up to the model's
// current values before they are painted and grabbed.
void progressWindow(const std::string& language, const QString& file) {
    World w(language);
    const bool taken = samples::progressMidway(
        w.ctx, w.http, w.sys, "\\home\\erika\\.local\\share\\tolvane\\quarnel.exe", w.windows,
        [&](Form& form) {
            w.windows.syncNow();
            settle();
            save(w.windows.window(form), file);
        });
    // False when the download ended before the read on which the picture is due.
    if (!taken) ++failures;
}

void confirmation(const std::string& language, const QString& file) {
    World w(language);
    // The stored program path and its existing folder are the sample state for which the question
    // box is expected; without a box, `taken` stays false and counts as a failure.
    w.sys.addFolder("\\home\\erika\\Rechner");
    w.store.set("Quarnel", "AppPath", "\\home\\erika\\Rechner\\");
    bool taken = false;
    // Registered before CheckInstallPath because that call blocks in the modal box; the step acts
    // from the timer inside that modal loop.
    whenReady([&] {
        QWidget* win = topLevel("frmMSGBox");
        // Waits until the box is both found and the active modal widget, so the grab does not
        // catch it half shown.
        if (!win || QApplication::activeModalWidget() != win) return false;
        auto* ok = win->findChild<QPushButton*>("cmdOK");
        if (ok->isEnabled()) return false;  // its first paint has not run yet
        save(win, file);
        taken = true;
        // Cancelling closes the modal box, which lets CheckInstallPath return.
        click(win->findChild<QPushButton*>("cmdCancel"));
        return true;
    });
    CheckInstallPath(w.ctx);
    if (!taken) ++failures;
}

}  // namespace

// Exit codes: 2 for wrong arguments, 1 when the folder cannot be made or any picture failed, 0
// otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    outDir = QDir(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates the folder with any missing parents and also succeeds when it already
    // exists.
    if (!outDir.mkpath(".")) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    {
        QtWindowSystem probe;  // sets up the font mapping
        // Prints which family the design-time font resolves to here, so a picture with odd text
        // metrics can be traced to font substitution.
        QFont design("MS Sans Serif");
        design.setPointSizeF(8.25);
        std::printf("design font: %s at %.0f dpi\n", qPrintable(QFontInfo(design).family()),
                    probe.dpi());
    }

    languageWindow();
    waitWindow("EN", "wait-en.png");
    waitWindow("SG", "wait-de.png");
    selectionWindow("EN", "en");
    selectionWindow("SG", "de");
    progressWindow("EN", "progress-en.png");
    progressWindow("SG", "progress-de.png");
    confirmation("EN", "confirm-install-path-en.png");
    confirmation("SG", "confirm-install-path-de.png");
    // Every picture is attempted even after a failure; only the exit code reports them.
    return failures == 0 ? 0 : 1;
}
