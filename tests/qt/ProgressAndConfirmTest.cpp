// The progress window and the confirmation dialog as the Qt window system shows them.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <algorithm>

#include "QtWorld.h"
#include "install/CheckInstallPath.h"
#include "install/frmMSGBox.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"

using namespace tolvane;
using namespace tolvane::qttest;

namespace {

bool yellowish(const QColor& c) { return c.red() > 200 && c.green() > 180 && c.blue() < 60; }

class ProgressAndConfirmTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(w.windows.dpi(), 96.0); }
    QtWorld w;
};

TEST_F(ProgressAndConfirmTest, ProgressWindowAndItsBar) {
    auto form = std::make_shared<frmShowDownload>();
    auto download = std::make_shared<clsDownload>(w.ctx);
    form->objDownload = download;
    w.windows.show(form, false);
    QWidget* win = w.windows.window(*form);
    EXPECT_EQ(win->windowTitle(), "Tolvane Download Manager");
    EXPECT_EQ(win->size(), QSize(378, 145));  // a line taller than the design, for lblProgress
    const Qt::WindowFlags flags = win->windowFlags();
    EXPECT_NE(win->windowType(), Qt::Tool);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(win->minimumSize(), win->maximumSize());
    EXPECT_EQ(win->windowIcon().pixmap(32, 32).toImage(),
              QtWindowSystem::programIcon().pixmap(32, 32).toImage());
    expectControls(w.windows, *form,
                   {{"lblDownload", {9, 8, 360, 38}, "Downloade die folgende Datei:"},
                    {"Frame1", {13, 50, 354, 36}, {}},
                    {"lblPercent", {2, 8, 349, 25}, {}},  // the bar full; the load step empties it
                    {"lblProgress", {13, 89, 354, 16}, ""},
                    {"cmdCancel", {127, 108, 121, 33}, "Abbrechen"}});

    QWidget* frame = w.windows.widget(*form, "Frame1");
    auto* bar = qobject_cast<QProgressBar*>(w.windows.widget(*form, "lblPercent"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->parentWidget(), frame);
    EXPECT_TRUE(frame->rect().contains(bar->geometry()));
    // Qt's progress bar: a screen reader knows it as one and reads its value.
    QAccessibleInterface* barReader = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(barReader, nullptr);
    EXPECT_EQ(barReader->role(), QAccessible::ProgressBar);
    ASSERT_NE(barReader->valueInterface(), nullptr);
    EXPECT_EQ(bar->maximum(), 349);
    EXPECT_EQ(bar->value(), 0);  // the load step empties it
    // Every width the download steps through fills the track that far, in light blue.
    for (double twips = 735; twips <= 5235; twips += 500) {
        SCOPED_TRACE(twips);
        form->lblPercent.width = twips;
        w.windows.syncNow();
        const int filled = w.windows.toPixels(twips);
        EXPECT_EQ(bar->value(), filled);
        EXPECT_EQ(barReader->valueInterface()->currentValue().toInt(), filled);
        QImage image = win->grab(QRect(bar->mapTo(win, QPoint(0, 0)), bar->size())).toImage();
        EXPECT_EQ(image.pixelColor(filled / 2, image.height() / 2), QColor(128, 128, 255));
        EXPECT_EQ(image.pixelColor(filled - 1, image.height() / 2), QColor(128, 128, 255));
        // Right of the bar the track shows, not the bar's colour.
        if (filled < image.width()) {
            EXPECT_NE(image.pixelColor(filled, image.height() / 2), QColor(128, 128, 255));
        }
    }

    form->lblDownload.caption = "/home/erika/.local/share/tolvane/quarnel.exe";
    w.windows.syncNow();
    EXPECT_EQ(qobject_cast<QLabel*>(w.windows.widget(*form, "lblDownload"))->text(),
              "/home/erika/.local/share/tolvane/quarnel.exe");

    // The line under the bar fits on one line and is what a screen reader reads. (QLabel tells
    // a screen reader of each change; the offscreen platform has none to tell.)
    auto* line = qobject_cast<QLabel*>(w.windows.widget(*form, "lblProgress"));
    for (const char* text : {"999,9 von 999,9 MB — 999,9 MB/s — noch 59 min 59 s",
                             "999.9 of 999.9 MB — 999.9 MB/s — 59 min 59 s left"}) {
        form->lblProgress.caption = text;
        w.windows.syncNow();
        EXPECT_EQ(line->text(), QString::fromUtf8(text));
        EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
        EXPECT_LE(line->fontMetrics().height(), line->height());
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(line);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->text(QAccessible::Name), QString::fromUtf8(text));
    }

    click(w.windows.widget(*form, "cmdCancel"));
    EXPECT_TRUE(download->bolCancel);
    win->close();  // no close button: still there
    EXPECT_TRUE(form->loaded);
}

TEST_F(ProgressAndConfirmTest, ConfirmationDialogAsDesigned) {
    auto form = std::make_shared<frmMSGBox>(w.ctx);
    form->chkConfirm.caption = "Set path to /home/erika/.local/share\\tolvane";
    w.windows.show(form, false);
    QWidget* win = w.windows.window(*form);
    // At its design position, moved in as far as its frame would stick out of the screen.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(win->pos(),
              QPoint(std::min(390, work.right() + 1 - win->frameGeometry().width()), 298));
    EXPECT_TRUE(work.contains(win->frameGeometry()));
    EXPECT_EQ(win->size(), QSize(407, 233));
    EXPECT_FALSE(win->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(win->windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_FALSE(win->windowIcon().isNull());
    expectControls(w.windows, *form,
                   {{"lblMessage", {56, 16, 329, 113}, "Label1"},
                    {"Picture1", {8, 24, 41, 41}, {}},
                    {"chkConfirm", {48, 144, 337, 17}, {}},
                    {"cmdOK", {112, 184, 97, 33}, "#"},
                    {"cmdCancel", {216, 184, 97, 33}, "#"}});

    // The warning picture: a yellow triangle with a black mark.
    QImage picture = w.windows.widget(*form, "Picture1")->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    int yellow = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) yellow += yellowish(picture.pixelColor(x, y));
    EXPECT_GT(yellow, 200);
    EXPECT_TRUE(hasPixel(picture, Qt::black));

    // Painting the window runs its Paint handler: with the box clear it disables OK, even
    // after code enabled it again.
    QWidget* ok = w.windows.widget(*form, "cmdOK");
    // The window's first paint comes from the event loop, a few milliseconds after the show.
    EXPECT_TRUE(waitFor([&] { return !form->cmdOK.enabled; }));
    EXPECT_FALSE(ok->isEnabled());
    form->cmdOK.enabled = true;
    w.windows.syncNow();
    ASSERT_TRUE(ok->isEnabled());
    win->repaint();
    EXPECT_TRUE(waitFor([&] { return !ok->isEnabled(); }));
}

TEST_F(ProgressAndConfirmTest, AQuestionLongerThanItsLabelGrowsTheDialog) {
    auto form = std::make_shared<frmMSGBox>(w.ctx);
    std::string message;
    for (int i = 0; i < 12; ++i)
        message += "Line " + std::to_string(i + 1) + " of the question\r\n";
    message += "The last line";
    form->lblMessage.caption = message;
    form->chkConfirm.caption = "Confirm";
    QSize size;
    QRect label, box, ok;
    whenReady([&] {
        QWidget* win = topLevel("frmMSGBox");
        if (!win || QApplication::activeModalWidget() != win) return false;
        size = win->size();
        label = w.windows.widget(*form, "lblMessage")->geometry();
        box = w.windows.widget(*form, "chkConfirm")->geometry();
        ok = w.windows.widget(*form, "cmdOK")->geometry();
        w.windows.hide(*form);
        return true;
    });
    w.windows.show(form, true);
    auto* shown = static_cast<QLabel*>(w.windows.widget(*form, "lblMessage"));
    EXPECT_GE(label.height(), shown->heightForWidth(label.width()));
    EXPECT_GT(label.height(), 113);
    // What lay below the label moved down by as much, and the window with it.
    const int grown = label.height() - 113;
    EXPECT_EQ(box.top(), 144 + grown);
    EXPECT_EQ(ok.top(), 184 + grown);
    EXPECT_EQ(size, QSize(407, 233 + grown));
}

// The install-path question as the program asks it, answered with the mouse.
TEST_F(ProgressAndConfirmTest, InstallPathQuestionNeedsTheTickBeforeOK) {
    struct Case {
        bool confirm;
        std::string expected;
    } cases[] = {{true, "\\home\\erika\\.local\\share\\tolvane\\"},
                 {false, "\\home\\erika\\Rechner\\"}};
    w.ctx.strLanguage = "EN";
    w.sys.slashDisplay = true;  // paths as a Linux user reads them
    w.sys.env["programfiles"] = "\\home\\erika\\.local\\share";
    w.sys.addFolder("\\home\\erika\\.local\\share");
    w.sys.addFolder("\\home\\erika\\Rechner");
    w.sys.addFile("\\home\\erika\\Rechner\\quarnel.exe", "MZ");
    w.store.set("Quarnel", "AppName", "quarnel");
    // Any message box (a failed move) is recorded and closed, so that it cannot hang the test.
    QStringList boxes;
    QTimer guard;
    guard.setInterval(5);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->accept();
        }
    });
    guard.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.confirm);
        w.store.set("Quarnel", "AppPath", "\\home\\erika\\Rechner\\");
        struct Seen {
            QString title, message, box;
            bool wholeText = false;
            bool okAtShow = true, okTicked = false, okAfterExpose = false, okUnticked = true;
        } seen;
        whenReady([&] {
            QWidget* win = topLevel("frmMSGBox");
            if (!win || QApplication::activeModalWidget() != win) return false;
            auto* ok = win->findChild<QPushButton*>("cmdOK");
            waitFor([&] { return !ok->isEnabled(); });  // the first paint
            auto* box = win->findChild<QCheckBox*>("chkConfirm");
            seen.title = win->windowTitle();
            auto* message = win->findChild<QLabel*>("lblMessage");
            seen.message = message->text();
            // Every line of the question is inside its label, and the label above the box.
            seen.wholeText = message->heightForWidth(message->width()) <= message->height() &&
                             message->geometry().bottom() < box->geometry().top() &&
                             ok->geometry().bottom() < win->height();
            seen.box = box->text();
            seen.okAtShow = ok->isEnabled();
            const QPoint onBox(6, box->height() / 2);
            click(box, onBox);
            seen.okTicked = ok->isEnabled();
            win->repaint();  // covered and uncovered
            processFor(40);
            seen.okAfterExpose = ok->isEnabled();
            click(box, onBox);
            seen.okUnticked = ok->isEnabled();
            if (c.confirm) {
                click(box, onBox);
                click(ok);
            } else {
                click(win->findChild<QPushButton*>("cmdCancel"));
            }
            return true;
        });
        EXPECT_EQ(CheckInstallPath(w.ctx), c.expected);
        EXPECT_EQ(seen.title, "Installation path check");
        EXPECT_TRUE(seen.message.startsWith("Your installation path (now: '/home/erika/Rechner/')"))
            << seen.message.toStdString();
        EXPECT_TRUE(seen.message.contains("path (/home/erika/.local/share/tolvane) you may"));
        EXPECT_TRUE(seen.wholeText);
        EXPECT_EQ(seen.box, "Set path to /home/erika/.local/share/tolvane");
        EXPECT_FALSE(seen.okAtShow);
        EXPECT_TRUE(seen.okTicked);
        EXPECT_TRUE(seen.okAfterExpose);
        EXPECT_FALSE(seen.okUnticked);
        EXPECT_EQ(w.ctx.intMaxiboxResult, 0);
        EXPECT_EQ(topLevel("frmMSGBox"), nullptr);
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
    EXPECT_TRUE(w.sys.exists("\\home\\erika\\.local\\share\\tolvane\\quarnel.exe"));
}

}  // namespace
