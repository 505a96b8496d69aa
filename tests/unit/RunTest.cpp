/*
 * Drives the download window from the OK click to the end of the run, using the fakes in World.
 * Each test sets the environment, the served files, the stored settings and the failure hooks,
 * opens the form through open() and clicks OK. It then checks what was fetched and where it was
 * written, what was started, registered or linked, and which message boxes appeared. The fixture's
 * constructor builds a default world with existing program-files and desktop folders, a stored
 * German language, two definitions and every offered file served under kBase. failHook sees each
 * named file-system operation with its path, so a test can record the order of operations or throw
 * a Failure at a chosen step.
 */
#include <gtest/gtest.h>

#include "fakes/Fakes.h"
#include "install/frmMSGBox.h"
#include "remote/frmShowDownload.h"
#include "start/Failure.h"
#include "start/clsRechner.h"
#include "ui/EntryText.h"
#include "ui/frmDownload.h"

using namespace tolvane;
using namespace tolvane::fake;

namespace {

// Every served URL is this base plus a /money/ or /software/ path, and the URL checks compare
// against exactly these strings.
const std::string kBase = "http://vendor.test";
// The install folder keeps its closing backslash, because expectations build file paths by plain
// concatenation with a file name.
const std::string kFolder = "C:\\Program Files\\tolvane\\";
// This matches homedrive plus Homepath from the constructor, and also Userprofile plus Desktop, so
// both ways of finding the desktop lead here.
const std::string kDesktop = "C:\\Users\\anna\\Desktop\\";

struct RunTest : ::testing::Test {
    World w;
    std::shared_ptr<frmDownload> form;
    // Held weakly so that a test can check, after the run, that the form dropped its own
    // shared_ptr to the calculator object.
    std::weak_ptr<clsRechner> rechner;

    RunTest() {
        // These four variables are the only ones set, with keys in differing case. The install
        // folder comes from programfiles, and the desktop from homedrive plus Homepath, with
        // Userprofile used once Homepath points nowhere.
        w.sys.env = {{"programfiles", "C:\\Program Files"},
                     {"homedrive", "C:"},
                     {"Homepath", "\\Users\\anna"},
                     {"Userprofile", "C:\\Users\\anna"}};
        // Only the parent folders exist and the install folder itself is absent, so a full run has
        // to create it.
        w.sys.addFolder("C:\\Program Files");
        w.sys.addFolder("C:\\Users\\anna\\Desktop");
        // A stored German language gives German texts and offers the manuals. Because the language
        // is stored, the completion message also leaves out the shortcut paragraph.
        w.ctx.strLanguage = "SG";
        w.ctx.bolLanguageStored = true;
        // Both definitions are marked not installed, so each is offered as a DEF: entry with its
        // German description.
        w.ctx.arrDefs[1] = {"zins.cls", "Interest", "Zinsen", false};
        w.ctx.arrDefs[2] = {"Kredit.CLD", "Loan", "Kredit", false};
        // Each file gets a short, distinct body, so every installed file can be matched to the
        // download it came from.
        serve("/money/Tolvane-Rechner.exe", "MAIN");
        serve("/money/quarnel.exe", "#!/bin/sh\n");
        serve("/money/zins.cls", "ZINS");
        serve("/money/Kredit.CLD", "KREDIT");
        serve("/money/Handbuch_Tolvane-Rechner.pdf", "%PDF-1");
        serve("/money/Handbuch_Tolvane_Berechnungsmodul.pdf", "%PDF-2");
        serve("/software/TolvaneSudokuResolver.exe", "SUDOKU");
    }

    // Registers or replaces the response for one path; tests can also write to responses directly
    // to change a single URL.
    void serve(const std::string& path, const std::string& body) {
        w.http.responses[kBase + path] = {body};
    }

    // Opens the selection window with every offer and moves the given entries (by their
    // position in the available list, in this order) to the download list.
    void open(std::vector<std::string> pick) {
        auto r = std::make_shared<clsRechner>(w.ctx);
        // Entry text is the label, 131 spaces, then the file name. entry::label gives the part
        // that open() matches on, and entry::fileName gives what the run fetches.
        r->strRechnerText = "Tolvane-Rechner 2.1" + std::string(131, ' ') + "Tolvane-Rechner.exe";
        r->strCalcText = "Berechnungsmodul 1.3" + std::string(131, ' ') + "quarnel.exe";
        rechner = r;
        form = std::make_shared<frmDownload>(w.ctx);
        form->objRechner = r;
        // The form is shown modeless. The cmdNext click then hides the welcome panel before any
        // entry is moved.
        w.windows.show(form, false);
        FakeWindowSystem::click(form->cmdNext);
        // Positions are searched again for every label, because moved entries leave the available
        // list. found keeps the last entry that starts with the label. When nothing matches,
        // ASSERT_GE leaves only open(), and the calling test goes on.
        for (const auto& label : pick) {
            int found = -1;
            for (int i = 0; i < form->lstAvailable.listCount(); ++i)
                if (form->lstAvailable.list(i).rfind(label, 0) == 0) found = i;
            ASSERT_GE(found, 0) << label;
            form->lstAvailable.setListIndex(found);
            FakeWindowSystem::click(form->cmdRight);
        }
    }

    // Returns the requested URLs in the order the fake recorded them, so comparisons also check
    // the download order.
    std::vector<std::string> urls() const {
        std::vector<std::string> v;
        for (auto& o : w.http.opens) v.push_back(o.url);
        return v;
    }
};

// With nothing chosen, OK only warns. Nothing is fetched, the list stays unchanged, and the window
// stays loaded with OK enabled for another try.
TEST_F(RunTest, EmptyListShowsTheMessageAndLeavesTheWindowAsItWas) {
    open({});
    const auto before = form->lstAvailable.items();
    FakeWindowSystem::click(form->cmdOK);
    ASSERT_EQ(w.windows.boxes.size(), 1u);
    EXPECT_EQ(w.windows.boxes[0].prompt,
              "Sie haben keine Dateien ausgewählt. Klicken Sie die zu herunterladenden Dateien in "
              "die rechte Liste!");
    EXPECT_EQ(w.windows.boxes[0].style, 48);
    EXPECT_EQ(w.windows.boxes[0].title, "Keine Dateien angegeben!");
    EXPECT_TRUE(form->loaded);
    EXPECT_EQ(form->lstAvailable.items(), before);
    EXPECT_TRUE(w.http.opens.empty());
    EXPECT_TRUE(form->cmdOK.enabled);
}

TEST_F(RunTest, GermanRunFetchesEverythingThenInstallsAndEnds) {
    // All seven entries are chosen in this order. The solver entry's text carries no file name,
    // yet it is fetched from /software/ as TolvaneSudokuResolver.exe.
    open({"Tolvane-Rechner", "Berechnungsmodul", "DEF: Zinsen", "DEF: Kredit",
          "Handbuch Tolvane-Rechner", "Handbuch Berechnungsmodul", "Tolvane Sudoku Resolver"});
    FakeWindowSystem::click(form->cmdOK);

    // Downloads first, in list order, the solver from /software/.
    EXPECT_EQ(urls(), (std::vector<std::string>{
                          kBase + "/money/Tolvane-Rechner.exe", kBase + "/money/quarnel.exe",
                          kBase + "/money/zins.cls", kBase + "/money/Kredit.CLD",
                          kBase + "/money/Handbuch_Tolvane-Rechner.pdf",
                          kBase + "/money/Handbuch_Tolvane_Berechnungsmodul.pdf",
                          kBase + "/software/TolvaneSudokuResolver.exe"}));
    // Programs and definitions land in the install folder; the two manuals go only to the desktop,
    // as the absence check below confirms.
    EXPECT_EQ(w.sys.content(kFolder + "Tolvane-Rechner.exe"), "MAIN");
    EXPECT_EQ(w.sys.content(kFolder + "quarnel.exe"), "#!/bin/sh\n");
    EXPECT_EQ(w.sys.content(kFolder + "zins.cls"), "ZINS");
    EXPECT_EQ(w.sys.content(kFolder + "Kredit.CLD"), "KREDIT");
    EXPECT_EQ(w.sys.content(kFolder + "TolvaneSudokuResolver.exe"), "SUDOKU");
    EXPECT_EQ(w.sys.content(kDesktop + "Handbuch_Tolvane-Rechner.pdf"), "%PDF-1");
    EXPECT_EQ(w.sys.content(kDesktop + "Handbuch_Tolvane_Berechnungsmodul.pdf"), "%PDF-2");
    EXPECT_FALSE(w.sys.exists(kFolder + "Handbuch_Tolvane-Rechner.pdf"));

    // The standard folder was made; the module's set-up and the registrations followed.
    EXPECT_TRUE(w.sys.folders.count("c:\\program files\\tolvane"));
    // Exactly two programs start: the module's silent set-up first and the file manager last,
    // which is checked further down.
    ASSERT_EQ(w.sys.started.size(), 2u);
    EXPECT_EQ(w.sys.started[0].program, kFolder + "quarnel.exe");
    EXPECT_EQ(w.sys.started[0].args, std::vector<std::string>{"SILENTINSTALL"});
    EXPECT_EQ(w.sys.started[0].windowStyle, 0);
    EXPECT_EQ(w.sys.started[0].workingFolder, kFolder);  // never where the program was started
    // Each definition that arrived is registered as calcN, in list order. Its lower-cased file
    // name maps to its German description, so Kredit.CLD gives kredit.cld = Kredit.
    EXPECT_EQ(w.store.get("Quarnel", "calc1"), "zins.cls");
    EXPECT_EQ(w.store.get("Quarnel", "calc2"), "Kredit.CLD");
    EXPECT_EQ(w.store.get("Quarnel", "kredit.cld"), "Kredit");

    // Shortcuts for the main program and the solver (under its label).
    ASSERT_EQ(w.shell.saved.size(), 2u);
    // The main program and the solver get shortcuts, in that order; the module, the definitions
    // and the manuals get none.
    EXPECT_EQ(w.shell.saved[0].TargetPath, kFolder + "Tolvane-Rechner.exe");
    EXPECT_EQ(w.shell.saved[1].TargetPath, kFolder + "TolvaneSudokuResolver.exe");

    // Completion (no shortcut paragraph: the language was stored), manuals once, file manager.
    ASSERT_EQ(w.windows.boxes.size(), 2u);
    EXPECT_EQ(w.windows.boxes[0].prompt,
              "Der Download und die Installation wurden abgeschlossen!\r\n\r\n"
              "Der Download-Manager wird anschliessend den Ordner öffnen, wo der Tolvane-Rechner "
              "gespeichert ist.");
    // Completion uses style 64 here; when files are missing, the same message uses style 48
    // instead, as WhatDidNotArrive shows.
    EXPECT_EQ(w.windows.boxes[0].style, 64);
    EXPECT_EQ(w.windows.boxes[0].title, "Tolvane Download-Manager");
    EXPECT_EQ(w.windows.boxes[1].prompt, "Das Handbuch wurde auf Ihren Desktop gelegt");
    EXPECT_EQ(w.windows.boxes[1].title, "Handbuch");
    // The file manager is opened on the install folder with window style 1, while the module's
    // set-up ran with 0.
    EXPECT_EQ(w.sys.started[1].program, "explorer.exe");
    // Without its closing backslash, which quoting would double.
    EXPECT_EQ(w.sys.started[1].args, std::vector<std::string>{"C:\\Program Files\\tolvane"});
    EXPECT_EQ(w.sys.started[1].windowStyle, 1);

    // At the end the form is unloaded, no form is left loaded, and the calculator object is gone.
    EXPECT_FALSE(form->loaded);
    EXPECT_TRUE(rechner.expired());  // released before the window went
    EXPECT_TRUE(w.windows.loadedForms.empty());
}

TEST_F(RunTest, EnglishRunAskedForItsLanguageShowsTheShortcutParagraphAndNoManualMessage) {
    // A language that was not stored means the user chose it during this start, so the completion
    // text gains the shortcut paragraph. Choosing only the solver means no manual notice follows,
    // which leaves a single box.
    w.ctx.strLanguage = "EN";
    w.ctx.bolLanguageStored = false;
    open({"Tolvane Sudoku Resolver"});
    FakeWindowSystem::click(form->cmdOK);
    ASSERT_EQ(w.windows.boxes.size(), 1u);
    EXPECT_EQ(w.windows.boxes[0].prompt,
              "The download and installation has been completed successfully!\r\n\r\n"
              "Please make a shortcut on your desktop by dragging the program to the desktop, "
              "pressing Shift+Ctrl together while dragging! Alternatively you can copy and paste "
              "as link.\r\n\r\n"
              "The download manager will now open an explorer window so you can see the files.");
}

TEST_F(RunTest, ManualsGoToTheProfileDesktopWhenTheHomeDesktopIsMissing) {
    // Homedrive plus Homepath now names a missing folder, so the desktop is taken from
    // Userprofile. That gives the same kDesktop.
    w.sys.env["Homepath"] = "\\nowhere";
    open({"Handbuch Tolvane-Rechner"});
    FakeWindowSystem::click(form->cmdOK);
    EXPECT_EQ(w.sys.content(kDesktop + "Handbuch_Tolvane-Rechner.pdf"), "%PDF-1");
}

TEST_F(RunTest, LeftoverPartsInBothFoldersGoBeforeTheDownloads) {
    // Left by a killed run, of files this run does not fetch again.
    w.sys.addFile(kFolder + ".Kredit.CLD.part-a1b2c3", "half");
    w.sys.addFile(kDesktop + ".Handbuch_Tolvane-Rechner.pdf.part-x9y8z7", "half");
    w.sys.addFile(kDesktop + ".notes.part", "mine");
    std::vector<std::string> ops;
    // This hook only records and never throws, so every operation succeeds.
    w.sys.failHook = [&](const std::string& op, const std::string& path) {
        if (op == "removeStalePartsIn" || op == "openPartFile") ops.push_back(op + " " + path);
    };
    open({"Tolvane Sudoku Resolver"});
    FakeWindowSystem::click(form->cmdOK);

    // The first is the test whether the account may write the folder.
    EXPECT_EQ(ops, (std::vector<std::string>{
                       "openPartFile " + kFolder + "TolvaneSudokuResolver.exe",
                       "removeStalePartsIn " + kFolder, "removeStalePartsIn " + kDesktop,
                       "openPartFile " + kFolder + "TolvaneSudokuResolver.exe"}));
    EXPECT_FALSE(w.sys.exists(kFolder + ".Kredit.CLD.part-a1b2c3"));
    EXPECT_FALSE(w.sys.exists(kDesktop + ".Handbuch_Tolvane-Rechner.pdf.part-x9y8z7"));
    EXPECT_EQ(w.sys.content(kDesktop + ".notes.part"), "mine");
    // The solver still arrives after the cleanup.
    EXPECT_EQ(w.sys.content(kFolder + "TolvaneSudokuResolver.exe"), "SUDOKU");
}

TEST_F(RunTest, FolderStepGoesOnAfterEachFailure) {
    // The existence test itself fails: the message, then the standard folder is made and used.
    w.sys.failHook = [](const std::string& op, const std::string& path) {
        if (op == "firstMatch" && path == "C:\\Program Files\\tolvane\\")
            throw Failure(52, "Bad file name or number");
    };
    open({"Tolvane Sudoku Resolver"});
    FakeWindowSystem::click(form->cmdOK);
    ASSERT_GE(w.windows.boxes.size(), 1u);
    // The box names the folder as the German message words it and adds the failure's description
    // after a blank line. The run then goes on and installs into the standard folder.
    EXPECT_EQ(w.windows.boxes[0].title, "Fehler beim Erstellen eines Ordners");
    EXPECT_EQ(w.windows.boxes[0].style, 16);
    EXPECT_NE(w.windows.boxes[0].prompt.find("'\\programme\\tolvane'"), std::string::npos);
    EXPECT_NE(w.windows.boxes[0].prompt.find("\r\n\r\nBad file name or number"), std::string::npos);
    EXPECT_EQ(w.sys.content(kFolder + "TolvaneSudokuResolver.exe"), "SUDOKU");
}

// makeFolder always throws here, so the install folder cannot be created. Each case builds a fresh
// World, so boxes, files and requests from one case cannot reach the next.
TEST_F(RunTest, AFolderThatCannotBeMadeEndsTheRunAfterOneMessage) {
    struct Case {
        const char* language;
        int failure;
        bool allUsers;
        const char* advice;  // none when empty
    };
    // Failure 70 on an ordinary account adds the language's run-as-administrator advice. With
    // allUsers set, a notice that even administrator rights are not enough appears instead.
    // Failure 76 adds no advice.
    const std::vector<Case> cases{
        {"EN", 70, false, "\"Run as administrator\""},
        {"SG", 70, false, "\"Als Administrator ausführen\""},
        {"EN", 70, true, "Not even administrator rights"},
        {"SG", 76, false, ""},
    };
    for (const auto& c : cases) {
        World world;
        world.sys.env = w.sys.env;
        world.sys.addFolder("C:\\Program Files");
        world.sys.addFolder("C:\\Users\\anna\\Desktop");
        world.sys.allUsers = c.allUsers;
        world.sys.failHook = [&](const std::string& op, const std::string&) {
            if (op == "makeFolder") throw Failure(c.failure);
        };
        world.ctx.strLanguage = c.language;
        world.ctx.bolLanguageStored = true;
        world.http.responses[kBase + "/software/TolvaneSudokuResolver.exe"] = {"SUDOKU"};
        world.http.responses[kBase + "/money/Handbuch_Tolvane-Rechner.pdf"] = {"%PDF-1"};
        auto r = std::make_shared<clsRechner>(world.ctx);
        auto f = std::make_shared<frmDownload>(world.ctx);
        f->objRechner = r;
        world.windows.show(f, false);
        // Entries go straight into lstDownload, without open() and the welcome panel. entry::make
        // pads the first manual's label before its file name.
        f->lstDownload.addItem(entry::make("Handbuch", 75, entry::kManual1));
        f->lstDownload.addItem("Tolvane Sudoku Resolver");
        FakeWindowSystem::click(f->cmdOK);

        const std::string what = std::string(c.language) + " " + std::to_string(c.failure);
        // One message; nothing fetched, installed, started or opened; the window stays.
        ASSERT_EQ(world.windows.boxes.size(), 1u) << what;
        const std::string& prompt = world.windows.boxes[0].prompt;
        const bool en = std::string(c.language) == "EN";
        EXPECT_EQ(world.windows.boxes[0].title,
                  en ? "Error creating a folder" : "Fehler beim Erstellen eines Ordners");
        // The old advice and the failure stay; what to do comes after them.
        const auto old = prompt.find(en ? "log in as Administrator" : "als Administrator ein");
        // Both positions come from find, and order is checked by comparing them. In the box, the
        // earlier advice text comes before the failure description, and the new advice after it.
        const auto failure = prompt.find("\r\n\r\n" + standardDescription(c.failure));
        EXPECT_LT(old, failure) << what;
        if (*c.advice) {
            EXPECT_LT(failure, prompt.find(c.advice)) << what << "\n" << prompt;
            // The order check above would also pass if the advice were missing, since npos
            // compares greater, so its presence is checked here.
            EXPECT_NE(prompt.find(c.advice), std::string::npos) << what << "\n" << prompt;
        } else {
            // With no advice expected, the German administrator-rights wording must not appear at
            // all.
            EXPECT_EQ(prompt.find("Administratorrechten"), std::string::npos) << what;
        }
        EXPECT_NE(prompt.find(en ? "Nothing was downloaded." : "Es wurde nichts heruntergeladen."),
                  std::string::npos)
            << what;
        // Nothing was fetched, started or linked. The window stays loaded and enabled with both
        // entries still chosen, so the user can try again.
        EXPECT_TRUE(world.http.opens.empty()) << what;
        EXPECT_TRUE(world.sys.started.empty()) << what;
        EXPECT_TRUE(world.shell.saved.empty()) << what;
        EXPECT_TRUE(f->loaded) << what;
        EXPECT_TRUE(f->cmdOK.enabled) << what;
        EXPECT_EQ(f->lstDownload.listCount(), 2) << what;
    }
}

// An installation recorded under AppPath that the account cannot write stops the run before any
// download. The box text depends on whether the recorded folder is the machine-wide one or
// elsewhere, and whether the account is already all-users.
TEST_F(RunTest, AnInstallationTheAccountMayNotWriteTakesNoDownloadAndSaysWhatToDo) {
    struct Case {
        const char* language;
        std::string appPath;  // where the installation is recorded
        bool allUsers;
        std::vector<const char*> says, saysNot;
    };
    const std::string machineWide = "C:\\Program Files (x86)\\tolvane";
    const std::string elsewhere = "C:\\Program Files (x86)\\Rechner";
    // machineWide cases must not mention the move. elsewhere cases keep the move advice, because a
    // modal move question was offered and declined before the box.
    const std::vector<Case> cases{
        {"EN",
         machineWide,
         false,
         {"may not change:\r\n\r\nC:\\Program Files (x86)\\tolvane\\\r\n\r\n",
          "To update it for all users", "\"Run as administrator\"", "Nothing was downloaded."},
         {"accept the move"}},
        {"SG",
         machineWide,
         false,
         {"nicht ändern darf:", "für alle Benutzer zu aktualisieren",
          "\"Als Administrator ausführen\"", "Es wurde nichts heruntergeladen."},
         {"Verschieben"}},
        // Kept after the question: the move is the other way out.
        {"EN", elsewhere, false, {"\"Run as administrator\"", "accept the move"}, {}},
        {"SG", elsewhere, false, {"stimmen Sie dem Verschieben"}, {}},
        {"EN", machineWide, true, {"Not even administrator rights"}, {"To update it"}},
    };
    for (const auto& c : cases) {
        World world;
        world.sys.env = w.sys.env;
        world.sys.addFolder("C:\\Program Files");
        world.sys.addFolder(c.appPath);
        world.sys.addFolder("C:\\Users\\anna\\Desktop");
        // An older definition already sits in the recorded folder and must keep its old content.
        world.sys.addFile(c.appPath + "\\zins.cls", "OLD");
        world.sys.allUsers = c.allUsers;
        world.store.set("Quarnel", "AppPath", c.appPath);
        world.sys.failHook = [&](const std::string& op, const std::string& path) {
            // openPartFile fails only under the recorded folder, so the write test there fails
            // while every other path succeeds.
            if (op == "openPartFile" && path.rfind(c.appPath, 0) == 0) throw Failure(70);
        };
        world.windows.onModal = [](Form& form) {  // the move is declined
            FakeWindowSystem::click(static_cast<frmMSGBox&>(form).cmdCancel);
        };
        world.ctx.strLanguage = c.language;
        world.ctx.bolLanguageStored = true;
        world.ctx.arrDefs[1] = {"zins.cls", "Interest", "Zinsen", false};
        world.http.responses[kBase + "/money/zins.cls"] = {"ZINS"};
        auto r = std::make_shared<clsRechner>(world.ctx);
        auto f = std::make_shared<frmDownload>(world.ctx);
        f->objRechner = r;
        world.windows.show(f, false);
        f->lstDownload.addItem(entry::make("DEF: Zinsen", 75, "zins.cls"));
        FakeWindowSystem::click(f->cmdOK);

        const std::string what = std::string(c.language) + " " + c.appPath;
        ASSERT_EQ(world.windows.boxes.size(), 1u) << what;
        const auto& box = world.windows.boxes[0];
        EXPECT_EQ(box.title, std::string(c.language) == "EN"
                                 ? "Installation folder cannot be changed"
                                 : "Installationsordner kann nicht geändert werden");
        EXPECT_EQ(box.style, 16);
        for (const char* s : c.says)
            EXPECT_NE(box.prompt.find(s), std::string::npos) << what << ": " << s << "\n"
                                                             << box.prompt;
        for (const char* s : c.saysNot)
            EXPECT_EQ(box.prompt.find(s), std::string::npos) << what << ": " << s;
        // Every case carries the standard description of failure 70.
        EXPECT_NE(box.prompt.find(standardDescription(70)), std::string::npos) << what;
        EXPECT_TRUE(world.http.opens.empty()) << what;
        EXPECT_EQ(world.sys.content(c.appPath + "\\zins.cls"), "OLD");
        // No definition was registered, since nothing was installed.
        EXPECT_FALSE(world.store.get("Quarnel", "calc1")) << what;
        EXPECT_TRUE(f->loaded) << what;
        EXPECT_TRUE(f->cmdOK.enabled) << what;
    }
}

TEST_F(RunTest, MissingRecordedFolderWithExistingStandardFolderUsesTheStandardOne) {
    // The recorded folder does not exist, but the standard folder does. An error box appears, and
    // the run still installs into the standard folder.
    w.store.set("Quarnel", "AppPath", "D:\\calc\\tolvane");
    w.sys.addFolder("C:\\Program Files\\tolvane");
    w.ctx.strLanguage = "EN";
    open({"Tolvane Sudoku Resolver"});
    FakeWindowSystem::click(form->cmdOK);
    ASSERT_GE(w.windows.boxes.size(), 2u);
    EXPECT_EQ(w.windows.boxes[0].title, "Error creating a folder");
    // The run goes on into the standard folder, so the box must not say it stopped.
    EXPECT_EQ(w.windows.boxes[0].prompt.find("Nothing was downloaded."), std::string::npos);
    EXPECT_EQ(w.sys.content(kFolder + "TolvaneSudokuResolver.exe"), "SUDOKU");
}

TEST_F(RunTest, WhatDidNotArriveIsNotInstalledAndIsNamed) {
    // An older module is already installed, and its download will fail part-way through.
    w.sys.addFile(kFolder + "quarnel.exe", "OLD MODULE");
    w.http.responses[kBase + "/money/quarnel.exe"].failReadAfter = 2;  // drops mid-body
    // zins.cls is cancelled at its first chunk.
    w.windows.onYield = [&](int) {
        auto progress = std::dynamic_pointer_cast<frmShowDownload>(w.windows.find("frmShowDownload"));
        if (progress && progress->lblDownload.caption.find("zins.cls") != std::string::npos)
            FakeWindowSystem::click(progress->cmdCancel);
    };
    open({"Berechnungsmodul", "DEF: Zinsen", "DEF: Kredit"});
    FakeWindowSystem::click(form->cmdOK);

    // Neither the broken nor the cancelled download replaced or created a file, started the
    // module's set-up or registered a definition. Kredit.CLD did arrive and became calc1.
    EXPECT_EQ(w.sys.content(kFolder + "quarnel.exe"), "OLD MODULE");
    EXPECT_FALSE(w.sys.exists(kFolder + "zins.cls"));
    for (auto& s : w.sys.started) EXPECT_NE(s.program, kFolder + "quarnel.exe");
    EXPECT_FALSE(w.store.get("Quarnel", "zins.cls").has_value());
    EXPECT_EQ(w.store.get("Quarnel", "calc1"), "Kredit.CLD");  // the one that arrived

    // The download's own error message, then the completion naming what is missing.
    ASSERT_EQ(w.windows.boxes.size(), 2u);
    EXPECT_EQ(w.windows.boxes[0].title, "Fehler beim Download");
    // The missing files are listed one per line, in list order, between the opening sentence and
    // the file-manager sentence.
    EXPECT_EQ(w.windows.boxes[1].prompt,
              "Der Download und die Installation wurden abgeschlossen, aber diese Dateien konnten "
              "nicht heruntergeladen werden und wurden nicht installiert:\r\nquarnel.exe\r\n"
              "zins.cls\r\n\r\nDer Download-Manager wird anschliessend den Ordner öffnen, wo der "
              "Tolvane-Rechner gespeichert ist.");
    EXPECT_EQ(w.windows.boxes[1].style, 48);
    EXPECT_EQ(w.sys.started.back().program, "explorer.exe");
    EXPECT_FALSE(form->loaded);
}

TEST_F(RunTest, FileManagerThatCannotStartIsReportedAndTheProgramStillEnds) {
    w.sys.failHook = [](const std::string& op, const std::string& path) {
        // Only the file manager's start throws, with number 53 and its own text.
        if (op == "startProgram" && path == "explorer.exe") throw Failure(53, "File not found");
    };
    w.ctx.strLanguage = "EN";
    open({"Tolvane Sudoku Resolver"});
    // Set after open() and before OK, so the folder shown in the failure box appears with forward
    // slashes.
    w.sys.slashDisplay = true;
    FakeWindowSystem::click(form->cmdOK);
    ASSERT_EQ(w.windows.boxes.size(), 2u);
    // The second box names the folder and appends the failure text after a blank line. The form
    // still unloads afterwards.
    EXPECT_EQ(w.windows.boxes[1].prompt,
              "The folder could not be opened: C:/Program Files/tolvane/\r\n\r\nFile not found");
    EXPECT_FALSE(form->loaded);
}

TEST_F(RunTest, WindowTakesNoInputWhileTheRunIsUnderWay) {
    // Each yield during the run tries every kind of input: buttons, the mail label, moving entries
    // both ways, double-click and closing. None of them may change either list, start another
    // request or unload the form.
    open({"DEF: Zinsen", "Tolvane Sudoku Resolver"});
    int reentered = 0;
    w.windows.onYield = [&](int) {
        // Once the form has unloaded at the end of the run, later yields are ignored.
        if (!form->loaded) return;
        EXPECT_FALSE(form->cmdOK.enabled);
        EXPECT_FALSE(form->chkShowInfo.enabled);
        EXPECT_FALSE(form->lblShowInfo.enabled);
        const auto available = form->lstAvailable.items();
        const auto chosen = form->lstDownload.items();
        const auto opens = w.http.opens.size();
        FakeWindowSystem::click(form->cmdOK);
        FakeWindowSystem::click(form->cmdCancel);
        FakeWindowSystem::click(form->cmdRight);
        FakeWindowSystem::click(form->lblShowInfo);  // no input box inside the transfer
        EXPECT_EQ(form->chkShowInfo.value(), 0);
        form->lstDownload.setListIndex(0);
        FakeWindowSystem::click(form->cmdLeft);
        if (form->lstDownload.onDblClick) form->lstDownload.onDblClick();
        EXPECT_TRUE(form->loaded);
        // Closing is refused while the run is under way; when idle, Form_QueryUnload returns true,
        // as MoveTest shows.
        EXPECT_FALSE(form->Form_QueryUnload());
        EXPECT_EQ(form->lstAvailable.items(), available);
        EXPECT_EQ(form->lstDownload.items(), chosen);
        EXPECT_EQ(w.http.opens.size(), opens);
        ++reentered;
    };
    FakeWindowSystem::click(form->cmdOK);
    EXPECT_GT(reentered, 0);
    // Only the two chosen files were requested, so the OK clicks made during the run started
    // nothing.
    EXPECT_EQ(w.http.opens.size(), 2u);
    // The mail checkbox is enabled again before the form unloads.
    EXPECT_TRUE(form->chkShowInfo.enabled);
    EXPECT_FALSE(form->loaded);
}

TEST_F(RunTest, ServerChosenNamesNeverLeaveTheFolder) {
    // A list entry whose file name is not a plain name is neither fetched nor installed.
    open({});
    // After the padding, the file name climbs out of the folder with parent steps. The run neither
    // fetches nor registers it, and its first box quotes the name.
    form->lstDownload.addItem("DEF: evil" + std::string(75, ' ') + "..\\..\\x.cls");
    FakeWindowSystem::click(form->cmdOK);
    EXPECT_TRUE(w.http.opens.empty());
    EXPECT_FALSE(w.store.get("Quarnel", "calc1").has_value());
    EXPECT_NE(w.windows.boxes.at(0).prompt.find("..\\..\\x.cls"), std::string::npos);
}

}  // namespace

// Under a Cyrillic code page, the definition's non-ASCII letter is requested as that code page's
// byte, percent-encoded, with the space as %20. The file is still written under the name as
// listed.
TEST_F(RunTest, ANameTheServerListedIsFetchedByItsOwnBytes) {
    // The definitions list was read in the system's code page; the name goes back in it.
    w.sys.useCyrillicCodePage();
    w.ctx.arrDefs[3] = {"Kurs д.cls", "Rate", "Kurs", false};
    serve("/money/Kurs%20%E4.cls", "KURS");
    open({"DEF: Kurs"});
    FakeWindowSystem::click(form->cmdOK);
    EXPECT_EQ(urls(), std::vector<std::string>{kBase + "/money/Kurs%20%E4.cls"});
    EXPECT_EQ(w.sys.content(kFolder + "Kurs д.cls"), "KURS");
}
