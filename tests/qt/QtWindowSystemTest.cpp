/*
 * Tests the Qt window system against the form model. Showing a form builds one widget per control,
 * scaled from twips at 15 per pixel (96 dpi, checked in SetUp). Changes to the model reach the
 * widgets through syncNow, or through doEvents yields that a throttle paces. Widget clicks run the
 * model's handlers. Mouse events are sent straight to the widgets, and answerModal polls from a
 * timer so it can answer message and input boxes from inside their own modal loops. Each test gets
 * a fresh QtWindowSystem, which holds each shown form's shared_ptr while the form is loaded.
 * Several tests count event-loop passes, syncs and dispatcher wake-ups against the layout's pacing
 * constants.
 */
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "platform/qt/QtWindowSystem.h"
#include "start/Failure.h"
#include "start/Form.h"
#include "start/Layout.h"

using namespace tolvane;

namespace {

// A window with one control of every kind, in the manner of the program's windows.
class TestForm : public Form {
  public:
    // The form's place and size are in twips; at 15 twips a pixel they give a 400x300 client area
    // at (100, 80). Each add call passes name, kind, caption, left, top, width, height and tab
    // index.
    TestForm() : Form("frmTest") {
        caption = "Test window";
        left = 1500;
        top = 1200;
        width = 6000;
        height = 4500;
        // The frame comes first: it must still lie on top of what it covers.
        add("fmePanel", ControlKind::Frame, "", 60, 1200, 2700, 1500, 6);
        auto& info =
            add("lblInfo", ControlKind::Label, "Line one\r\nLine two", 120, 105, 3000, 615, 3);
        info.foreColor = Color{0, 0, 128};
        info.font.bold = true;
        add("cmdBeneath", ControlKind::Button, "Beneath", 300, 1500, 1500, 420, 1);
        // A graphical button with no caption; the test reads its centre pixel to check that the
        // back colour is drawn.
        add("cmdRed", ControlKind::Button, "", 3750, 180, 345, 345, 2).backColor = Color{192, 0, 0};
        control("cmdRed").graphical = true;
        add("chkBox", ControlKind::CheckBox, "Tick me", 105, 3900, 2400, 360, 5);
        add("lstCheck", ControlKind::CheckList, "", 3150, 885, 2745, 1500, 0);
        add("lstPlain", ControlKind::List, "", 3150, 2500, 2745, 1000, 4);
        // Its place is relative to the frame: 150/15 = 10 and 900/15 = 60 pixels inside fmePanel.
        add("cmdOnPanel", ControlKind::Button, "On panel", 150, 900, 1200, 420, 7).container =
            "fmePanel";
        add("picWarn", ControlKind::Picture, "", 4500, 3600, 615, 615, 8).picture = "warning";
        for (const char* e : {"Alpha", "Beta", "Gamma"}) control("lstCheck").addItem(e);
        for (const char* e : {"One", "Two"}) control("lstPlain").addItem(e);
    }

    // Counters the tests read to see how often each form event ran; allowClose is the answer
    // Form_QueryUnload gives, so a test can refuse a close.
    int loads = 0, paints = 0, unloads = 0, queries = 0;
    bool allowClose = true;
    void Form_Load() override { ++loads; }
    void Form_Paint() override { ++paints; }
    bool Form_QueryUnload() override {
        ++queries;
        return allowClose;
    }
    void Form_Unload() override { ++unloads; }
};

// The button that caused the event is always the left one; `buttons` is the state after it, so
// LeftButton on a press and NoButton on a release.
void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    // sendEvent delivers the event at once, so any handler it triggers has finished when this
    // returns.
    QApplication::sendEvent(w, &e);
}

void click(QWidget* w, QPoint pos) {
    mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, pos, Qt::NoButton);
}

void click(QWidget* w) { click(w, w->rect().center()); }

// Answers the next modal box from inside its own event loop: `answer` gets the box and must
// close it.
void answerModal(std::function<void(QWidget*)> answer) {
    // Polls every 5 ms because the modal box only exists once the code under test is blocked
    // inside the box's own loop.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stops and schedules deletion before calling `answer`, so the timer cannot fire again
            // while `answer` runs or spins events.
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
}

// What acceptNextMessageBox records from the box before closing it, so the test can check it after
// the blocking call returns.
struct SeenBox {
    QString name, title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

void acceptNextMessageBox(SeenBox& seen) {
    answerModal([&seen](QWidget* modal) {
        seen.name = modal->objectName();
        seen.title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.text = box->text();
            seen.icon = box->icon();
            box->accept();
        } else {
            // A modal that is not a QMessageBox is still closed, so the blocked call returns and
            // the test can fail on the recorded fields.
            modal->close();
        }
    });
}

// Spins the event loop for at least `ms` milliseconds, so timers and deferred updates get a chance
// to run.
void processFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

class QtWindowSystemTest : public ::testing::Test {
  protected:
    // Every pixel value in these tests assumes 96 dpi, that is twips / 15.
    void SetUp() override { ASSERT_EQ(ws.dpi(), 96.0); }

    std::shared_ptr<TestForm> showTestForm() {
        auto form = std::make_shared<TestForm>();
        ws.show(form, false);
        return form;
    }
    template <class W = QWidget>
    W* widget(const Form& form, const char* name) {
        // Yields null when the control's widget is not of type W.
        return qobject_cast<W*>(ws.widget(form, name));
    }

    QtWindowSystem ws;
};

TEST_F(QtWindowSystemTest, ShowBuildsWidgetsAtTwipsTimesDpi) {
    auto form = showTestForm();
    EXPECT_TRUE(form->loaded);
    EXPECT_TRUE(form->visible);
    EXPECT_EQ(form->loads, 1);
    QWidget* win = ws.window(*form);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->objectName(), "frmTest");
    EXPECT_EQ(win->windowTitle(), "Test window");
    // The window is placed 1500/15 = 100 and 1200/15 = 80 pixels from the origin.
    EXPECT_EQ(win->size(), QSize(400, 300));  // client area, 15 twips a pixel
    EXPECT_EQ(win->pos(), QPoint(100, 80));
    EXPECT_TRUE(win->isVisible());

    auto* info = widget<QLabel>(*form, "lblInfo");
    ASSERT_NE(info, nullptr);
    // 120/15 = 8, 105/15 = 7, 3000/15 = 200 and 615/15 = 41 pixels.
    EXPECT_EQ(info->geometry(), QRect(8, 7, 200, 41));
    // The model's CR LF line break becomes a plain newline in the widget.
    EXPECT_EQ(info->text(), "Line one\nLine two");
    EXPECT_TRUE(info->wordWrap());
    EXPECT_TRUE(info->font().bold());
    EXPECT_DOUBLE_EQ(info->font().pointSizeF(), 8.25);
    EXPECT_EQ(info->palette().color(QPalette::WindowText), QColor(0, 0, 128));

    auto* red = widget<QPushButton>(*form, "cmdRed");
    // 3750/15 = 250, 180/15 = 12, 345/15 = 23. Pixel (11, 11) is the centre of the 23x23 button.
    EXPECT_EQ(red->geometry(), QRect(250, 12, 23, 23));
    EXPECT_TRUE(red->text().isEmpty());
    EXPECT_EQ(red->grab().toImage().pixelColor(11, 11), QColor(192, 0, 0));

    // A second show neither loads again nor builds new widgets.
    ws.show(form, false);
    EXPECT_EQ(form->loads, 1);
    EXPECT_EQ(ws.window(*form), win);

    // Tab order follows tabIndex among the controls that take the focus.
    QStringList chain;
    QWidget* first = widget(*form, "lstCheck");
    QWidget* w = first;
    do {
        // Skips widgets with empty or short names, and any widget that the window system does not
        // return under that name, so only the form's own controls are listed.
        if (w->focusPolicy() != Qt::NoFocus && w->objectName().size() > 3 &&
            ws.widget(*form, w->objectName().toStdString()) == w)
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first && chain.size() < 20);
    // Tab indices 0, 1, 2, 4, 5 and 7. The label (3), the frame (6) and the picture (8) take no
    // focus.
    EXPECT_EQ(chain, (QStringList{"lstCheck", "cmdBeneath", "cmdRed", "lstPlain", "chkBox",
                                  "cmdOnPanel"}));
}

TEST_F(QtWindowSystemTest, ModelChangesReachTheWidgets) {
    auto form = showTestForm();
    auto& info = form->control("lblInfo");
    info.caption = "Changed";
    info.width = 1500;
    info.visible = false;
    form->control("cmdBeneath").enabled = false;
    // Sets the value from code rather than by a click, so the widget must follow the model.
    form->control("chkBox").setValue(1);  // from code
    form->caption = "New title";
    ws.syncNow();
    EXPECT_EQ(widget<QLabel>(*form, "lblInfo")->text(), "Changed");
    // 1500 twips / 15 = 100 pixels.
    EXPECT_EQ(widget(*form, "lblInfo")->width(), 100);
    EXPECT_FALSE(widget(*form, "lblInfo")->isVisible());
    EXPECT_FALSE(widget(*form, "cmdBeneath")->isEnabled());
    EXPECT_TRUE(widget<QCheckBox>(*form, "chkBox")->isChecked());
    EXPECT_EQ(ws.window(*form)->windowTitle(), "New title");

    // A change that the throttle held back at a yield reaches the screen without any further
    // call from the program.
    ws.doEvents();
    form->control("chkBox").setValue(0);
    form->control("lstPlain").addItem("Three");
    ws.doEvents();
    processFor(60);
    EXPECT_FALSE(widget<QCheckBox>(*form, "chkBox")->isChecked());
    EXPECT_EQ(widget<QListWidget>(*form, "lstPlain")->count(), 3);
}

TEST_F(QtWindowSystemTest, IdleWindowsDoNotWakeTheProgram) {
    auto form = showTestForm();
    ws.doEvents();
    form->control("lblInfo").caption = "held back by the throttle";
    ws.doEvents();
    int wakeUps = 0;
    QObject counting;  // ends the connection with the test
    // Counts each time the Qt event dispatcher wakes, to show that idle windows schedule no
    // periodic work.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     &counting, [&wakeUps] { ++wakeUps; });
    // The held-back change is drawn once; then nothing runs until something happens.
    auto idleFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // The first idle period lets the one held-back change be drawn; counting starts only after it.
    idleFor(100);
    EXPECT_EQ(widget<QLabel>(*form, "lblInfo")->text(), "held back by the throttle");
    const long syncs = ws.syncCount();
    wakeUps = 0;
    idleFor(400);
    std::printf("wake-ups in 400 ms of idle: %d\n", wakeUps);
    // 400 ms of 16 ms ticks would be 25 wake-ups.
    EXPECT_LE(wakeUps, 3);  // the quit timer's own; a 16 ms timer would be 25
    // No sync ran while idle: the model did not change.
    EXPECT_EQ(ws.syncCount(), syncs);
}

TEST_F(QtWindowSystemTest, YieldsRunTheEventLoopRarelyYetAClickActs) {
    auto form = showTestForm();
    int clicks = 0;
    form->control("cmdBeneath").onClick = [&clicks] { ++clicks; };
    // Hides the frame that covers cmdBeneath, so the later click reaches the button.
    form->control("fmePanel").visible = false;
    ws.syncNow();
    ws.doEvents();

    // As a fast download yields: every few microseconds, the model changing each time.
    QElapsedTimer clock;
    clock.start();
    // Counts only the passes made during the busy loop.
    const long passesBefore = ws.eventPassCount();
    int yields = 0;
    while (clock.elapsed() < 50) {
        form->control("lblInfo").caption = std::to_string(yields);
        ws.doEvents();
        ++yields;
    }
    const long passes = ws.eventPassCount() - passesBefore;
    const qint64 ms = clock.elapsed();
    std::printf("%d yields in %lld ms: %ld passes of the event loop\n", yields,
                static_cast<long long>(ms), passes);
    EXPECT_GE(passes, 1);
    // One per gap, and one after each frame drawn.
    EXPECT_LE(passes, ms * 1'000'000 / layout::YieldPace::PassGapNs + ms / layout::FrameMs + 3);

    // A click that reached the program acts at one of the yields that follow.
    QWidget* button = widget(*form, "cmdBeneath");
    const QPoint at = button->rect().center();
    // Posted, not sent, so the click waits in the queue until a yield runs the loop, as a user's
    // click would.
    QApplication::postEvent(button,
                            new QMouseEvent(QEvent::MouseButtonPress, at, button->mapToGlobal(at),
                                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QApplication::postEvent(button,
                            new QMouseEvent(QEvent::MouseButtonRelease, at, button->mapToGlobal(at),
                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    clock.restart();
    while (clicks == 0 && clock.elapsed() < 5000) ws.doEvents();
    EXPECT_EQ(clicks, 1);
}

TEST_F(QtWindowSystemTest, FrameHidesWhatLiesBeneathUntilHidden) {
    auto form = showTestForm();
    QWidget* win = ws.window(*form);
    QWidget* frame = widget(*form, "fmePanel");
    QWidget* beneath = widget(*form, "cmdBeneath");
    QWidget* onPanel = widget(*form, "cmdOnPanel");
    EXPECT_EQ(onPanel->parentWidget(), frame);
    EXPECT_EQ(onPanel->geometry(), QRect(10, 60, 80, 28));  // relative to the frame

    // The centre of cmdBeneath lies inside the frame's area, so while the frame is shown the hit
    // test must find the frame or a child of it.
    QPoint spot = beneath->geometry().center();
    QWidget* hit = win->childAt(spot);
    EXPECT_TRUE(hit == frame || frame->isAncestorOf(hit)) << hit->objectName().toStdString();
    // The button on the panel lies above the frame and is what a click at its centre reaches.
    EXPECT_EQ(win->childAt(onPanel->mapTo(win, onPanel->rect().center())), onPanel);

    form->control("fmePanel").visible = false;
    ws.syncNow();
    EXPECT_EQ(win->childAt(spot), beneath);
    // Hiding the frame also hides the controls inside it.
    EXPECT_FALSE(onPanel->isVisible());
}

TEST_F(QtWindowSystemTest, CheckListClickOnTheBoxTicksThenRunsClick) {
    auto form = showTestForm();
    auto& list = form->control("lstCheck");
    std::vector<std::pair<int, bool>> seen;  // current entry and its tick, at each click
    list.onClick = [&] { seen.emplace_back(list.listIndex(), list.selected(list.listIndex())); };
    auto* lw = widget<QListWidget>(*form, "lstCheck");
    ASSERT_EQ(lw->count(), 3);
    EXPECT_EQ(lw->currentRow(), 0);  // a check list starts with the focus on its first entry

    // The check box rectangle of row 1 in viewport coordinates; a click at its centre ticks that
    // entry.
    QRect box = QtWindowSystem::checkBoxRect(lw, 1);
    ASSERT_TRUE(box.isValid());
    click(lw->viewport(), box.center());
    ASSERT_EQ(seen.size(), 1u);
    // The tick is already applied when onClick runs: the handler sees row 1 as current and ticked.
    EXPECT_EQ(seen[0], std::make_pair(1, true));
    EXPECT_EQ(lw->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(lw->currentRow(), 1);

    // A click on the text moves the focus mark only.
    QRect text = lw->visualItemRect(lw->item(2));
    click(lw->viewport(), QPoint(text.right() - 10, text.center().y()));
    ASSERT_EQ(seen.size(), 2u);
    // Row 2 became current but was not ticked, and row 1's tick from before is kept.
    EXPECT_EQ(seen[1], std::make_pair(2, false));
    EXPECT_TRUE(list.selected(1));

    // A handler that takes the ticked entry away, as the move to the other list does.
    list.onClick = [&] {
        int i = list.listIndex();
        if (list.selected(i)) list.removeItem(i);
    };
    // Ticking row 0 (Alpha) makes the handler remove it while the click is still being handled.
    click(lw->viewport(), QtWindowSystem::checkBoxRect(lw, 0).center());
    ASSERT_EQ(lw->count(), 2);
    // Beta moves up to row 0 and keeps the tick it got earlier.
    EXPECT_EQ(lw->item(0)->text(), "Beta");
    EXPECT_EQ(lw->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(lw->item(1)->text(), "Gamma");
    // After the removal the widget's current row still matches the model's list index.
    EXPECT_EQ(lw->currentRow(), list.listIndex());
}

TEST_F(QtWindowSystemTest, CheckBoxClickSetsTheModelAndFollowsTheHandler) {
    auto form = showTestForm();
    auto& chk = form->control("chkBox");
    std::vector<int> values;
    chk.onClick = [&] { values.push_back(chk.value()); };
    auto* box = widget<QCheckBox>(*form, "chkBox");
    // Six pixels from the left at mid-height lies on the box indicator rather than the text.
    const QPoint onBox(6, box->height() / 2);
    click(box, onBox);
    EXPECT_EQ(values, std::vector<int>{1});
    EXPECT_TRUE(box->isChecked());

    // A handler that refuses the tick (sets it back): the box shows the model, not the click.
    chk.onClick = [&] {
        values.push_back(chk.value());
        if (chk.value() == 1) chk.setValue(0);
    };
    // Resets to unticked and syncs, so the next click turns the value from 0 to 1; values is
    // cleared afterwards to drop anything this reset recorded.
    chk.setValue(0);
    ws.syncNow();
    values.clear();
    click(box, onBox);
    // The handler runs twice: once with 1 for the click, then with 0 after its own setValue(0).
    EXPECT_EQ(values, (std::vector<int>{1, 0}));
    EXPECT_FALSE(box->isChecked());
}

TEST_F(QtWindowSystemTest, PlainListSelectsAndDoubleClicks) {
    auto form = showTestForm();
    auto& list = form->control("lstPlain");
    int dbl = 0;
    list.onDblClick = [&] { ++dbl; };
    auto* lw = widget<QListWidget>(*form, "lstPlain");
    // Unlike a check list, a plain list starts with no current row.
    EXPECT_EQ(lw->currentRow(), -1);
    QPoint second = lw->visualItemRect(lw->item(1)).center();
    click(lw->viewport(), second);
    EXPECT_EQ(list.listIndex(), 1);
    EXPECT_EQ(dbl, 0);
    // The press and release of the click are already done; a DblClick event and a release make up
    // the second click, as Qt delivers them.
    mouse(lw->viewport(), QEvent::MouseButtonDblClick, second, Qt::LeftButton);
    mouse(lw->viewport(), QEvent::MouseButtonRelease, second, Qt::NoButton);
    EXPECT_EQ(dbl, 1);

    list.removeItem(1);  // the model drops the selected entry: nothing is current
    ws.syncNow();
    EXPECT_EQ(lw->count(), 1);
    EXPECT_TRUE(lw->selectedItems().isEmpty());
}

TEST_F(QtWindowSystemTest, LabelAndButtonClicksRunHandlers) {
    auto form = showTestForm();
    std::vector<std::string> clicks;
    form->control("lblInfo").onClick = [&] { clicks.push_back("label"); };
    form->control("cmdBeneath").onClick = [&] { clicks.push_back("button"); };
    // The frame covers cmdBeneath, so it is hidden for the button click to land.
    form->control("fmePanel").visible = false;
    ws.syncNow();
    click(widget(*form, "lblInfo"));
    click(widget(*form, "cmdBeneath"));
    EXPECT_EQ(clicks, (std::vector<std::string>{"label", "button"}));
}

TEST_F(QtWindowSystemTest, PictureDrawsTheWarningTriangle) {
    auto form = showTestForm();
    // The picture is 615/15 = 41 pixels square; the points checked lie inside the triangle, on the
    // mark and on its dot.
    QImage image = widget(*form, "picWarn")->grab().toImage();
    QColor inside = image.pixelColor(10, 32);
    EXPECT_GT(inside.red(), 200);
    EXPECT_GT(inside.green(), 180);
    EXPECT_LT(inside.blue(), 60);
    EXPECT_EQ(image.pixelColor(19, 18), QColor(Qt::black));  // the exclamation mark
    EXPECT_EQ(image.pixelColor(19, 30), QColor(Qt::black));  // its dot
}

TEST_F(QtWindowSystemTest, ModalShowEndsWhenAHandlerHidesTheForm) {
    auto main = showTestForm();
    auto dialog = std::make_shared<TestForm>();
    bool blocked = false;
    dialog->control("cmdBeneath").onClick = [&] {
        // Checks from inside the modal show that the dialog's window is the active modal widget
        // and blocks the whole application.
        blocked = QApplication::activeModalWidget() == ws.window(*dialog) &&
                  ws.window(*dialog)->windowModality() == Qt::ApplicationModal;
        ws.hide(*dialog);
    };
    dialog->control("fmePanel").visible = false;
    // The click has to be queued before the modal show, because show(..., true) does not return
    // until the form is hidden.
    QTimer::singleShot(10, [&] { click(ws.widget(*dialog, "cmdBeneath")); });
    ws.show(dialog, true);  // returns once the handler has hidden it
    EXPECT_TRUE(blocked);
    // Hiding ends the modal show but leaves the form loaded.
    EXPECT_TRUE(dialog->loaded);
    EXPECT_FALSE(dialog->visible);
    EXPECT_FALSE(ws.window(*dialog)->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Shown modally again, it ends on unload as well; Form_Load ran once only.
    dialog->control("cmdBeneath").onClick = [&] { ws.unload(*dialog); };
    QTimer::singleShot(10, [&] { click(ws.widget(*dialog, "cmdBeneath")); });
    ws.show(dialog, true);
    EXPECT_FALSE(dialog->loaded);
    EXPECT_EQ(dialog->loads, 1);
    EXPECT_EQ(dialog->unloads, 1);
}

TEST_F(QtWindowSystemTest, UnloadFromInsideItsOwnHandlerIsSafe) {
    std::weak_ptr<TestForm> weak;
    std::string readAfterUnload;
    {
        auto form = showTestForm();
        weak = form;
        TestForm* self = form.get();
        form->control("fmePanel").visible = false;
        // Captures a raw pointer, not the shared_ptr, so the handler does not keep the form alive
        // itself.
        form->control("cmdBeneath").onClick = [this, self, &readAfterUnload] {
            ws.unload(*self);
            // The model lives on until the handler is done.
            readAfterUnload = self->control("lblInfo").caption + "/" +
                              std::to_string(self->unloads) + "/" + std::to_string(self->loaded);
        };
        ws.syncNow();
    }
    ASSERT_FALSE(weak.expired());  // the window system holds it while it is loaded
    // QPointer becomes null once the widget is deleted, which the test checks after flushing
    // deferred deletes.
    QPointer<QWidget> button = ws.widget(*weak.lock(), "cmdBeneath");
    click(button);
    // The caption is unchanged, unloads is 1, and loaded prints as 0.
    EXPECT_EQ(readAfterUnload, "Line one\r\nLine two/1/0");
    // Once the handler has returned, the window system has dropped its hold, and no other holder
    // remains.
    EXPECT_TRUE(weak.expired());
    // Runs the deletions that were deferred, so the unloaded form's widgets are destroyed.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(button.isNull());
}

TEST_F(QtWindowSystemTest, EscapingFailuresAreShownInAMessageBox) {
    auto form = showTestForm();
    form->control("fmePanel").visible = false;
    ws.syncNow();
    auto* button = widget(*form, "cmdBeneath");

    struct Case {
        std::function<void()> handler;
        QString expected;
    } cases[] = {
        {[] { throw Failure(53, "File not found"); }, "Error 53\n\nFile not found"},
        {[] { throw std::runtime_error("broken"); }, "Error\n\nbroken"},
    };
    for (auto& c : cases) {
        form->control("cmdBeneath").onClick = c.handler;
        SeenBox seen;
        acceptNextMessageBox(seen);
        // The message box is modal inside the click's handling, so click returns only after
        // answerModal accepts it.
        click(button);  // returns once the box is closed
        EXPECT_EQ(seen.name, "messageBox");
        EXPECT_EQ(seen.text, c.expected);
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        EXPECT_EQ(seen.title, "Tolvane Download Manager");
    }
    // A failure that escapes a handler is reported but does not unload the form.
    EXPECT_TRUE(form->loaded);  // the program goes on
}

TEST_F(QtWindowSystemTest, MessageAndInputBoxes) {
    struct Case {
        int style;
        QMessageBox::Icon icon;
    } cases[] = {{0, QMessageBox::NoIcon},
                 {16, QMessageBox::Critical},
                 {48, QMessageBox::Warning},
                 {64, QMessageBox::Information}};
    for (const auto& c : cases) {
        SeenBox seen;
        acceptNextMessageBox(seen);
        // With style 0 the title passed is empty, and the program's own title is expected instead.
        ws.messageBox("First\r\nSecond", c.style, c.style ? "Own title" : "");
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.text, "First\nSecond");
        EXPECT_EQ(seen.title, c.style ? "Own title" : "Tolvane Download Manager");
    }

    answerModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "inputBox");
        EXPECT_EQ(dialog->labelText(), "Your address");
        dialog->findChild<QLineEdit*>()->setText("erika@example.org");
        dialog->accept();
    });
    // The input box returns the text typed before OK.
    EXPECT_EQ(ws.inputBox("Your address", "Mail"), "erika@example.org");

    // A German run's buttons.
    ws.setLanguage("SG");
    answerModal([](QWidget* modal) {
        QStringList buttons;
        // Ampersands are stripped so that mnemonic markers do not affect the comparison.
        for (auto* b : modal->findChildren<QPushButton*>()) buttons << b->text().remove('&');
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Abbrechen", "OK"}));
        modal->findChild<QLineEdit*>()->setText("typed, then cancelled");
        static_cast<QDialog*>(modal)->reject();
    });
    // Cancel gives an empty string even though text was typed.
    EXPECT_EQ(ws.inputBox("Your address", ""), "");

    // The mail prompt wraps instead of stretching the box across the screen.
    const std::string prompt =
        "Please enter your valid e-mail address. Tolvane will treat this e-mail address "
        "confidentially. Your mail-address is not given to any third party and also not used "
        "for spam.";
    int width = 0, lines = 0;
    answerModal([&](QWidget* modal) {
        width = modal->width();
        auto* label = modal->findChild<QLabel*>();
        // The number of lines is estimated from the label's height divided by the font's line
        // spacing.
        lines = label->height() / label->fontMetrics().lineSpacing();
        static_cast<QDialog*>(modal)->reject();
    });
    ws.inputBox(prompt, "E-Mail");
    EXPECT_LT(width, 600);
    EXPECT_GE(lines, 2);
}

class ToolForm : public Form {
  public:
    // No close button, icon or taskbar entry, in a fixed tool-window border; 3255 x 960 twips.
    ToolForm() : Form("frmTool") {
        borderStyle = BorderStyle::FixedToolWindow;
        controlBox = false;
        showIcon = false;
        showInTaskbar = false;
        width = 3255;
        height = 960;
        left = 7005;
        top = 5370;
    }
    int queries = 0;
    bool Form_QueryUnload() override {
        ++queries;
        return true;
    }
};

TEST_F(QtWindowSystemTest, WindowKindsAndTheCloseButton) {
    auto tool = std::make_shared<ToolForm>();
    ws.show(tool, false);
    QWidget* toolWin = ws.window(*tool);
    EXPECT_EQ(toolWin->windowType(), Qt::Tool);
    // A FixedToolWindow without a control box gets no close button, no system menu and no min/max
    // buttons.
    EXPECT_FALSE(toolWin->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(toolWin->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(toolWin->windowFlags() & Qt::WindowMinMaxButtonsHint);
    // Equal minimum and maximum sizes make the window fixed in size.
    EXPECT_EQ(toolWin->minimumSize(), toolWin->maximumSize());
    // With no close button there is nothing to close it with.
    toolWin->close();
    QApplication::processEvents();
    EXPECT_TRUE(tool->loaded);
    EXPECT_EQ(tool->queries, 0);

    auto dialog = std::make_shared<TestForm>();
    ws.show(dialog, false);
    QWidget* win = ws.window(*dialog);
    EXPECT_EQ(win->windowType(), Qt::Window);
    EXPECT_TRUE(win->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(win->windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(win->minimumSize(), win->maximumSize());
    EXPECT_FALSE(win->windowIcon().isNull());

    dialog->allowClose = false;
    // Form_QueryUnload refuses, so the form stays loaded; the second close is allowed and unloads
    // it.
    win->close();
    EXPECT_EQ(dialog->queries, 1);
    EXPECT_TRUE(dialog->loaded);
    dialog->allowClose = true;
    win->close();
    EXPECT_EQ(dialog->queries, 2);
    EXPECT_FALSE(dialog->loaded);
    EXPECT_EQ(dialog->unloads, 1);
}

TEST_F(QtWindowSystemTest, PaintRunsFormPaint) {
    auto form = showTestForm();
    processFor(50);
    EXPECT_GT(form->paints, 0);
}

TEST_F(QtWindowSystemTest, ManyModelChangesCauseFewSyncs) {
    auto form = showTestForm();
    auto& bar = form->control("lblInfo");
    bar.backColor = Color{128, 128, 255};
    ws.syncNow();
    const long before = ws.syncCount();
    // A progress bar per 4096-byte chunk, for long enough that the screen must keep up too.
    QElapsedTimer clock;
    clock.start();
    int changes = 0;
    // At least 5000 changes and at least 100 ms, so both the change rate and the frame pacing are
    // tested.
    while (changes < 5000 || clock.elapsed() < 100) {
        // The width cycles through 1..2999 twips and is 0 on each multiple of 3000.
        bar.width = ++changes % 3000;
        ws.doEvents();
    }
    const long syncs = ws.syncCount() - before;
    std::printf("%d model changes with doEvents in %lld ms: %ld syncs\n", changes,
                static_cast<long long>(clock.elapsed()), syncs);
    EXPECT_GE(syncs, 2);
    // Fewer than one sync per 20 model changes.
    EXPECT_LT(syncs, changes / 20);
    processFor(40);  // the last change still reaches the screen
    // The final width converted with the window system's own twips-to-pixels conversion.
    EXPECT_EQ(widget(*form, "lblInfo")->width(), ws.toPixels(changes % 3000));
}

TEST_F(QtWindowSystemTest, AYieldAfterAPauseOrAShowShowsTheModelAtOnce) {
    // As a download does: show the window, change it, yield once, then block in a read.
    auto form = showTestForm();
    auto& label = form->control("lblInfo");
    ws.doEvents();
    // Sleeps for two 16 ms periods, so the next yield comes after a pause and must draw at once
    // rather than be held back.
    QThread::msleep(2 * 16);
    ws.syncNow();
    label.caption = "the file being fetched";
    ws.doEvents();
    EXPECT_EQ(widget<QLabel>(*form, "lblInfo")->text(), QString("the file being fetched"));

    // The next file's window, shown and changed at once, without a pause.
    auto next = std::make_shared<TestForm>();
    ws.show(next, false);
    next->control("lblInfo").caption = "the next file";
    ws.doEvents();
    // A yield right after a form is shown draws the change at once, with no pause before it.
    EXPECT_EQ(widget<QLabel>(*next, "lblInfo")->text(), QString("the next file"));
}

TEST_F(QtWindowSystemTest, RunEndsWhenTheLastFormUnloads) {
    // With no form loaded, run returns 0 at once.
    EXPECT_EQ(ws.run(), 0);  // nothing loaded
    auto form = showTestForm();
    auto hidden = std::make_shared<TestForm>();
    ws.show(hidden, false);
    // A hidden form is still loaded, so run keeps going until it is unloaded too.
    ws.hide(*hidden);  // hidden but loaded: the loop goes on
    QTimer::singleShot(10, [&] { ws.unload(*form); });
    QTimer::singleShot(30, [&] {
        EXPECT_TRUE(hidden->loaded);
        ws.unload(*hidden);
    });
    EXPECT_EQ(ws.run(), 0);
    EXPECT_FALSE(form->loaded);
    EXPECT_FALSE(hidden->loaded);
}

TEST_F(QtWindowSystemTest, RunGuardedReportsInsteadOfThrowing) {
    SeenBox seen;
    acceptNextMessageBox(seen);
    ws.runGuarded([] { throw Failure(err::PathNotFound); });
    EXPECT_EQ(seen.text, "Error 76\n\nPath not found");
}

TEST_F(QtWindowSystemTest, EndProgramEndsTheProcessWithStatusZero) {
    // Runs the block in a child process; std::_Exit(3) would make the exit code wrong if
    // endProgram returned.
    EXPECT_EXIT(
        {
            auto form = showTestForm();
            form->control("fmePanel").visible = false;
            form->control("cmdBeneath").onClick = [this] { ws.endProgram(); };
            ws.syncNow();
            click(ws.widget(*form, "cmdBeneath"));
            std::_Exit(3);  // not reached
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// A form as tall as no screen is: its last button lies 30000 twips down.
class TallForm : public Form {
public:
    // 30000 twips is 2000 pixels tall; cmdBottom lies at 29400/15 = 1960 pixels.
    TallForm() : Form("frmTall") {
        caption = "Tall";
        left = 1500;
        top = 1500;
        width = 3000;
        height = 30000;
        add("cmdTop", ControlKind::Button, "Top", 120, 120, 1200, 375, 0);
        add("cmdBottom", ControlKind::Button, "Bottom", 120, 29400, 1200, 375, 1);
    }
};

// True when the control's whole rectangle, mapped into the window's coordinates, lies inside the
// window's visible area.
bool onScreenIn(QWidget* control, QWidget* win) {
    const QRect r(control->mapTo(win, QPoint(0, 0)), control->size());
    return win->rect().contains(r);
}

}  // namespace

TEST_F(QtWindowSystemTest, AWindowIsKeptInsideTheWorkAreaAndScrollsWhereItIsTaller) {
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // Placed past the screen's corner by its design: moved in, whole.
    auto form = std::make_shared<TestForm>();
    // Puts the window's top-left 100 pixels inside the work area's bottom-right corner, so a
    // 400x300 window would overhang the corner.
    form->left = (work.right() - 100) * 15.0;
    form->top = (work.bottom() - 100) * 15.0;
    ws.show(form, false);
    QWidget* win = ws.window(*form);
    EXPECT_TRUE(work.contains(win->frameGeometry()));
    // Moving the window in keeps its size.
    EXPECT_EQ(win->size(), QSize(400, 300));

    // Taller than the work area: as tall as it, scrolled; the keyboard brings each control
    // into view.
    auto tall = std::make_shared<TallForm>();
    ws.show(tall, false);
    QWidget* tallWin = ws.window(*tall);
    EXPECT_TRUE(work.contains(tallWin->frameGeometry()));
    // The window is shrunk to the work area's height, and the form's contents scroll inside it.
    EXPECT_EQ(tallWin->frameGeometry().height(), work.height());
    auto* top = widget<QPushButton>(*tall, "cmdTop");
    auto* bottom = widget<QPushButton>(*tall, "cmdBottom");
    tallWin->activateWindow();
    processFor(20);
    // Key events and focus scrolling need the window to be active; the short wait lets activation
    // arrive.
    ASSERT_TRUE(tallWin->isActiveWindow());
    top->setFocus();
    EXPECT_TRUE(onScreenIn(top, tallWin));
    EXPECT_FALSE(onScreenIn(bottom, tallWin));
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    // Tab moves the focus to cmdBottom, which must scroll it into view.
    QApplication::sendEvent(top, &tab);
    EXPECT_TRUE(bottom->hasFocus());
    EXPECT_TRUE(onScreenIn(bottom, tallWin));
    // The model's places stay as they are.
    EXPECT_EQ(tall->control("cmdBottom").top, 29400);
    // The widget's place inside the scrolled contents stays 120/15 = 8 and 29400/15 = 1960.
    EXPECT_EQ(bottom->geometry().topLeft(), QPoint(8, 1960));
}
