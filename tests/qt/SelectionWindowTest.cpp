// The selection window as the Qt window system shows it, driven with the mouse.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QFontInfo>
#include <QListWidget>
#include <QScrollBar>
#include <QWheelEvent>

#include "QtWorld.h"
#include "start/Text.h"
#include "start/clsRechner.h"
#include "ui/EntryText.h"
#include "ui/frmDownload.h"

using namespace tolvane;
using namespace tolvane::qttest;

namespace {

// The model text of an offer is a label, a run of 131 blanks, then a file name. The lists must
// show only the label, as `entry::label` returns it, and never the file name behind the blanks.
const std::string kRechnerOffer =
    "Tolvane-Calculator 3.5" + std::string(131, ' ') + "Tolvane-Rechner.exe";
const std::string kCalcOffer = "calculation module 1.4" + std::string(131, ' ') + "quarnel.exe";

// Each test gets a fresh QtWorld `w`. SetUp stops the test unless the window system reports 96
// dpi, because every pixel position and size checked below is a fixed number at that resolution.
class SelectionWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(w.windows.dpi(), 96.0); }

    // Sets the language and definition slots 1 and 2 before the form is built, so the available
    // list holds both definitions. Gives the form a clsRechner that carries the two offer texts.
    // The form is shown with `false`, so the call returns while the window stays open for the
    // clicks that follow.
    std::shared_ptr<frmDownload> showWindow(const std::string& language) {
        w.ctx.strLanguage = language;
        // Slots count from 1. Only slots 1 and 2 are written here, so a test can fill a later slot
        // beforehand and it survives.
        w.ctx.arrDefs[1] = DefEntry{"zins.cld", "Interest", "Zinsen", false};
        w.ctx.arrDefs[2] = DefEntry{"kredit.cls", "Loans and mortgages", "Kredite", false};
        auto rechner = std::make_shared<clsRechner>(w.ctx);
        rechner->strRechnerText = kRechnerOffer;
        rechner->strCalcText = kCalcOffer;
        auto form = std::make_shared<frmDownload>(w.ctx);
        form->objRechner = rechner;
        w.windows.show(form, false);
        return form;
    }

    QWidget* widget(const Form& form, const char* name) { return w.windows.widget(form, name); }
    QListWidget* list(const Form& form, const char* name) {
        return qobject_cast<QListWidget*>(widget(form, name));
    }
    // Where a click at the middle of the control lands.
    QWidget* hitAt(const Form& form, const char* name) {
        QWidget* c = widget(form, name);
        QWidget* win = w.windows.window(form);
        return win->childAt(c->mapTo(win, c->rect().center()));
    }
    // Asserts that nothing covers the button before clicking it, so the click goes where a user's
    // would.
    void clickNext(const Form& form) {
        QWidget* next = widget(form, "cmdNext");
        ASSERT_EQ(hitAt(form, "cmdNext"), next);
        click(next);
    }

    // Returns what the widget shows. The `Control` overload returns the model's raw items, blanks
    // and file names included.
    static QStringList texts(QListWidget* lw) {
        QStringList all;
        for (int i = 0; i < lw->count(); ++i) all << lw->item(i)->text();
        return all;
    }
    static QStringList texts(const Control& c) {
        QStringList all;
        for (const auto& t : c.items()) all << QString::fromStdString(t);
        return all;
    }
    // What a list shows of these entries: their labels.
    static QStringList labels(const std::vector<std::string>& entries) {
        QStringList all;
        for (const auto& t : entries) all << QString::fromStdString(entry::label(t));
        return all;
    }
    static QStringList labels(const Control& c) { return labels(c.items()); }

    // The window system, context, settings store and HTTP fake that each test works on.
    QtWorld w;
};

TEST_F(SelectionWindowTest, LayoutFlagsAndIcon) {
    auto form = showWindow("EN");
    QWidget* win = w.windows.window(*form);
    EXPECT_EQ(win->windowTitle(), "Tolvane Downloadmanager");
    EXPECT_EQ(win->pos(), QPoint(349, 214));
    EXPECT_EQ(win->size(), QSize(406, 344));
    expectControls(w.windows, *form,
                   {{"fmeStart", {4, 6, 397, 296}, {}},
                    {"lblHeader", {11, 26, 374, 68}, "Tolvane download manager"},
                    {"lblExplanation", {9, 105, 373, 140}, {}},
                    {"cmdNext", {245, 261, 142, 28}, "Next ->"},
                    {"lblInfo", {8, 7, 382, 41}, {}},
                    {"lstAvailable", {7, 59, 183, 199}, {}},
                    {"cmdRight", {194, 100, 14, 40}, ">"},
                    {"cmdLeft", {194, 140, 14, 40}, "<"},
                    {"lstDownload", {210, 59, 183, 199}, {}},
                    {"cmdCancel", {6, 269, 189, 28}, "Cancel"},
                    {"cmdOK", {208, 270, 193, 28}, "Begin download"},
                    {"chkShowInfo", {7, 306, 16, 24}, {}},
                    {"lblShowInfo", {23, 308, 370, 36}, {}}});
    // The panel's controls lie where the panel puts them.
    EXPECT_EQ(widget(*form, "cmdNext")->parentWidget(), widget(*form, "fmeStart"));
    // The check box carries no caption. Its text is `lblShowInfo`, which starts at x 23, just
    // right of the 16-pixel-wide box at x 7.
    EXPECT_TRUE(qobject_cast<QCheckBox*>(widget(*form, "chkShowInfo"))->text().isEmpty());

    QFont header = widget(*form, "lblHeader")->font();
    // 18 pt, and `QFontInfo` shows that the face actually resolved is bold, not just requested.
    EXPECT_DOUBLE_EQ(header.pointSizeF(), 18);
    EXPECT_TRUE(QFontInfo(header).bold());
    EXPECT_TRUE(widget(*form, "cmdRight")->font().bold());
    EXPECT_TRUE(widget(*form, "cmdLeft")->font().bold());
    EXPECT_EQ(widget(*form, "lblShowInfo")->palette().color(QPalette::WindowText),
              QColor(0, 0, 128));

    // A fixed dialog with a close button only.
    const Qt::WindowFlags flags = win->windowFlags();
    // A tool window would get no task bar entry.
    EXPECT_NE(win->windowType(), Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(win->minimumSize(), win->maximumSize());
    // The program's own 32 x 32 icon.
    QIcon icon = win->windowIcon();
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
    QImage image = icon.pixmap(32, 32).toImage();
    EXPECT_EQ(image.size(), QSize(32, 32));
    // The centre pixel is not fully transparent, so the icon is not blank. The next check compares
    // it with the program's icon pixel by pixel.
    EXPECT_GT(image.pixelColor(16, 16).alpha(), 0);
    EXPECT_EQ(image, QtWindowSystem::programIcon().pixmap(32, 32).toImage());

    // Tab order; the covered controls keep their places.
    EXPECT_EQ(focusChain(w.windows, *form, widget(*form, "lstAvailable")),
              (QStringList{"lstAvailable", "lstDownload", "cmdRight", "cmdLeft", "cmdOK",
                           "cmdCancel", "cmdNext", "chkShowInfo"}));
}

// Runs once per language. `cmdNext`'s caption is the only text that differs between the cases.
TEST_F(SelectionWindowTest, WelcomePanelCoversTheListsUntilNext) {
    struct Case {
        const char* language;
        QString next;
    } cases[] = {{"EN", "Next ->"}, {"SG", "Weiter ->"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        auto form = showWindow(c.language);
        QWidget* win = w.windows.window(*form);
        QWidget* panel = widget(*form, "fmeStart");
        EXPECT_EQ(qobject_cast<QPushButton*>(widget(*form, "cmdNext"))->text(), c.next);

        // These controls lie inside `fmeStart`'s area (y 6 to 302) and sit behind the panel while
        // it shows.
        const char* covered[] = {"lblInfo", "lstAvailable", "lstDownload", "cmdRight",
                                 "cmdLeft", "cmdOK",        "cmdCancel"};
        for (const char* name : covered) {
            SCOPED_TRACE(name);
            QWidget* hit = hitAt(*form, name);
            // A hit on a label inside the panel counts as the panel.
            EXPECT_TRUE(hit == panel || panel->isAncestorOf(hit));
        }
        // The show-info row starts at y 306, below the panel's bottom at 6 + 296 = 302, so it
        // stays clickable throughout.
        for (const char* name : {"chkShowInfo", "lblShowInfo"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(hitAt(*form, name), widget(*form, name));
        }
        // What the user sees where the list lies: the panel, not the list's white field.
        QListWidget* available = list(*form, "lstAvailable");
        // The list's Base colour. While the panel covers the list, a grab of the list's window
        // area must contain none of it.
        const QColor field = available->palette().color(QPalette::Base);
        const QRect area(available->mapTo(win, QPoint(0, 0)), available->size());
        EXPECT_FALSE(hasPixel(win->grab(area).toImage(), field));

        // Next hides the panel in the model (`fmeStart.visible`) and in Qt. After that, each
        // covered control is the hit at its own centre.
        clickNext(*form);
        EXPECT_FALSE(form->fmeStart.visible);
        EXPECT_FALSE(panel->isVisible());
        for (const char* name : covered) {
            SCOPED_TRACE(name);
            QWidget* hit = hitAt(*form, name);
            QWidget* own = widget(*form, name);
            EXPECT_TRUE(hit == own || own->isAncestorOf(hit));
        }
        EXPECT_TRUE(hasPixel(win->grab(area).toImage(), field));
        // Unloads the form so the next case builds a fresh one.
        w.windows.unload(*form);
    }
}

TEST_F(SelectionWindowTest, MouseMovesEntries) {
    auto form = showWindow("EN");
    clickNext(*form);
    QListWidget* available = list(*form, "lstAvailable");
    QListWidget* download = list(*form, "lstDownload");
    // The model texts expected for the two definitions. The list widget shows only their labels.
    const std::string interest = entry::make("DEF: Interest", 75, "zins.cld");
    const std::string loans = entry::make("DEF: Loans and mortgages", 75, "kredit.cls");
    // Order: the two offers, the definitions by slot, then the solver.
    ASSERT_EQ(texts(form->lstAvailable),
              (QStringList{QString::fromStdString(kRechnerOffer),
                           QString::fromStdString(kCalcOffer), QString::fromStdString(interest),
                           QString::fromStdString(loans), "Tolvane Sudoku Resolver"}));
    EXPECT_EQ(texts(available), labels(form->lstAvailable));

    // ">" before any entry was clicked moves the first.
    click(widget(*form, "cmdRight"));
    EXPECT_EQ(texts(download), labels({kRechnerOffer}));
    EXPECT_EQ(available->count(), 4);

    // A click on an entry's check box moves it at once; nothing stays ticked on the left.
    click(available->viewport(), QtWindowSystem::checkBoxRect(available, 1).center());
    EXPECT_EQ(texts(download), labels({kRechnerOffer, interest}));
    EXPECT_EQ(texts(available), labels(form->lstAvailable));
    for (int i = 0; i < available->count(); ++i)
        EXPECT_EQ(available->item(i)->checkState(), Qt::Unchecked) << i;

    // A click on an entry's text only makes it current.
    QRect solver = available->visualItemRect(available->item(2));
    click(available->viewport(), QPoint(solver.left() + 60, solver.center().y()));
    EXPECT_EQ(form->lstAvailable.listIndex(), 2);
    EXPECT_EQ(available->count(), 3);

    // A double-click on the right list moves the left list's current entry, not the one
    // double-clicked.
    doubleClick(download->viewport(), download->visualItemRect(download->item(0)).center());
    EXPECT_EQ(texts(download), labels({kRechnerOffer, interest, "Tolvane Sudoku Resolver"}));
    EXPECT_EQ(texts(available), labels({kCalcOffer, loans}));

    // "<" takes the selected entry back to the end of the left list.
    click(download->viewport(), download->visualItemRect(download->item(1)).center());
    click(widget(*form, "cmdLeft"));
    EXPECT_EQ(texts(available), labels({kCalcOffer, loans, interest}));
    EXPECT_EQ(texts(download), labels(form->lstDownload));
    EXPECT_TRUE(w.windows.window(*form)->isVisible());
}

// Closing through the title bar unloads the form: the model is no longer loaded and the window
// system forgets the window. The QPointer turns null if Qt deletes the widget. Nothing is written
// to the store, and no modal box remains.
TEST_F(SelectionWindowTest, CloseButtonUnloadsTheWindow) {
    auto form = showWindow("SG");
    QPointer<QWidget> win = w.windows.window(*form);
    win->close();
    EXPECT_FALSE(form->loaded);
    EXPECT_EQ(w.windows.window(*form), nullptr);
    EXPECT_TRUE(win.isNull() || !win->isVisible());
    EXPECT_EQ(w.store.writes, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(SelectionWindowTest, StoredSendMailShowsTickedWithoutAPrompt) {
    w.store.set("Settings", "SendMail", "1");
    // Any box that opens is recorded and closed, so that a prompt would not hang the test.
    QStringList modals;
    // Every 2 ms the timer records and closes any active modal widget. A prompt therefore shows up
    // in `modals` instead of blocking `processFor(30)`.
    QTimer guard;
    guard.setInterval(2);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modals << modal->objectName();
            modal->close();
        }
    });
    guard.start();
    auto form = showWindow("EN");
    processFor(30);
    guard.stop();
    EXPECT_TRUE(modals.isEmpty()) << modals.join(",").toStdString();
    // The stored `"1"` appears both as a ticked Qt box and as the model value 1. Showing the
    // window opens no URL.
    EXPECT_TRUE(qobject_cast<QCheckBox*>(widget(*form, "chkShowInfo"))->isChecked());
    EXPECT_EQ(form->chkShowInfo.value(), 1);
    EXPECT_TRUE(w.http.opens.empty());
}

TEST_F(SelectionWindowTest, FileNamesStayOutOfSight) {
    auto form = showWindow("SG");
    clickNext(*form);
    QListWidget* available = list(*form, "lstAvailable");
    QListWidget* download = list(*form, "lstDownload");
    // In SG the available list has seven entries: the two offers, two definitions, two manuals and
    // the solver. Five clicks on `>` each move the then-first entry, leaving the second manual and
    // the solver.
    click(widget(*form, "cmdRight"));  // an offer
    click(widget(*form, "cmdRight"));
    for (int i = 0; i < 3; ++i) click(widget(*form, "cmdRight"));  // definitions, a manual
    ASSERT_EQ(download->count(), 5);
    ASSERT_EQ(available->count(), 2);  // the second manual and the solver
    // Lets the lists finish layout so the scroll bar ranges are final before they are read.
    processFor(30);                    // the lists lay out their entries

    for (QListWidget* lw : {available, download}) {
        SCOPED_TRACE(lw->objectName().toStdString());
        // The user can neither see nor use a horizontal scroll bar, and scrolling sideways
        // (wheel, or an entry made current) brings nothing else into view.
        EXPECT_FALSE(lw->horizontalScrollBar()->isVisible());
        // Making the last row current would scroll sideways if any entry were wider than the
        // viewport. The wheel event then asks for a horizontal scroll. Value and maximum staying 0
        // show there is nothing off to the side.
        lw->setCurrentRow(lw->count() - 1);
        QWheelEvent wheel(QPointF(20, 20), lw->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(),
                          QPoint(-480, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(lw->viewport(), &wheel);
        EXPECT_EQ(lw->horizontalScrollBar()->value(), 0);
        EXPECT_EQ(lw->horizontalScrollBar()->maximum(), 0);

        // Each entry shows its label, as on Windows: the run of spaces and the file name are
        // neither drawn nor read out.
        const Control& model = lw == available ? form->lstAvailable : form->lstDownload;
        for (int i = 0; i < lw->count(); ++i) {
            const std::string shown = lw->item(i)->text().toStdString();
            SCOPED_TRACE(shown);
            EXPECT_EQ(shown, entry::label(model.list(i)));
            const std::string name = entry::fileName(model.list(i));
            // The solver's file name equals its label, so the label necessarily contains it. Only
            // the other entries are checked for a hidden file name.
            if (name != entry::kSolverLabel) {
                EXPECT_EQ(shown.find(name), std::string::npos);
            }
        }
    }
    // The labels the user must read fit in full.
    for (const char* label : {"Tolvane Sudoku Resolver", "Tolvane-Calculator 3.5", "DEF: Zinsen",
                              "Handbuch Tolvane-Rechner"})
        EXPECT_LE(QtWindowSystem::checkBoxRect(available, 0).right() + 6 +
                      available->fontMetrics().horizontalAdvance(label),
                  available->viewport()->width())
            << label;
}

// A definition whose label holds a run of four blanks still shows whole, inner blanks included.
// Slot 3 survives `showWindow`, which writes only slots 1 and 2.
TEST_F(SelectionWindowTest, ALabelWithARunOfBlanksShowsWhole) {
    w.ctx.arrDefs[3] = DefEntry{"steuer.cls", "Tax    rates", "Steuer    sätze", false};
    auto form = showWindow("EN");
    clickNext(*form);
    QListWidget* available = list(*form, "lstAvailable");
    QStringList shown = texts(available);
    EXPECT_TRUE(shown.contains("DEF: Tax    rates")) << shown.join('|').toStdString();
}

// What a screen reader finds: named lists and arrows in the run's language, the captions as
// they were, and nothing of what the welcome panel covers until it goes.
TEST_F(SelectionWindowTest, ScreenReadersFindNamedControlsAndNothingUnderThePanel) {
    for (const char* language : {"EN", "SG"}) {
        SCOPED_TRACE(language);
        // `en` picks the English or German form of each expected `text::selection` string.
        const bool en = std::string(language) == "EN";
        auto form = showWindow(language);
        // Yields the accessible Name, or `"(none)"` when Qt has no accessible interface for the
        // widget.
        auto name = [&](const char* control) {
            QAccessibleInterface* reader =
                QAccessible::queryAccessibleInterface(widget(*form, control));
            return reader ? reader->text(QAccessible::Name).toStdString() : std::string("(none)");
        };
        auto invisible = [&](const char* control) {
            QAccessibleInterface* reader =
                QAccessible::queryAccessibleInterface(widget(*form, control));
            // True only when an interface exists and reports the widget invisible.
            return reader && reader->state().invisible;
        };
        const char* covered[] = {"lblInfo", "lstAvailable", "lstDownload", "cmdRight",
                                 "cmdLeft", "cmdOK",        "cmdCancel"};
        for (const char* control : covered) {
            EXPECT_TRUE(invisible(control)) << control;
            // Covered controls are invisible to a screen reader, yet the model still flags them
            // visible. Only the Qt side hides them.
            EXPECT_TRUE(form->control(control).visible) << control;  // the model keeps them
        }
        for (const char* control : {"cmdNext", "chkShowInfo", "lblShowInfo"})
            EXPECT_FALSE(invisible(control)) << control;
        clickNext(*form);
        for (const char* control : covered) EXPECT_FALSE(invisible(control)) << control;
        // Screen readers get full names in the run's language, while the arrow buttons still show
        // `>` and `<`.
        EXPECT_EQ(name("lstAvailable"), text::selection::AvailableList.in(en));
        EXPECT_EQ(name("lstDownload"), text::selection::DownloadList.in(en));
        EXPECT_EQ(name("cmdRight"), text::selection::MoveRight.in(en));
        EXPECT_EQ(name("cmdLeft"), text::selection::MoveLeft.in(en));
        EXPECT_EQ(qobject_cast<QPushButton*>(widget(*form, "cmdRight"))->text(), ">");
        EXPECT_EQ(qobject_cast<QPushButton*>(widget(*form, "cmdLeft"))->text(), "<");
        w.windows.unload(*form);
    }
}

}  // namespace
