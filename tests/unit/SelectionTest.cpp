/*
 * Checks the download window before any run: its control layout, its captions and screen-reader
 * names per language, and what the available list offers for a given language and set of installed
 * definitions. Further tests cover moving entries between the two lists by button, double-click
 * and tick, unloading without a question, and reading the stored SendMail setting. The last test
 * covers how entry texts split into file name and label. The fixture's open() sets the language
 * and the calculator texts before showing the form, the order the start sequence uses. MoveTest
 * builds on it with two definitions and the welcome panel already passed.
 */
#include <gtest/gtest.h>

#include "fakes/Fakes.h"
#include "start/clsRechner.h"
#include "ui/EntryText.h"
#include "ui/frmDownload.h"

using namespace tolvane;
using namespace tolvane::fake;

namespace {

// The solver entry has no padding, so its whole text serves as both file name and label.
const std::string kSolver = "Tolvane Sudoku Resolver";
// Manual entries are the label, 75 spaces, then the PDF name. The second manual's label carries a
// size that its file name lacks.
const std::string kManual1 =
    "Handbuch Tolvane-Rechner" + std::string(75, ' ') + "Handbuch_Tolvane-Rechner.pdf";
const std::string kManual2 = "Handbuch Berechnungsmodul (1.1 MB)" + std::string(75, ' ') +
                             "Handbuch_Tolvane_Berechnungsmodul.pdf";

// Builds a definition entry as the lists show it: the DEF: prefix, the description, 75 spaces,
// then the file name.
std::string def(const std::string& description, const std::string& name) {
    return "DEF: " + description + std::string(75, ' ') + name;
}

struct SelectionTest : ::testing::Test {
    World w;
    std::shared_ptr<frmDownload> form;

    // Loads the window as the start sequence does: objRechner set, shown modeless.
    frmDownload& open(const std::string& language, const std::string& rechnerText = "",
                      const std::string& calcText = "") {
        // The language and the calculator texts are set before show(), since the captions and the
        // available list are read from them on loading.
        w.ctx.strLanguage = language;
        form = std::make_shared<frmDownload>(w.ctx);
        form->objRechner = std::make_shared<clsRechner>(w.ctx);
        form->objRechner->strRechnerText = rechnerText;
        form->objRechner->strCalcText = calcText;
        w.windows.show(form, false);
        return *form;
    }
    // Fills one arrDefs slot; an entry marked installed is left out of the available list.
    void setDef(int slot, std::string name, std::string en, std::string de, bool installed) {
        w.ctx.arrDefs[slot] = DefEntry{std::move(name), std::move(en), std::move(de), installed};
    }
    std::vector<std::string> items(const Control& list) const { return list.items(); }
};

// Checks the position, size, tab index and container of all thirteen controls, and that controls()
// holds exactly these.
TEST_F(SelectionTest, LayoutOfEveryControl) {
    struct Row {
        std::string name;
        double left, top, width, height;
        int tab;
        std::string container;
    };
    const std::vector<Row> rows = {
        {"fmeStart", 60, 90, 5955, 4440, 7, ""},
        {"lblHeader", 165, 390, 5610, 1020, 8, "fmeStart"},
        {"lblExplanation", 135, 1575, 5595, 2100, 9, "fmeStart"},
        {"cmdNext", 3675, 3915, 2130, 420, 10, "fmeStart"},
        {"lblInfo", 120, 105, 5730, 615, 1, ""},
        {"lstAvailable", 105, 885, 2745, 2985, 0, ""},
        {"cmdRight", 2910, 1500, 210, 600, 3, ""},
        {"cmdLeft", 2910, 2100, 210, 600, 4, ""},
        {"lstDownload", 3150, 885, 2745, 2985, 2, ""},
        {"cmdCancel", 90, 4035, 2835, 420, 6, ""},
        {"cmdOK", 3120, 4050, 2895, 420, 5, ""},
        {"chkShowInfo", 105, 4590, 240, 360, 11, ""},
        {"lblShowInfo", 345, 4620, 5550, 540, 12, ""},
    };
    // Constructed without show(), so the layout comes from the constructor alone, with no language
    // applied.
    frmDownload f(w.ctx);
    ASSERT_EQ(f.controls().size(), rows.size());
    for (const Row& r : rows) {
        Control& c = f.control(r.name);
        EXPECT_EQ(c.left, r.left) << r.name;
        EXPECT_EQ(c.top, r.top) << r.name;
        EXPECT_EQ(c.width, r.width) << r.name;
        EXPECT_EQ(c.height, r.height) << r.name;
        EXPECT_EQ(c.tabIndex, r.tab) << r.name;
        EXPECT_EQ(c.container, r.container) << r.name;
        EXPECT_TRUE(c.visible && c.enabled) << r.name;
    }
    EXPECT_EQ(f.lstAvailable.kind, ControlKind::CheckList);
    EXPECT_EQ(f.lstDownload.kind, ControlKind::List);
    EXPECT_EQ(f.chkShowInfo.kind, ControlKind::CheckBox);
    // Fonts and colours are checked only where they differ from the rest: the header, the two
    // arrow buttons and the mail label.
    EXPECT_EQ(f.lblHeader.font, (Font{"MS Sans Serif", 18, true}));
    EXPECT_EQ(f.cmdRight.font, (Font{"MS Sans Serif", 8.25, true}));
    EXPECT_EQ(f.cmdLeft.font, (Font{"MS Sans Serif", 8.25, true}));
    EXPECT_EQ(f.lblShowInfo.foreColor, (Color{0, 0, 128}));
    EXPECT_EQ(f.caption, "Tolvane Downloadmanager");
    EXPECT_EQ((std::vector<double>{f.left, f.top, f.width, f.height}),
              (std::vector<double>{5235, 3210, 6090, 5160}));
    EXPECT_EQ(f.borderStyle, BorderStyle::FixedDialog);
    EXPECT_TRUE(f.controlBox && f.showIcon);
    EXPECT_FALSE(f.minButton || f.maxButton);
}

TEST_F(SelectionTest, TextsOfEveryControlByLanguage) {
    // e1 and g1 end in a space before the blank-line join, and the German lblInfo text also ends
    // in one; the comparison is exact.
    const std::string e1 =
        "Because the Tolvane calculator, the calculation module as well as the definitions are "
        "many files, this downloadmanager can help you downloading and installing the Tolvane "
        "software. Some software writers make download managers to collect more data about the "
        "user. Tolvane is not doing this. ";
    const std::string e2 =
        "Please make sure that you have sufficient system rights. Maybe you have to login as "
        "Administrator!";
    const std::string g1 =
        "Weil der Tolvane Rechner und das Berechnungsmodul sowie die Definitionen verschiedene "
        "Dateien zum Herunterladen sind, gibt es diesen Downloadmanager als Hilfe. Manche "
        "Hersteller schaffen Download-Manager um mehr Daten über die Benutzer zu sammeln. "
        "Tolvane macht so etwas nicht. ";
    const std::string g2 =
        "Bitte beachten Sie, dass Sie über genügend Berechtigungen auf Ihrem System verfügen "
        "müssen, z.B. um Dateien herunterzuladen. Vielleicht müssen Sie sich als Administrator "
        "einloggen!";
    struct Row {
        std::string control, english, german;
    };
    const std::vector<Row> rows = {
        {"lblHeader", "Tolvane download manager", "Der Tolvane Download-Manager"},
        {"lblExplanation", e1 + "\r\n\r\n" + e2, g1 + "\r\n\r\n" + g2},
        {"lblInfo",
         "Klick all items you wish to download in the list to the right, by clicking on the left "
         "list and moving the items to the right list with the -> button.",
         "Klicken Sie alle Einträge nach rechts, welche Sie herunterladen möchten. Um einen "
         "Eintrag in die rechte Liste zu verschieben, klicken Sie diesen an und danach auf die "
         "-> Schaltfläche. "},
        {"cmdNext", "Next ->", "Weiter ->"},
        {"cmdCancel", "Cancel", "Abbrechen"},
        {"cmdOK", "Begin download", "Download beginnen"},
        {"lblShowInfo",
         "Please inform me by E-Mail when a new version is downloadable. (Tolvane will treat "
         "your mail adress confidentially)!",
         "Bitte melden Sie mir per E-Mail wenn eine neue Version zum Download zur Verfügung "
         "steht. (Tolvane wird Ihre E-Mail Adresse vertraulich behandeln)!"},
        {"cmdRight", ">", ">"},
        {"cmdLeft", "<", "<"},
        {"chkShowInfo", "", ""},
        {"fmeStart", "", ""},
    };
    // What a screen reader says of the controls whose captions say little; the captions stay.
    const std::vector<Row> names = {
        {"lstAvailable", "Available files", "Verfügbare Dateien"},
        {"lstDownload", "Files to download", "Herunterzuladende Dateien"},
        {"cmdRight", "Move to the download list", "In die Download-Liste verschieben"},
        {"cmdLeft", "Move back to the available files", "Zurück zu den verfügbaren Dateien"},
        {"chkShowInfo", rows[6].english, rows[6].german},
    };
    // Anything but "EN" reads German.
    for (const std::string language : {"EN", "SG", ""}) {
        // A fresh World is used for each language, so one language's captions cannot carry over
        // into the next.
        World world;
        world.ctx.strLanguage = language;
        auto f = std::make_shared<frmDownload>(world.ctx);
        f->objRechner = std::make_shared<clsRechner>(world.ctx);
        world.windows.show(f, false);
        for (const Row& r : rows)
            EXPECT_EQ(f->control(r.control).caption, language == "EN" ? r.english : r.german)
                << r.control << " in '" << language << "'";
        for (const Row& r : names)
            EXPECT_EQ(f->control(r.control).accessibleName, language == "EN" ? r.english : r.german)
                << r.control << " in '" << language << "'";
        EXPECT_EQ(f->caption, "Tolvane Downloadmanager");
    }
}

TEST_F(SelectionTest, AvailableListByLanguageAndInstalledDefinitions) {
    // Slot 2 is installed and not offered. Slot 3 has no English text and slot 4 no German, so
    // each is dropped in the language it lacks. Slot 30 is still offered.
    setDef(1, "a.cls", "Alpha", "Alfa", false);
    setDef(2, "b.cls", "Beta", "Beta-DE", true);  // installed: never offered
    setDef(3, "c.cls", "", "Gamma-DE", false);    // no English description
    setDef(4, "d.cls", "Delta", "", false);       // no German description
    setDef(30, "z.cls", "Zeta", "Zeta-DE", false);
    const std::string main =
        "Tolvane-Calculator 2.1" + std::string(131, ' ') + "Tolvane-Rechner.exe";
    const std::string calc = "calculation module 1.3" + std::string(131, ' ') + "quarnel.exe";

    // Order is the main program, the module, definitions by slot, the manuals only for SG, and the
    // solver last.
    struct Case {
        std::string language;
        std::vector<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"EN",
              {main, calc, def("Alpha", "a.cls"), def("Delta", "d.cls"), def("Zeta", "z.cls"),
               kSolver}},
             {"SG",
              {main, calc, def("Alfa", "a.cls"), def("Gamma-DE", "c.cls"), def("Zeta-DE", "z.cls"),
               kManual1, kManual2, kSolver}},
             // German texts, but the manuals only for "SG".
             {"",
              {main, calc, def("Alfa", "a.cls"), def("Gamma-DE", "c.cls"), def("Zeta-DE", "z.cls"),
               kSolver}},
         }) {
        // Each case reopens a new form in the same World; the download list starts empty and no
        // box appears for any language.
        open(c.language, main, calc);
        EXPECT_EQ(items(form->lstAvailable), c.expected) << c.language;
        EXPECT_TRUE(items(form->lstDownload).empty());
        EXPECT_TRUE(w.windows.boxes.empty());
    }
}

TEST_F(SelectionTest, NothingNewInEnglishOffersTheSolverAloneWithoutAMessage) {
    // With every definition installed and no calculator texts, English offers only the solver. The
    // window still opens normally at the welcome panel, without ending the program.
    setDef(1, "a.cls", "Alpha", "Alfa", true);
    open("EN");
    EXPECT_EQ(items(form->lstAvailable), std::vector<std::string>{kSolver});
    EXPECT_TRUE(w.windows.boxes.empty());
    EXPECT_FALSE(w.windows.ended);
    EXPECT_TRUE(form->loaded && form->visible);
    EXPECT_TRUE(form->fmeStart.visible);  // the welcome panel first

    open("SG");  // German offers both manuals whatever is installed
    EXPECT_EQ(items(form->lstAvailable), (std::vector<std::string>{kManual1, kManual2, kSolver}));
}

TEST_F(SelectionTest, NextHidesTheWelcomePanelForGood) {
    // Next only hides the panel; a second click keeps it hidden and does not bring it back.
    open("EN");
    FakeWindowSystem::click(form->cmdNext);
    EXPECT_FALSE(form->fmeStart.visible);
    FakeWindowSystem::click(form->cmdNext);
    EXPECT_FALSE(form->fmeStart.visible);
}

struct MoveTest : SelectionTest {
    // The available list starts as a, b, kSolver, with nothing selected, after the welcome panel
    // has been passed.
    const std::string a = def("Alpha", "a.cls"), b = def("Beta", "b.cls");
    MoveTest() {
        setDef(1, "a.cls", "Alpha", "", false);
        setDef(2, "b.cls", "Beta", "", false);
        open("EN");
        FakeWindowSystem::click(form->cmdNext);
    }
};

TEST_F(MoveTest, RightBeforeAnyClickMovesTheFirstEntry) {
    // With no entry selected, the first entry is moved, and no beep sounds.
    FakeWindowSystem::click(form->cmdRight);
    EXPECT_EQ(items(form->lstAvailable), (std::vector<std::string>{b, kSolver}));
    EXPECT_EQ(items(form->lstDownload), std::vector<std::string>{a});
    EXPECT_EQ(w.windows.beeps, 0);
}

TEST_F(MoveTest, RightMovesTheCurrentEntryToTheEndAndBeepsWhenNoneIsLeft) {
    // Index 2 is the solver, which moves first. Focus then falls on the last remaining entry, so b
    // and then a follow, each appended at the end. The fourth click finds the list empty and only
    // beeps.
    form->lstAvailable.setListIndex(2);
    FakeWindowSystem::click(form->cmdRight);
    FakeWindowSystem::click(form->cmdRight);  // the focus mark moved to the new last entry
    FakeWindowSystem::click(form->cmdRight);
    EXPECT_EQ(items(form->lstDownload), (std::vector<std::string>{kSolver, b, a}));
    EXPECT_EQ(form->lstAvailable.listCount(), 0);
    EXPECT_EQ(w.windows.beeps, 0);
    FakeWindowSystem::click(form->cmdRight);
    EXPECT_EQ(w.windows.beeps, 1);
    EXPECT_EQ(form->lstDownload.listCount(), 3);
}

TEST_F(MoveTest, DoubleClickOnTheDownloadListMovesTheAvailableCurrentEntry) {
    // Double-clicking the download list moves the available list's current entry, not the clicked
    // one. Once the available list is empty, it beeps and changes nothing.
    FakeWindowSystem::click(form->cmdRight);  // a
    form->lstDownload.setListIndex(0);        // the user's double-click selects a first
    form->lstDownload.onDblClick();
    EXPECT_EQ(items(form->lstDownload), (std::vector<std::string>{a, b}));
    EXPECT_EQ(items(form->lstAvailable), std::vector<std::string>{kSolver});
    form->lstDownload.onDblClick();
    ASSERT_EQ(form->lstAvailable.listCount(), 0);
    form->lstDownload.setListIndex(1);
    form->lstDownload.onDblClick();
    EXPECT_EQ(w.windows.beeps, 1);
    EXPECT_EQ(items(form->lstDownload), (std::vector<std::string>{a, b, kSolver}));
}

TEST_F(MoveTest, LeftNeedsASelectionAndAppendsAtTheEnd) {
    // Left moves only the download list's selected entry and appends it at the end of the
    // available list, unticked. With no selection, or once the download list is empty, it only
    // beeps.
    FakeWindowSystem::click(form->cmdRight);  // a
    FakeWindowSystem::click(form->cmdLeft);   // nothing selected in the download list
    EXPECT_EQ(w.windows.beeps, 1);
    EXPECT_EQ(items(form->lstDownload), std::vector<std::string>{a});

    form->lstDownload.setListIndex(0);
    FakeWindowSystem::click(form->cmdLeft);
    EXPECT_EQ(items(form->lstAvailable), (std::vector<std::string>{b, kSolver, a}));
    EXPECT_EQ(form->lstDownload.listCount(), 0);
    EXPECT_FALSE(form->lstAvailable.selected(2));  // comes back without a check mark
    FakeWindowSystem::click(form->cmdLeft);
    EXPECT_EQ(w.windows.beeps, 2);
}

TEST_F(MoveTest, TickingAnEntryMovesItAtOnceAndAPlainClickDoesNot) {
    // A click that only sets focus moves nothing. Each tick moves its entry at once, in tick
    // order, and no moved entry stays ticked.
    form->lstAvailable.setListIndex(1);
    FakeWindowSystem::click(form->lstAvailable);  // focus only, no tick
    EXPECT_EQ(form->lstAvailable.listCount(), 3);

    FakeWindowSystem::tickEntry(form->lstAvailable, 1);
    FakeWindowSystem::tickEntry(form->lstAvailable, 0);
    EXPECT_EQ(items(form->lstDownload), (std::vector<std::string>{b, a}));
    EXPECT_EQ(items(form->lstAvailable), std::vector<std::string>{kSolver});
    EXPECT_FALSE(form->lstAvailable.selected(0));
    EXPECT_EQ(w.windows.beeps, 0);
}

TEST_F(MoveTest, CancelAndCloseButtonUnloadWithoutAQuestion) {
    // While idle, closing is allowed. Cancel unloads without any box, store write or download.
    EXPECT_TRUE(form->Form_QueryUnload());
    FakeWindowSystem::click(form->cmdCancel);
    EXPECT_FALSE(form->loaded);
    EXPECT_TRUE(w.windows.boxes.empty());
    EXPECT_EQ(w.store.writes, 0);
    EXPECT_TRUE(w.http.opens.empty());
}

TEST_F(SelectionTest, StoredSendMailSetsTheBoxSilently) {
    // The box is ticked only when the stored value is 1 after trimming spaces. A missing or empty
    // value, other numbers, trailing text and a number too large to hold all leave it unticked.
    // Reading the setting never prompts, shows a box, fetches or writes.
    struct Case {
        std::optional<std::string> stored;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{"1", 1},
                                           {"0", 0},
                                           {std::nullopt, 0},
                                           {"", 0},
                                           {" 1 ", 1},
                                           {"junk", 0},
                                           {"1junk", 0},
                                           {"2", 0},
                                           {"99999999999999999999", 0}}) {
        World world;
        world.ctx.strLanguage = "EN";
        if (c.stored) world.store.set("Settings", "SendMail", *c.stored);
        auto f = std::make_shared<frmDownload>(world.ctx);
        f->objRechner = std::make_shared<clsRechner>(world.ctx);
        world.windows.show(f, false);
        const std::string label = c.stored.value_or("(none)");
        EXPECT_EQ(f->chkShowInfo.value(), c.expected) << label;
        EXPECT_TRUE(world.windows.inputPrompts.empty()) << label;
        EXPECT_TRUE(world.windows.boxes.empty()) << label;
        EXPECT_TRUE(world.http.opens.empty()) << label;
        EXPECT_EQ(world.store.writes, 0) << label;
    }
}

// The file name the run fetches, and the label both platforms' lists show.
TEST(EntryText, FileNameAndLabelOfEveryKindOfEntry) {
    // Long padding of 75 or 131 spaces splits the file name from the label, while shorter runs
    // inside the label stay in it. Trailing blanks are trimmed from the label. Text with no
    // padding gives itself as the label unchanged, and as the file name with its outer spaces
    // trimmed.
    struct Case {
        std::string text, fileName, label;
    };
    const std::vector<Case> cases = {
        {"Tolvane-Calculator 2.1" + std::string(131, ' ') + "Tolvane-Rechner.exe",
         "Tolvane-Rechner.exe", "Tolvane-Calculator 2.1"},
        {"Berechnungsmodul 1.3" + std::string(131, ' ') + "quarnel.exe", "quarnel.exe",
         "Berechnungsmodul 1.3"},
        {def("Zinsrechnung (Jährlich)", "zins.cls"), "zins.cls", "DEF: Zinsrechnung (Jährlich)"},
        {kManual1, "Handbuch_Tolvane-Rechner.pdf", "Handbuch Tolvane-Rechner"},
        {kManual2, "Handbuch_Tolvane_Berechnungsmodul.pdf", "Handbuch Berechnungsmodul (1.1 MB)"},
        {kSolver, "Tolvane Sudoku Resolver", "Tolvane Sudoku Resolver"},
        // Runs of spaces inside a label never reach the file name, nor cut the label.
        {def("A   B", "x.cld"), "x.cld", "DEF: A   B"},
        {def("Tax    rates", "steuer.cls"), "steuer.cls", "DEF: Tax    rates"},
        {def("A     B    C", "x.cld"), "x.cld", "DEF: A     B    C"},
        {def("Ends in blanks  ", "x.cld"), "x.cld", "DEF: Ends in blanks"},
        {"  padded  ", "padded", "  padded  "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry::fileName(c.text), c.fileName) << c.text;
        EXPECT_EQ(entry::label(c.text), c.label) << c.text;
    }
}

}  // namespace
