/*
 * Tests clsRechner's desktop shortcuts. GetFolder derives the shared desktop from ALLUSERSPROFILE
 * and the user's desktop path. MakeLink saves a shortcut there for the two known program entries,
 * trying next the shell's all-users desktop and then the user's own when a folder is missing, the
 * run is not for all users, or a save fails. The World records folders, environment and the
 * shell's saved shortcuts, and onSave lets a test make saving to a place throw. Only when no place
 * can be written does a message box appear, and MakeLink still returns normally.
 */
#include <gtest/gtest.h>

#include "fakes/Fakes.h"
#include "start/Failure.h"
#include "start/clsRechner.h"

using namespace tolvane;
using namespace tolvane::fake;

namespace {

const std::string kPath = "C:\\Program Files\\tolvane\\";
const std::string kShared = "C:\\Documents and Settings\\All Users\\Desktop";
const std::string kOwn = "C:\\Documents and Settings\\user1\\Desktop";

// A run someone started as administrator, which installs for all users; the other way is
// ForTheUserAloneOnTheirOwnDesktop.
struct MakeLinkTest : ::testing::Test {
    World w;
    clsRechner r{w.ctx};
    MakeLinkTest() {
        // allUsers marks the run as one that installs for everyone, which sends shortcuts to the
        // shared desktop.
        w.sys.allUsers = true;
        w.sys.env["ALLUSERSPROFILE"] = "C:\\Documents and Settings\\All Users";
        w.sys.addFolder(kShared);
        w.sys.addFolder(kOwn);
        w.shell.desktop = kOwn;
    }
};

TEST_F(MakeLinkTest, GetFolderDerivesTheSharedDesktop) {
    struct Case {
        std::string e, desktop, expected;
    };
    for (const Case& c : std::vector<Case>{
             {"C:\\Documents and Settings\\All Users", kOwn, kShared},
             {"D:\\Profiles\\All Users", "D:\\Profiles\\user1\\Work\\Desktop",
              "D:\\Profiles\\All Users\\Work\\Desktop"},
             {"C:\\Documents and Settings\\All Users", "C:\\Documents and Settings\\Desktop",
              kShared},  // no backslash left: nothing dropped
             {"C:\\Users\\All Users", "C:\\Users\\Jörg Müller\\Desktop",
              "C:\\Users\\All Users\\Desktop"},
             {"C:\\Users\\All Users", "C:\\Users\\", "C:\\Users\\All Users\\"},
         }) {
        w.sys.env["ALLUSERSPROFILE"] = c.e;
        EXPECT_EQ(r.GetFolder(c.desktop), c.expected) << c.desktop;
    }
}

// A Failure is expected when ALLUSERSPROFILE is empty, has no backslash to mark its parent, or the
// desktop path is shorter than that parent.
TEST_F(MakeLinkTest, GetFolderFailsWhenThereIsNothingToCut) {
    for (auto [e, desktop] : std::vector<std::pair<std::string, std::string>>{
             {"", kOwn}, {"All User", kOwn}, {"C:\\Documents and Settings\\All Users", "C:\\x"}}) {
        w.sys.env["ALLUSERSPROFILE"] = e;
        EXPECT_THROW(r.GetFolder(desktop), Failure) << e << " " << desktop;
    }
}

// The executable name gives a shortcut named Tolvane Rechner, and the solver entry points at
// TolvaneSudokuResolver.exe. Both use the install path as working directory, and each save creates
// one shell object.
TEST_F(MakeLinkTest, TheTwoProgramsGetShortcutsOnTheSharedDesktop) {
    r.MakeLink("Tolvane-Rechner.exe", kPath);
    r.MakeLink("Tolvane Sudoku Resolver", kPath);
    ASSERT_EQ(w.shell.saved.size(), 2u);
    const Shortcut& main = w.shell.saved[0];
    EXPECT_EQ(main.path, kShared + "\\Tolvane Rechner.lnk");
    EXPECT_EQ(main.TargetPath, kPath + "Tolvane-Rechner.exe");
    EXPECT_EQ(main.Description, "Tolvane Rechner");
    EXPECT_EQ(main.WorkingDirectory, kPath);
    EXPECT_EQ(main.WindowStyle, 1);
    const Shortcut& solver = w.shell.saved[1];
    EXPECT_EQ(solver.path, kShared + "\\Tolvane Sudoku Resolver.lnk");
    EXPECT_EQ(solver.TargetPath, kPath + "TolvaneSudokuResolver.exe");
    EXPECT_EQ(solver.Description, "Tolvane Sudoku Resolver");
    EXPECT_EQ(solver.WorkingDirectory, kPath);
    EXPECT_EQ(w.shell.created, 2);
    EXPECT_TRUE(w.windows.boxes.empty());
}

// The shortcut goes to the user's own desktop when the run is not for all users, or when others
// may change its target. The set entry is in lower case while kPath is not, so this passes only if
// the path is matched without regard to case.
TEST_F(MakeLinkTest, ForTheUserAloneOnTheirOwnDesktopAndNeverSharedToWhatOthersMayChange) {
    struct Case {
        const char* what;
        bool allUsers;
        bool othersMayChange;  // the program the shortcut starts
    };
    for (const Case& c : {Case{"a run for the user alone", false, false},
                          Case{"a program others may replace", true, true}}) {
        World world;
        world.sys.allUsers = c.allUsers;
        world.sys.env["ALLUSERSPROFILE"] = "C:\\Documents and Settings\\All Users";
        world.sys.addFolder(kShared);
        world.sys.addFolder(kOwn);
        world.shell.desktop = kOwn;
        // The shell's all-users desktop is set, so the own desktop is not chosen merely for lack
        // of a shared one.
        world.shell.allUsersDesktop = kShared;
        if (c.othersMayChange)
            world.sys.changeableByOthers.insert("c:\\program files\\tolvane\\tolvane-rechner.exe");
        clsRechner(world.ctx).MakeLink("Tolvane-Rechner.exe", kPath);
        ASSERT_EQ(world.shell.saved.size(), 1u) << c.what;
        EXPECT_EQ(world.shell.saved[0].path, kOwn + "\\Tolvane Rechner.lnk") << c.what;
        EXPECT_EQ(world.shell.saved[0].TargetPath, kPath + "Tolvane-Rechner.exe") << c.what;
        EXPECT_TRUE(world.windows.boxes.empty()) << c.what;
    }
}

// Names are matched exactly, case included. Case variants, the solver's real file name and other
// files create nothing, not even a shell object.
TEST_F(MakeLinkTest, OtherEntriesGetNoShortcutAndNoShellObject) {
    for (const char* name : {"tolvane-rechner.exe", "Tolvane-rechner.exe",
                             "Tolvane sudoku resolver", "TolvaneSudokuResolver.exe", "quarnel.exe",
                             "zins.cls", "a.cld", "Handbuch_Rechner.pdf", ""})
        r.MakeLink(name, kPath);
    EXPECT_EQ(w.shell.created, 0);
    EXPECT_TRUE(w.shell.saved.empty());
}

// The shell offers no all-users desktop here, so every way of failing to reach the derived shared
// desktop ends on the user's own desktop, without a message.
TEST_F(MakeLinkTest, WithoutASharedDesktopTheUsersOwnIsUsed) {
    struct Case {
        std::string name;
        std::optional<std::string> e;
        std::string desktop;
        bool sharedExists;
    };
    const std::vector<Case> cases = {
        {"ALLUSERSPROFILE unset", std::nullopt, kOwn, true},
        {"ALLUSERSPROFILE too short", "C:\\Users", kOwn, true},
        {"desktop shorter than the root", "C:\\Documents and Settings\\All Users", "C:\\D", true},
        {"derived folder missing", "C:\\ProgramData", kOwn, true},
        {"shared desktop missing", "C:\\Documents and Settings\\All Users", kOwn, false},
    };
    for (const Case& c : cases) {
        World world;
        world.sys.allUsers = true;
        if (c.e) world.sys.env["ALLUSERSPROFILE"] = *c.e;
        if (c.sharedExists) world.sys.addFolder(kShared);
        world.shell.desktop = c.desktop;
        clsRechner(world.ctx).MakeLink("Tolvane-Rechner.exe", kPath);
        ASSERT_EQ(world.shell.saved.size(), 1u) << c.name;
        EXPECT_EQ(world.shell.saved[0].path, c.desktop + "\\Tolvane Rechner.lnk") << c.name;
        EXPECT_EQ(world.shell.saved[0].TargetPath, kPath + "Tolvane-Rechner.exe");
        EXPECT_TRUE(world.windows.boxes.empty()) << c.name;
    }
}

TEST_F(MakeLinkTest, SharedDesktopNotWritableFallsBackToTheUsersOwn) {
    // The save to the shared desktop throws PermissionDenied, so MakeLink saves on the user's own
    // desktop instead and reports nothing.
    w.shell.onSave = [](const Shortcut& s) {
        if (s.path.rfind(kShared, 0) == 0) throw Failure(err::PermissionDenied);
    };
    r.MakeLink("Tolvane Sudoku Resolver", kPath);
    ASSERT_EQ(w.shell.saved.size(), 1u);
    EXPECT_EQ(w.shell.saved[0].path, kOwn + "\\Tolvane Sudoku Resolver.lnk");
    EXPECT_TRUE(w.windows.boxes.empty());
}

// ALLUSERSPROFILE C:\ProgramData derives a folder that was never added. The shell's all-users
// desktop is tried next, and the user's own desktop last.
TEST_F(MakeLinkTest, WhereTheDerivedFolderIsMissingTheShellsSharedDesktopIsNext) {
    const std::string publicDesktop = "C:\\Users\\Public\\Desktop";
    const std::string own = "C:\\Users\\user1\\Desktop";
    struct Case {
        std::string name;
        bool publicExists;
        bool publicWritable;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"written there", true, true, publicDesktop},
        {"not writable", true, false, own},
        {"missing", false, true, own},
    };
    for (const Case& c : cases) {
        World world;
        world.sys.allUsers = true;
        world.sys.env["ALLUSERSPROFILE"] = "C:\\ProgramData";
        world.sys.addFolder(own);
        if (c.publicExists) world.sys.addFolder(publicDesktop);
        world.shell.desktop = own;
        world.shell.allUsersDesktop = publicDesktop;
        if (!c.publicWritable)
            world.shell.onSave = [&](const Shortcut& s) {
                if (s.path.rfind(publicDesktop, 0) == 0) throw Failure(err::PermissionDenied);
            };
        clsRechner(world.ctx).MakeLink("Tolvane-Rechner.exe", kPath);
        ASSERT_EQ(world.shell.saved.size(), 1u) << c.name;
        EXPECT_EQ(world.shell.saved[0].path, c.expected + "\\Tolvane Rechner.lnk") << c.name;
        EXPECT_TRUE(world.windows.boxes.empty()) << c.name;
    }
}

// When every save throws, nothing is kept and one box shows the German and English text followed
// by the failure's description. Style 16 and the title naming the function are checked as well.
TEST_F(MakeLinkTest, NowhereToSaveIsReportedAndReturnsNormally) {
    w.shell.onSave = [](const Shortcut&) { throw Failure(err::PermissionDenied); };
    r.MakeLink("Tolvane-Rechner.exe", kPath);
    EXPECT_TRUE(w.shell.saved.empty());
    ASSERT_EQ(w.windows.boxes.size(), 1u);
    EXPECT_EQ(w.windows.boxes[0].prompt,
              "Die Verknüpfung auf dem Desktop konnte nicht angelegt werden.\r\n\r\n"
              "The shortcut on the desktop could not be created.\r\n\r\nPermission denied");
    EXPECT_EQ(w.windows.boxes[0].style, 16);
    EXPECT_EQ(w.windows.boxes[0].title, "MakeLink-Function");
}

}  // namespace
