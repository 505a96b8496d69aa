/*
 * Runs Main on a fake world of window system, settings store, HTTP and system calls, and checks
 * what the start-up does. The tests cover how the keyword decides the run, how the language is
 * read or asked and stored, and the wait window with its cancel. They also cover the no-connection
 * message and how the version file is read. From that file's numbers the offers of the selection
 * window are built. Each case builds a fresh World, because Main changes the store, windows and
 * HTTP records of the world it is given.
 */
#include <gtest/gtest.h>

#include "fakes/Fakes.h"
#include "start/clsRechner.h"
#include "start/frmLanguage.h"
#include "start/frmWait.h"
#include "start/modService.h"
#include "ui/EntryText.h"
#include "ui/frmDownload.h"

using namespace tolvane;
using namespace tolvane::fake;

namespace {

const std::string kVersionUrl = "http://vendor.test/money/rechnerversion.txt";
const std::string kListUrl = "http://vendor.test/money/deflist.txt";

struct StartTest : ::testing::Test {
    World w;
    // The default version file holds a main version and a module version, so runs not about
    // versions reach the selection window.
    StartTest() { w.http.responses[kVersionUrl] = {"2.1 1.3"}; }
    void language(const std::string& code) { w.store.set("Settings", "Language", code); }
    // Gives nullptr when no selection window is loaded, which several tests use as "the program
    // did not go on".
    std::shared_ptr<frmDownload> selection() {
        return std::dynamic_pointer_cast<frmDownload>(w.windows.find("frmDownload"));
    }
};

TEST_F(StartTest, KeywordDecidesWhetherTheProgramRuns) {
    struct Case {
        std::string commandLine;
        bool runs;
    };
    // The keyword is compared without regard to case, but any extra character, even a trailing
    // blank, stops the run.
    for (const Case& c : std::vector<Case>{{"", true},
                                           {"RECHNER", true},
                                           {"rechner", true},
                                           {"Rechner", true},
                                           {"RECHNER ", false},
                                           {"RECHNER x", false},
                                           {"other", false}}) {
        World world;
        world.store.set("Settings", "Language", "EN");
        world.http.responses[kVersionUrl] = {"2.1 1.3"};
        world.sys.commandLineText = c.commandLine;
        Main(world.ctx);
        EXPECT_EQ(world.windows.find("frmDownload") != nullptr, c.runs) << "'" << c.commandLine << "'";
        // A refused line must leave no trace at all: no window events, no store writes and no HTTP
        // agent created.
        if (!c.runs) {
            EXPECT_TRUE(world.windows.events.empty());
            EXPECT_EQ(world.store.writes, 0);
            EXPECT_TRUE(world.http.agents.empty());
        }
    }
}

TEST_F(StartTest, StoredLanguageIsUsedWithoutAsking) {
    language("SG");
    Main(w.ctx);
    EXPECT_EQ(w.ctx.strLanguage, "SG");
    // The flag is true only when the language came from the store. The next test shows it false
    // after asking.
    EXPECT_TRUE(w.ctx.bolLanguageStored);
    EXPECT_EQ(std::count(w.windows.events.begin(), w.windows.events.end(), "modal:frmLanguage"), 0);
}

TEST_F(StartTest, LanguageIsAskedOnceAndStored) {
    // The modal hook stands in for the user. Asserting the form name proves the language window is
    // the only modal one shown.
    w.windows.onModal = [](Form& f) {
        ASSERT_EQ(f.name, "frmLanguage");
        FakeWindowSystem::click(static_cast<frmLanguage&>(f).cmdGerman);
    };
    Main(w.ctx);
    EXPECT_EQ(w.ctx.strLanguage, "SG");
    EXPECT_FALSE(w.ctx.bolLanguageStored);
    EXPECT_EQ(w.store.get("Settings", "Language"), "SG");
    // The choice is also handed to the window system, whose own boxes would otherwise speak
    // another language.
    EXPECT_EQ(w.windows.language(), "SG");  // for the boxes the window system writes itself
    EXPECT_EQ(w.windows.find("frmLanguage"), nullptr);  // unloaded after reading its tag
}

TEST_F(StartTest, LanguageWindowClosedWithoutChoiceAsksAgain) {
    int shows = 0;
    w.windows.onModal = [&](Form& f) {
        auto& l = static_cast<frmLanguage&>(f);
        if (++shows == 1) {
            // Hiding the form without a click leaves no tag to read, so Main shows the language
            // window again until a button is clicked.
            w.windows.hide(f);  // closed by the window system, no square clicked
        } else {
            FakeWindowSystem::click(l.cmdEnglish);
        }
    };
    Main(w.ctx);
    EXPECT_EQ(shows, 2);
    EXPECT_EQ(w.store.get("Settings", "Language"), "EN");
}

// A stored empty string counts as stored, so the user is not asked again. Texts then fall back to
// German, yet the offer label comes out English. With one version "2.1" and no stored main, which
// counts as 2.0, the main program is offered.
TEST_F(StartTest, EmptyStoredLanguageIsNotAskedAgainAndReadsGermanButEnglishOffers) {
    language("");
    w.http.responses[kVersionUrl] = {"2.1"};
    Main(w.ctx);
    EXPECT_EQ(w.ctx.strLanguage, "");
    auto sel = selection();
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->objRechner->strRechnerText.rfind("Tolvane-Calculator 2.1", 0), 0u);
    EXPECT_EQ(sel->cmdNext.caption, "Weiter ->");
}

TEST_F(StartTest, WaitWindowSpeaksTheLanguageOfTheRun) {
    struct Case {
        std::string code, label, button;
    };
    for (const Case& c :
         std::vector<Case>{{"EN", "Please wait a moment...", "Cancel"},
                           {"SG", "Bitte warten Sie einen Moment.....", "Abbrechen"},
                           {"", "Bitte warten Sie einen Moment.....", "Abbrechen"},
                           {"FR", "Bitte warten Sie einen Moment.....", "Abbrechen"}}) {
        World world;
        world.store.set("Settings", "Language", c.code);
        // Checked at every yield, so the captions must be right for as long as the wait window is
        // open. An unknown code such as "FR" falls back to German.
        world.windows.onYield = [&](int) {
            auto wait = std::dynamic_pointer_cast<frmWait>(world.windows.find("frmWait"));
            ASSERT_TRUE(wait);
            EXPECT_EQ(wait->lblWait.caption, c.label);
            EXPECT_EQ(wait->cmdCancel.caption, c.button);
            EXPECT_EQ(wait->caption, "Tolvane Download-Manager");
        };
        Main(world.ctx);
    }
}

TEST_F(StartTest, CancelOnTheWaitWindowEndsTheProgramAtAnyYield) {
    // Count the yields of an undisturbed start first.
    w.windows.onModal = [](Form& f) { FakeWindowSystem::click(static_cast<frmLanguage&>(f).cmdEnglish); };
    // The definitions list is served too, so this first run goes through every step and counts
    // every yield there is.
    w.http.responses[kListUrl] = {"a.cls:A:B\r\nb.cls:C:D"};
    Main(w.ctx);
    const int yields = w.windows.yields;
    ASSERT_GT(yields, 10);

    // Cancel is clicked at each yield in turn, from 1 up to the total counted above, each in a
    // fresh world.
    for (int at = 1; at <= yields; ++at) {
        World world;
        world.http.responses[kVersionUrl] = {"2.1 1.3"};
        world.http.responses[kListUrl] = {"a.cls:A:B\r\nb.cls:C:D"};
        world.windows.onModal = [](Form& f) { FakeWindowSystem::click(static_cast<frmLanguage&>(f).cmdEnglish); };
        world.windows.onYield = [&](int n) {
            if (n == at) FakeWindowSystem::click(static_cast<frmWait&>(*world.windows.find("frmWait")).cmdCancel);
        };
        EXPECT_THROW(Main(world.ctx), ProgramEnded) << "cancel at yield " << at;
        // The language is written before the first yield. Any cancel afterwards must write nothing
        // more, show no box and load no selection window.
        EXPECT_EQ(world.store.writes, 1);  // the language chosen before stays, nothing else
        EXPECT_EQ(world.store.get("Settings", "Language"), "EN");
        EXPECT_TRUE(world.windows.boxes.empty());
        EXPECT_EQ(world.windows.find("frmDownload"), nullptr);
        // The version file is never opened after any cancel. So it is read only after the last
        // yield of a full run.
        for (auto& o : world.http.opens) EXPECT_NE(o.url, kVersionUrl) << "cancel at yield " << at;
    }
}

TEST_F(StartTest, NoConnectionMessageInTheLanguageOfTheRunWithGermanTitle) {
    struct Case {
        std::string code, text;
    };
    for (const Case& c : std::vector<Case>{
             {"EN",
              "Sorry, the server could not be found. Maybe you have a dial-up connection which "
              "takes very long to set up. Please try it again or try again later."},
             {"SG",
              "Sorry, Der Server wurde nicht gefunden. Vielleicht haben Sie eine "
              "Einwählverbindung welche für den Aufbau lange braucht. Bitte versuchen Sie es "
              "nochmals oder versuchen Sie es später."}}) {
        World world;
        world.store.set("Settings", "Language", c.code);
        bool waitOpenDuringBox = false;
        // Records whether the wait window is still loaded at the moment the box shows. Main closes
        // it only after the message.
        world.windows.onMessageBox = [&](const MessageBoxCall&) {
            waitOpenDuringBox = world.windows.find("frmWait") != nullptr;
        };
        Main(world.ctx);
        ASSERT_EQ(world.windows.boxes.size(), 1u);
        EXPECT_EQ(world.windows.boxes[0].prompt, c.text);
        EXPECT_EQ(world.windows.boxes[0].style, 64);
        // The title stays German in both languages; only the prompt follows the language of the
        // run.
        EXPECT_EQ(world.windows.boxes[0].title, "Keine Verbindung");
        EXPECT_TRUE(waitOpenDuringBox);
        EXPECT_TRUE(world.windows.loadedForms.empty());  // nothing left: the program ends
    }
}

// Each body must end as a failed read with the no-connection box, never as an offer.
TEST_F(StartTest, VersionPiecesThatAreNoNumbersCountAsNothingRead) {
    for (const char* body : {"<html><b", "\x01\x02\x03\xff\xfe\x00\x00\x07", "2.1 abc", "ab"}) {
        World world;
        world.store.set("Settings", "Language", "EN");
        // At most the first 8 bytes of a body are served. strlen stops at the first zero byte, so
        // the binary body is sent as its first five bytes.
        world.http.responses[kVersionUrl] = {std::string(body, 8 > strlen(body) ? strlen(body) : 8)};
        Main(world.ctx);
        ASSERT_EQ(world.windows.boxes.size(), 1u) << body;
        EXPECT_EQ(world.windows.boxes[0].title, "Keine Verbindung");
    }
}

// mainStored and calcStored are the versions in the store, and calcPath is the stored module path.
// moduleFileExists says whether that path exists on the fake disk. An absent optional leaves the
// store entry unset.
struct VersionCase {
    std::string name;
    std::string language;
    std::string file;
    std::optional<std::string> mainStored, calcStored, calcPath;
    bool moduleFileExists;
    std::string rechnerText, calcText;  // expected, before the spaces and file name; "" = none
};

std::string offer(const std::string& label, const std::string& file) {
    // Each offer is a label, 131 spaces, then the file name. OfferTextLengths pins the total
    // length.
    return label + std::string(131, ' ') + file;
}

TEST_F(StartTest, OffersFollowTheNumericVersionComparison) {
    // The rows show the reading rules. Only the first 8 bytes count, after line ends and padding
    // are removed. The main version comes from the first three characters and the module version
    // from the last three, so "2.5" serves both and "2.1.3" overlaps. An offer appears only when
    // the server's number is greater. A missing or non-number stored main counts as 2.0. A module
    // with no path or no file is always offered, and an installed module with no usable stored
    // version counts as 1.2.
    const std::vector<VersionCase> cases = {
        {"equal main, module not installed", "EN", "2.1__1.3", "2.1", "1.3", std::nullopt, false,
         "", "calculation module 1.3"},
        {"lower main stored", "EN", "2.1__1.3", "2.0", std::nullopt, std::nullopt, false,
         "Tolvane-Calculator 2.1", "calculation module 1.3"},
        {"higher main stored", "SG", "2.1__1.3", "3.0", std::nullopt, std::nullopt, false, "",
         "Berechnungsmodul 1.3"},
        {"numbers not texts", "EN", "10.__1.3", "9.9", std::nullopt, std::nullopt, false,
         "Tolvane-Calculator 10.", "calculation module 1.3"},
        {"no main stored, server 2.0", "EN", "2.0__1.3", std::nullopt, std::nullopt, std::nullopt,
         false, "", "calculation module 1.3"},
        {"no main stored, server 1.9", "EN", "1.9__1.3", std::nullopt, std::nullopt, std::nullopt,
         false, "", "calculation module 1.3"},
        {"stored main no number counts as 2.0", "EN", "2.1__1.3", "abc", std::nullopt,
         std::nullopt, false, "Tolvane-Calculator 2.1", "calculation module 1.3"},
        {"module installed equal", "EN", "2.1__1.3", "2.1", "1.3", "C:\\q\\quarnel.exe", true, "",
         ""},
        {"module installed lower", "SG", "2.1__1.4", "2.1", "1.3", "C:\\q\\quarnel.exe", true, "",
         "Berechnungsmodul 1.4"},
        {"module path stored but missing", "EN", "2.1__1.3", "2.1", "9.9", "C:\\q\\quarnel.exe",
         false, "", "calculation module 1.3"},
        {"module installed, none stored, server 1.2", "EN", "2.1__1.2", "2.1", std::nullopt,
         "C:\\q\\quarnel.exe", true, "", ""},
        {"module installed, stored no number counts as 1.2", "EN", "2.1__1.3", "2.1", "",
         "C:\\q\\quarnel.exe", true, "", "calculation module 1.3"},
        {"three characters serve as both", "SG", "2.5", "2.1", "1.3", "C:\\q\\quarnel.exe", true,
         "Tolvane-Rechner 2.5", "Berechnungsmodul 2.5"},
        {"five characters overlap", "EN", "2.1.3", "1.0", std::nullopt, std::nullopt, false,
         "Tolvane-Calculator 2.1", "calculation module 1.3"},
        {"only the first 8 bytes count", "EN", "2.1__1.3trailing", "1.0", std::nullopt,
         std::nullopt, false, "Tolvane-Calculator 2.1", "calculation module 1.3"},
        // Line ends and padding are not part of a number.
        {"trailing CR", "EN", "2.1 1.3\r\n", "1.0", std::nullopt, std::nullopt, false,
         "Tolvane-Calculator 2.1", "calculation module 1.3"},
        {"LF between and after", "EN", "2.1\n1.3\n", "1.0", std::nullopt, std::nullopt, false,
         "Tolvane-Calculator 2.1", "calculation module 1.3"},
        {"one version and a line end", "EN", "2.5\r\n", "1.0", std::nullopt, std::nullopt, false,
         "Tolvane-Calculator 2.5", "calculation module 2.5"},
        {"leading space", "EN", " 2.1 1.3", "1.0", std::nullopt, std::nullopt, false,
         "Tolvane-Calculator 2.1", "calculation module 1.3"},
    };
    for (const auto& c : cases) {
        World world;
        world.store.set("Settings", "Language", c.language);
        world.http.responses[kVersionUrl] = {c.file};
        if (c.mainStored) world.store.set("Settings", "Version", *c.mainStored);
        if (c.calcStored) world.store.set("Quarnel", "Version", *c.calcStored);
        if (c.calcPath) world.store.set("quarnel", "Path", *c.calcPath);
        // Only rows with moduleFileExists set put a file at the path, so a path with no file
        // counts as not installed.
        if (c.moduleFileExists) world.sys.addFile(*c.calcPath, "x");
        Main(world.ctx);
        auto sel = std::dynamic_pointer_cast<frmDownload>(world.windows.find("frmDownload"));
        ASSERT_TRUE(sel) << c.name;
        auto& r = *sel->objRechner;
        EXPECT_EQ(r.strRechnerText,
                  c.rechnerText.empty() ? "" : offer(c.rechnerText, "Tolvane-Rechner.exe"))
            << c.name;
        EXPECT_EQ(r.strCalcText, c.calcText.empty() ? "" : offer(c.calcText, "quarnel.exe"))
            << c.name;
    }
}

TEST_F(StartTest, OfferTextLengths) {
    // In English, "Tolvane-Calculator 2.1" has 22 characters, plus 131 spaces, plus
    // "Tolvane-Rechner.exe" with 19, giving 172. The module offer is 22 + 131 + 11 = 164. In
    // German the labels have 19 and 20 characters, giving 169 and 162.
    for (auto [code, main, calc] : std::vector<std::tuple<std::string, size_t, size_t>>{
             {"EN", 172, 164}, {"SG", 169, 162}}) {
        World world;
        world.store.set("Settings", "Language", code);
        world.http.responses[kVersionUrl] = {"2.1__1.3"};
        world.store.set("Settings", "Version", "1.0");
        Main(world.ctx);
        auto sel = std::dynamic_pointer_cast<frmDownload>(world.windows.find("frmDownload"));
        ASSERT_TRUE(sel);
        EXPECT_EQ(sel->objRechner->strRechnerText.size(), main);
        EXPECT_EQ(sel->objRechner->strCalcText.size(), calc);
    }
}

TEST_F(StartTest, SelectionWindowShownModelessWithTheObjectSetAndWaitWindowGone) {
    language("EN");
    Main(w.ctx);
    auto sel = selection();
    ASSERT_TRUE(sel);
    EXPECT_TRUE(sel->objRechner);
    EXPECT_EQ(w.windows.find("frmWait"), nullptr);
    auto& e = w.windows.events;
    auto unloadWait = std::find(e.begin(), e.end(), "unload:frmWait");
    auto showSel = std::find(e.begin(), e.end(), "show:frmDownload");
    // Iterator order in the event list: the wait window must be unloaded before the selection
    // window is shown.
    EXPECT_LT(unloadWait, showSel);
    // The version file is read with the download manager's agent, after the definitions list.
    ASSERT_EQ(w.http.opens.size(), 2u);
    EXPECT_EQ(w.http.opens[0].url, kListUrl);
    EXPECT_EQ(w.http.opens[1].url, kVersionUrl);
    EXPECT_EQ(w.http.opens[1].agent, "Tolvane DownloadManager v.3.2");
}

}  // namespace
