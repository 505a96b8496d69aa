/*
 * Tests CheckInstallPath, which takes the stored AppPath and returns the folder to use from then
 * on. It keeps the path without asking when it holds "tolvane" or when nothing is stored.
 * Otherwise it asks through a modal frmMSGBox. On a confirmed change it moves the module and the
 * .cld and .cls files into the standard folder under ProgramFiles and starts the module there with
 * SILENTINSTALL. A failure at any step keeps the old folder, and one message box reports it. Each
 * Machine brings its own World, so a case that builds a fresh Machine starts from untouched files,
 * store and windows.
 */
#include <gtest/gtest.h>

#include "fakes/Fakes.h"
#include "install/CheckInstallPath.h"
#include "install/frmMSGBox.h"
#include "start/Failure.h"

using namespace tolvane;
using namespace tolvane::fake;

namespace {

// The standard folder is returned with a trailing backslash. kOld has none, which lets the tests
// check both forms of a stored path.
const std::string kStandard = "C:\\Program Files\\tolvane\\";
const std::string kOld = "D:\\Calc";

// A machine with C:\Program Files, an English run and a user who answers the question.
struct Machine {
    // The World bundles the fakes: sys holds files, folders and started programs, store holds the
    // settings, windows holds modal forms and message boxes, and ctx is what CheckInstallPath
    // receives.
    World w;
    // Counted by the answer hook, so it rises once for each modal question actually shown.
    int questions = 0;

    Machine() {
        // The standard folder is built from this variable: "C:\Program Files" plus "\tolvane\"
        // gives kStandard.
        w.sys.env["ProgramFiles"] = "C:\\Program Files";
        w.sys.addFolder("C:\\Program Files");
        w.ctx.strLanguage = "EN";
    }
    void appPath(const std::string& a) { w.store.set("Quarnel", "AppPath", a); }
    // Replaces onModal, so only the latest answer applies. For a change the checkbox is ticked
    // before OK is clicked, because the painted box keeps OK disabled until then (see
    // QuestionTextsInBothLanguages).
    void answer(bool change) {
        w.windows.onModal = [this, change](Form& f) {
            ++questions;
            auto& box = static_cast<frmMSGBox&>(f);
            if (!change) return FakeWindowSystem::click(box.cmdCancel);
            FakeWindowSystem::tick(box.chkConfirm);
            FakeWindowSystem::click(box.cmdOK);
        };
    }
    // An old installation: the module, two .cld and three .cls, and a file that stays.
    void oldInstallation(const std::string& exe = "quarnel.exe") {
        // The module gets the default name. notes.txt is neither .cld nor .cls, so a move must
        // leave it behind.
        w.sys.addFile(kOld + "\\" + exe, "module");
        for (const char* n : {"a.cld", "b.cld", "x.cls", "y.cls", "z.cls", "notes.txt"})
            w.sys.addFile(kOld + "\\" + n, std::string("content of ") + n);
    }
};

// Mixing Test with Machine gives every test direct access to w, answer and appPath. Tests with
// several cases build their own Machine per case to start clean.
struct CheckInstallPathTest : ::testing::Test, Machine {};

TEST_F(CheckInstallPathTest, NothingStoredGivesTheStandardFolderWithoutAsking) {
    answer(true);
    EXPECT_EQ(CheckInstallPath(w.ctx), kStandard);
    EXPECT_EQ(questions, 0);
    // The fake's folder set is keyed in lower case, as this lookup shows. Returning the standard
    // path must not create the folder.
    EXPECT_FALSE(w.sys.folders.count("c:\\program files\\tolvane"));
}

// The match is on "tolvane" anywhere and in lower case, so "tolvaneX" and a bare "tolvane" also
// count. The value comes back exactly as stored, trailing backslash included.
TEST_F(CheckInstallPathTest, PathsHoldingTolvaneAreKeptExactly) {
    answer(true);
    for (const char* a : {"D:\\Calc\\tolvane", "D:\\tolvaneX\\", "tolvane"}) {
        appPath(a);
        EXPECT_EQ(CheckInstallPath(w.ctx), a);
    }
    EXPECT_EQ(questions, 0);
}

// "Tolvane" and "TOLVANE" miss the lower-case match, so they are asked about like any other path.
// Answering no change must leave every file as it was and start nothing.
TEST_F(CheckInstallPathTest, OtherCapitalsAskAndNoChangeTouchesNothing) {
    for (const char* a : {"D:\\Tolvane", "D:\\TOLVANE", kOld.c_str()}) {
        Machine m;
        m.appPath(a);
        m.oldInstallation();
        // A module also sits in the stored folder itself, so a wrongly taken move would have
        // something to carry off.
        m.w.sys.addFile(std::string(a) + "\\quarnel.exe", "module");
        const auto before = m.w.sys.files;
        m.answer(false);
        EXPECT_EQ(CheckInstallPath(m.w.ctx), a);
        EXPECT_EQ(m.questions, 1);
        EXPECT_EQ(m.w.sys.files, before);
        EXPECT_TRUE(m.w.sys.started.empty());
    }
}

// The message names the stored path and the standard folder without its trailing backslash. "SG"
// selects the German texts.
TEST_F(CheckInstallPathTest, QuestionTextsInBothLanguages) {
    struct Case {
        std::string language, message, title, confirm, ok, cancel;
    };
    const std::vector<Case> cases = {
        {"EN",
         "Your installation path (now: 'D:\\Calc') of the Tolvane software is not recommended, "
         "however, you can keep it the way it is.\r\n\r\nIf you like the download manager to "
         "install the Tolvane software in the proposed path (C:\\Program Files\\tolvane) you may "
         "activate the checkbox and click 'change path'. Klick 'no change' to keep your path.",
         "Installation path check", "Set path to C:\\Program Files\\tolvane", "Change path",
         "No change"},
        {"SG",
         "Ihr Installationspfad der Tolvane Software (aktuell: 'D:\\Calc') ist nicht "
         "empfehlenswert, Sie können ihn jedoch problemlos beibehalten.\r\n\r\nWenn Sie den "
         "Installationspfad in den empfohlenen Pfad ändern möchten (C:\\Program Files\\tolvane) "
         "aktivieren Sie das Häkchen und klicken auf 'Pfad ändern'. Klicken Sie auf 'Keine "
         "Änderung' um Ihren bestehenden Pfad zu behalten.",
         "Überprüfung Installationspfad",
         "Installationspfad auf 'C:\\Program Files\\tolvane' setzen", "Pfad ändern",
         "Keine Änderung"},
    };
    for (const Case& c : cases) {
        w.ctx.strLanguage = c.language;
        appPath(kOld);
        // Captures c by reference. That is valid because CheckInstallPath runs the modal form
        // before the loop moves on.
        w.windows.onModal = [&](Form& f) {
            auto& box = static_cast<frmMSGBox&>(f);
            EXPECT_EQ(box.lblMessage.caption, c.message);
            EXPECT_EQ(box.caption, c.title);
            EXPECT_EQ(box.chkConfirm.caption, c.confirm);
            EXPECT_EQ(box.cmdOK.caption, c.ok);
            EXPECT_EQ(box.cmdCancel.caption, c.cancel);
            // After a paint with the checkbox still unticked, OK must be disabled.
            box.Form_Paint();
            EXPECT_FALSE(box.cmdOK.enabled);
            FakeWindowSystem::click(box.cmdCancel);
        };
        EXPECT_EQ(CheckInstallPath(w.ctx), kOld);
    }
}

TEST_F(CheckInstallPathTest, QuestionShowsThePathsInTheReadersForm) {
    // With slashDisplay the fake shows paths with forward slashes. No backslash may then remain
    // anywhere in the message.
    w.sys.slashDisplay = true;
    for (const char* language : {"EN", "SG"}) {
        w.ctx.strLanguage = language;
        appPath(kOld);
        w.windows.onModal = [&](Form& f) {
            auto& box = static_cast<frmMSGBox&>(f);
            const std::string& message = box.lblMessage.caption;
            EXPECT_NE(message.find("'D:/Calc')"), std::string::npos) << message;
            EXPECT_NE(message.find("(C:/Program Files/tolvane) "), std::string::npos) << message;
            EXPECT_EQ(message.find('\\'), std::string::npos) << message;
            EXPECT_EQ(box.chkConfirm.caption, std::string(language) == "EN"
                                                  ? "Set path to C:/Program Files/tolvane"
                                                  : "Installationspfad auf 'C:/Program "
                                                    "Files/tolvane' setzen");
            FakeWindowSystem::click(box.cmdCancel);
        };
        EXPECT_EQ(CheckInstallPath(w.ctx), kOld);
    }
}

TEST_F(CheckInstallPathTest, ConfirmedMigrationMovesTheInstallation) {
    // Stored with and without a trailing backslash, the old folder must be found the same way.
    for (const std::string& stored : {kOld, kOld + "\\"}) {
        Machine m;
        auto& w = m.w;
        m.appPath(stored);
        m.oldInstallation();
        m.answer(true);
        std::vector<std::string> order;
        // The hook is called for each fake operation with its name and path. Here it throws
        // nothing and only logs the order of the calls.
        w.sys.failHook = [&](const std::string& op, const std::string&) { order.push_back(op); };

        EXPECT_EQ(CheckInstallPath(w.ctx), kStandard) << stored;

        EXPECT_TRUE(w.sys.folders.count("c:\\program files\\tolvane"));
        // The second recorded operation must be the folder creation, so nothing is copied into a
        // folder that does not exist yet.
        EXPECT_EQ(order.at(1), "makeFolder");  // before anything is copied into it
        EXPECT_EQ(w.sys.content(kStandard + "quarnel.exe"), "module");
        EXPECT_FALSE(w.sys.exists(kOld + "\\quarnel.exe"));
        for (const char* n : {"a.cld", "b.cld", "x.cls", "y.cls", "z.cls"}) {
            EXPECT_EQ(w.sys.content(kStandard + n), std::string("content of ") + n);
            EXPECT_FALSE(w.sys.exists(kOld + "\\" + n)) << n;
        }
        // Only the module and the definition files move. notes.txt stays in the old folder and is
        // not copied.
        EXPECT_TRUE(w.sys.exists(kOld + "\\notes.txt"));
        EXPECT_FALSE(w.sys.exists(kStandard + "notes.txt"));
        ASSERT_EQ(w.sys.started.size(), 1u);
        EXPECT_EQ(w.sys.started[0].program, kStandard + "quarnel.exe");
        // The moved module is started once from the standard folder, with SILENTINSTALL, window
        // style 0 and the standard folder as working folder.
        EXPECT_EQ(w.sys.started[0].args, std::vector<std::string>{"SILENTINSTALL"});
        EXPECT_EQ(w.sys.started[0].windowStyle, 0);
        EXPECT_EQ(w.sys.started[0].workingFolder, kStandard);
        EXPECT_TRUE(w.windows.boxes.empty());
        // A successful move writes nothing to the store.
        EXPECT_EQ(w.store.writes, 0);
    }
}

// An existing standard folder is neither an error nor a reason to stop. Its older module is
// overwritten by the one from the old folder.
TEST_F(CheckInstallPathTest, ExistingStandardFolderIsUsedAsItIs) {
    appPath(kOld);
    oldInstallation();
    w.sys.addFile(kStandard + "quarnel.exe", "older module");
    answer(true);
    EXPECT_EQ(CheckInstallPath(w.ctx), kStandard);
    EXPECT_EQ(w.sys.content(kStandard + "quarnel.exe"), "module");
    EXPECT_TRUE(w.windows.boxes.empty());
}

// A stored AppName names the module in the old folder. It is copied to the standard folder as
// quarnel.exe but left in place at the old one, while the .cls file moves. "Quarnel" differs from
// the usual name only in case and still stays.
TEST_F(CheckInstallPathTest, OnlyTheModuleUnderItsUsualNameIsDeleted) {
    struct Case {
        std::string appName, file;
    };
    for (const Case& c :
         std::vector<Case>{{"quarnel2", "quarnel2.exe"}, {"Quarnel", "Quarnel.exe"}}) {
        Machine m;
        World& world = m.w;
        m.appPath(kOld);
        world.store.set("Quarnel", "AppName", c.appName);
        world.sys.addFile(kOld + "\\" + c.file, "renamed module");
        world.sys.addFile(kOld + "\\a.cls", "a");
        m.answer(true);
        EXPECT_EQ(CheckInstallPath(world.ctx), kStandard);
        EXPECT_EQ(world.sys.content(kStandard + "quarnel.exe"), "renamed module") << c.appName;
        EXPECT_TRUE(world.sys.exists(kOld + "\\" + c.file)) << c.appName;
        EXPECT_TRUE(world.sys.exists(kStandard + "a.cls"));
        EXPECT_FALSE(world.sys.exists(kOld + "\\a.cls"));
    }
}

TEST_F(CheckInstallPathTest, FailedMigrationKeepsTheOldFolderWholeAndLeavesNoCopies) {
    struct Case {
        // An empty path makes the hook fail the named operation on every path.
        std::string name, op, path;  // the operation that fails, on which path (empty: any)
    };
    const std::vector<Case> cases = {
        {"folder cannot be made", "makeFolder", ""},
        {"module cannot be copied", "copyFile", kOld + "\\quarnel.exe"},
        {"copy fails midway", "copyFile", kOld + "\\y.cls"},
        {"the old files cannot be listed", "allMatches", kOld + "\\*.cls"},
    };
    for (const Case& c : cases) {
        Machine m;
        auto& w = m.w;
        m.appPath(kOld);
        m.oldInstallation();
        const auto before = w.sys.files;
        m.answer(true);
        w.sys.failHook = [&](const std::string& op, const std::string& path) {
            if (op == c.op && (c.path.empty() || path == c.path))
                throw Failure(err::PermissionDenied);
        };

        // Every failure ends with the old path returned. Copies already made are removed, so the
        // file set equals the one from before the call.
        EXPECT_EQ(CheckInstallPath(w.ctx), kOld) << c.name;

        // Every old file under its own name, and nothing in the standard folder.
        EXPECT_EQ(w.sys.files, before) << c.name;
        EXPECT_TRUE(w.sys.started.empty()) << c.name;
        ASSERT_EQ(w.windows.boxes.size(), 1u) << c.name;
        const auto& box = w.windows.boxes[0];
        EXPECT_EQ(box.style, 16);
        EXPECT_EQ(box.title, "CheckInstallPath-Function");
        EXPECT_EQ(box.prompt,
                  "Die Tolvane Software konnte nicht in den empfohlenen Pfad verschoben werden. "
                  "Ihr bisheriger Installationspfad wird beibehalten.\r\n\r\n"
                  "The Tolvane software could not be moved to the proposed path. Your present "
                  "installation path is kept.\r\n\r\nPermission denied");
    }
}

// Deleting or moving is refused for b.cld and the module, or, with everyOne, for every file under
// kOld. The copy still completes, the standard folder is returned, and the refused files stay
// behind without a message.
TEST_F(CheckInstallPathTest, OldFilesThatCannotBeDeletedStayAsSparesAfterACompleteCopy) {
    // Some old files refuse to go; or none may, in a folder an administrator made for all
    // users, which the user's own installation is then copied from.
    for (const bool everyOne : {false, true}) {
        Machine m;
        m.appPath(kOld);
        m.oldInstallation();
        m.answer(true);
        m.w.sys.failHook = [&](const std::string& op, const std::string& path) {
            const bool old = path.rfind(kOld + "\\", 0) == 0;
            if (old &&
                (op == "deleteFiles" || op == "moveFile" || op == "openBinary" ||
                 op == "openPartFile") &&
                (everyOne || path.find("b.cld") != std::string::npos ||
                 path == kOld + "\\quarnel.exe"))
                throw Failure(err::PermissionDenied);
        };
        EXPECT_EQ(CheckInstallPath(m.w.ctx), kStandard) << everyOne;
        EXPECT_EQ(m.w.sys.content(kStandard + "quarnel.exe"), "module");
        for (const char* n : {"a.cld", "b.cld", "x.cls", "y.cls", "z.cls"})
            EXPECT_EQ(m.w.sys.content(kStandard + n), std::string("content of ") + n);
        // With everyOne even a.cld cannot go; otherwise it is moved away.
        EXPECT_EQ(m.w.sys.exists(kOld + "\\a.cld"), everyOne);
        EXPECT_EQ(m.w.sys.content(kOld + "\\b.cld"), "content of b.cld");
        EXPECT_TRUE(m.w.sys.exists(kOld + "\\quarnel.exe"));
        EXPECT_EQ(m.w.sys.started.size(), 1u);
        EXPECT_TRUE(m.w.windows.boxes.empty());
    }
}

// AppName values with folder parts, a drive, a subfolder or a wildcard are refused before anything
// is copied or deleted. Files sit where those names would lead, so any copy or deletion would show
// in the file comparison.
TEST_F(CheckInstallPathTest, AStoredProgramNameCannotReachOutsideTheOldFolder) {
    for (const char* name :
         {"..\\payload", "..\\..\\Users\\Public\\payload", "C:\\payload", "sub\\quarnel", "*"}) {
        Machine m;
        m.appPath(kOld);
        m.oldInstallation();
        m.w.store.set("Quarnel", "AppName", name);
        m.w.sys.addFile("D:\\payload.exe", "payload");
        m.w.sys.addFile("C:\\payload.exe", "payload");
        m.w.sys.addFile(kOld + "\\sub\\quarnel.exe", "payload");
        const auto before = m.w.sys.files;
        m.answer(true);
        EXPECT_EQ(CheckInstallPath(m.w.ctx), kOld) << name;
        EXPECT_EQ(m.w.sys.files, before) << name;  // nothing copied, nothing deleted
        EXPECT_TRUE(m.w.sys.started.empty()) << name;
        ASSERT_EQ(m.w.windows.boxes.size(), 1u) << name;
        EXPECT_NE(m.w.windows.boxes[0].prompt.find("AppName is not a plain file name"),
                  std::string::npos)
            << name;
    }
}

// Without the module the move stops with "File not found" before any .cld file leaves the old
// folder.
TEST_F(CheckInstallPathTest, MissingModuleStopsBeforeAnyDefinitionMoves) {
    appPath(kOld);
    w.sys.addFile(kOld + "\\a.cld", "a");
    answer(true);
    EXPECT_EQ(CheckInstallPath(w.ctx), kOld);
    EXPECT_TRUE(w.sys.exists(kOld + "\\a.cld"));
    ASSERT_EQ(w.windows.boxes.size(), 1u);
    EXPECT_NE(w.windows.boxes[0].prompt.find("File not found"), std::string::npos);
}

// A file whose own name holds '?' must stop the move. Otherwise a pattern built from it would take
// ab.cld along. The standard folder already exists here.
TEST_F(CheckInstallPathTest, ANameHoldingWildcardsStopsTheMoveInsteadOfTakingOthersAlong) {
    appPath(kOld);
    w.sys.addFile(kOld + "\\quarnel.exe", "module");
    w.sys.addFile(kOld + "\\a?.cld", "odd");
    w.sys.addFolder(kStandard);
    w.sys.addFile(kOld + "\\ab.cld", "ab");
    answer(true);
    EXPECT_EQ(CheckInstallPath(w.ctx), kOld);
    EXPECT_EQ(w.sys.content(kOld + "\\ab.cld"), "ab");
    EXPECT_EQ(w.sys.content(kOld + "\\a?.cld"), "odd");
    EXPECT_EQ(w.windows.boxes.size(), 1u);
}

// The stored path misses the lower-case match, so the question is asked, but confirming must not
// move a folder onto itself.
TEST_F(CheckInstallPathTest, OldFolderThatIsTheStandardFolderIsLeftAlone) {
    // Differs only in case: the same folder where the file system ignores case.
    const std::string a = "C:\\Program Files\\Tolvane\\";
    appPath(a);
    w.sys.addFile(a + "quarnel.exe", "module");
    w.sys.addFile(a + "a.cls", "a");
    answer(true);
    EXPECT_EQ(CheckInstallPath(w.ctx), a);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(w.sys.content(a + "quarnel.exe"), "module");
    EXPECT_EQ(w.sys.content(a + "a.cls"), "a");
    EXPECT_TRUE(w.sys.started.empty());
}

// Starting the module fails only after the files have moved, so the standard folder is still
// returned, and one box reports the start.
TEST_F(CheckInstallPathTest, FailedSetUpStartIsReportedAndTheStandardFolderStillReturned) {
    appPath(kOld);
    oldInstallation();
    answer(true);
    w.sys.failHook = [](const std::string& op, const std::string&) {
        if (op == "startProgram") throw Failure(err::FileNotFound);
    };
    EXPECT_EQ(CheckInstallPath(w.ctx), kStandard);
    EXPECT_TRUE(w.sys.exists(kStandard + "quarnel.exe"));
    ASSERT_EQ(w.windows.boxes.size(), 1u);
    EXPECT_EQ(w.windows.boxes[0].title, "CheckInstallPath-Function");
    EXPECT_EQ(w.windows.boxes[0].style, 16);
    EXPECT_EQ(w.windows.boxes[0].prompt,
              "Das Rechenmodul konnte nach dem Verschieben nicht eingerichtet werden.\r\n\r\n"
              "The calculation module could not be set up after the move.\r\n\r\nFile not found");
}

// A failing dialog counts as no answer: the old folder is kept, and one box titled "Sorry...." is
// shown.
TEST_F(CheckInstallPathTest, DialogFailureKeepsTheOldFolder) {
    appPath(kOld);
    oldInstallation();
    w.windows.onModal = [](Form&) { throw Failure(err::OutOfMemory); };
    EXPECT_EQ(CheckInstallPath(w.ctx), kOld);
    EXPECT_TRUE(w.sys.exists(kOld + "\\a.cld"));
    ASSERT_EQ(w.windows.boxes.size(), 1u);
    EXPECT_EQ(w.windows.boxes[0].title, "Sorry....");
}

}  // namespace
