/*
 * Checks clsRechner::InstallFiles against the fake World. A file named quarnel.exe, in any case,
 * is started from its own folder with a keyword argument, unless the run is for all users and
 * others may change the file. A failed start is tried once more, then reported in a message box.
 * Names ending in cls or cld are recorded in the "Quarnel" store under the first free calcN slot,
 * plus a description keyed by the lower-case name; a name already present is left alone. The
 * fixture sets English and fills definitions through def().
 */
#include <gtest/gtest.h>

#include "fakes/Fakes.h"
#include "start/Failure.h"
#include "start/Text.h"
#include "start/clsRechner.h"

using namespace tolvane;
using namespace tolvane::fake;

namespace {

const std::string kFolder = "C:\\Program Files\\tolvane\\";
// Every reported message box begins with this two-language prefix, so prompts are compared as
// kGeneral plus the specific text.
const std::string kGeneral =
    "Wenn Sie diese Meldung sehen, melden Sie den Fehler bitte an Tolvane!\r\n\r\n"
    "If you see this message, please notify Tolvane!\r\n\r\n";

struct InstallFilesTest : ::testing::Test {
    World w;
    clsRechner r{w.ctx};
    // English makes fallback descriptions and error texts English unless a case sets another
    // language.
    InstallFilesTest() { w.ctx.strLanguage = "EN"; }
    void def(int i, const std::string& name, const std::string& en, const std::string& de) {
        w.ctx.arrDefs[i] = {name, en, de, false};
    }
    std::optional<std::string> quarnel(const std::string& key) {
        return w.store.get("Quarnel", key);
    }
};

// A fresh World per name keeps the start count per case. The program path always ends in
// lower-case quarnel.exe, whatever case the name was given in.
TEST_F(InstallFilesTest, ModuleIsSetUpHiddenWithItsKeywordAsAnArgument) {
    for (const char* name : {"QUARNEL.EXE", "Quarnel.exe", "quarnel.exe"}) {
        World world;
        clsRechner(world.ctx).InstallFiles(name, kFolder);
        ASSERT_EQ(world.sys.started.size(), 1u) << name;
        // One program path, spaces and all; the keyword a separate argument.
        EXPECT_EQ(world.sys.started[0].program, "C:\\Program Files\\tolvane\\quarnel.exe");
        EXPECT_EQ(world.sys.started[0].args, std::vector<std::string>{"SILENTINSTALL"});
        EXPECT_EQ(world.sys.started[0].windowStyle, 0);
        // In its own folder: a library beside the download manager is never the one it finds.
        EXPECT_EQ(world.sys.started[0].workingFolder, kFolder);
        EXPECT_TRUE(world.windows.boxes.empty());
        EXPECT_EQ(world.store.writes, 0);
    }
    // Near misses and ordinary files start nothing. Names without a cls or cld ending write
    // nothing to the store either.
    for (const char* name : {"quarnel.ex", "xquarnel.exe", "quarnel.exe.bak", "abc.cl", "abc.txt"})
        r.InstallFiles(name, kFolder);
    EXPECT_TRUE(w.sys.started.empty());
    EXPECT_EQ(w.store.writes, 0);
}

TEST_F(InstallFilesTest, ARunForAllUsersStartsNoModuleThatOthersMayChange) {
    struct Case {
        bool allUsers;
        bool othersMayChange;
        bool started;
    };
    // Only the combination of an all-users run and a file others may change blocks the start.
    for (const Case c :
         {Case{false, true, true}, Case{true, false, true}, Case{true, true, false}}) {
        World world;
        // Any language other than EN picks the German prompt text.
        world.ctx.strLanguage = "SG";
        world.sys.allUsers = c.allUsers;
        // The fake's set holds the path in lower case.
        if (c.othersMayChange)
            world.sys.changeableByOthers.insert("c:\\program files\\tolvane\\quarnel.exe");
        clsRechner(world.ctx).InstallFiles("quarnel.exe", kFolder);
        EXPECT_EQ(world.sys.started.size(), c.started ? 1u : 0u);
        if (c.started) continue;
        ASSERT_EQ(world.windows.boxes.size(), 1u);
        EXPECT_EQ(world.windows.boxes[0].title, "InstallFiles-Function");
        EXPECT_EQ(world.windows.boxes[0].prompt,
                  kGeneral +
                      "Die Einrichtung des Berechnungsmoduls wurde nicht gestartet: Der "
                      "Download-Manager läuft mit Administratorrechten, und "
                      "Benutzerkonten ohne diese Rechte dürfen die Dateien in diesem "
                      "Ordner ändern: " +
                      kFolder);
    }
}

TEST_F(InstallFilesTest, FailedStartIsTriedOnceMoreThenReported) {
    int attempts = 0;
    // Fails only the first start, so the retry succeeds and no box appears.
    w.sys.failHook = [&](const std::string& op, const std::string&) {
        if (op == "startProgram" && ++attempts == 1) throw Failure(err::PermissionDenied);
    };
    r.InstallFiles("quarnel.exe", kFolder);
    EXPECT_EQ(attempts, 2);
    ASSERT_EQ(w.sys.started.size(), 1u);
    EXPECT_EQ(w.sys.started[0].program, kFolder + "quarnel.exe");
    EXPECT_TRUE(w.windows.boxes.empty());

    attempts = 0;
    // Every start fails: exactly two attempts, then one box with the English text for
    // FileNotFound.
    w.sys.failHook = [&](const std::string& op, const std::string&) {
        if (op == "startProgram") {
            ++attempts;
            throw Failure(err::FileNotFound);
        }
    };
    r.InstallFiles("quarnel.exe", kFolder);
    EXPECT_EQ(attempts, 2);
    ASSERT_EQ(w.windows.boxes.size(), 1u);
    EXPECT_EQ(w.windows.boxes[0].prompt, kGeneral + "File not found");
    EXPECT_EQ(w.windows.boxes[0].style, 16);
    EXPECT_EQ(w.windows.boxes[0].title, "InstallFiles-Function");
}

// Slots calc1 to calc99 are searched in order; a missing slot or one holding "NO" is free. When
// all 99 are taken nothing is written, not even the description. Otherwise two writes happen: the
// slot and the description.
TEST_F(InstallFilesTest, DefinitionTakesTheFirstFreeSlot) {
    struct Case {
        std::string name;
        std::map<int, std::string> taken;
        int expected;  // 0: none free
    };
    std::map<int, std::string> nine, all, withNo;
    for (int i = 1; i <= 9; ++i) nine[i] = "d" + std::to_string(i) + ".cls";
    for (int i = 1; i <= 99; ++i) all[i] = "d" + std::to_string(i) + ".cls";
    withNo = {{1, "a.cls"}, {2, "NO"}, {3, "c.cls"}};
    const std::vector<Case> cases = {
        {"none taken", {}, 1},
        {"three taken", {{1, "a.cls"}, {2, "b.cls"}, {3, "c.cls"}}, 4},
        {"gap", {{1, "a.cls"}, {3, "c.cls"}}, 2},
        {"calc10 after calc9", nine, 10},
        {"slot holding NO is free", withNo, 2},
        {"all 99 taken", all, 0},
    };
    for (const Case& c : cases) {
        World world;
        for (auto& [n, v] : c.taken) world.store.set("Quarnel", "calc" + std::to_string(n), v);
        // Measured after the taken slots are filled, so only InstallFiles' own writes are counted.
        const int before = world.store.writes;
        clsRechner(world.ctx).InstallFiles("Zins.CLS", kFolder);
        if (c.expected == 0) {
            EXPECT_EQ(world.store.writes, before) << c.name;
            EXPECT_FALSE(world.store.get("Quarnel", "zins.cls")) << c.name;
        } else {
            EXPECT_EQ(world.store.get("Quarnel", "calc" + std::to_string(c.expected)), "Zins.CLS")
                << c.name;
            EXPECT_EQ(world.store.writes, before + 2) << c.name;
        }
        EXPECT_TRUE(world.windows.boxes.empty()) << c.name;
    }
}

// The name must match exactly, and when several entries do, the later one wins. EN selects the
// English text, and any other language, empty included, the German one. Without a match the last
// four characters are dropped: "Zins.CLS" gives "Zins", "abccls" gives "ab", and a three-character
// name gives "".
TEST_F(InstallFilesTest, DescriptionByLanguageFromTheLastMatchingEntry) {
    struct Case {
        std::string language, name, expected;
    };
    def(2, "zins.cls", "Interest", "Zinsen");
    def(5, "rente.cld", "Pension old", "Rente alt");
    def(9, "rente.cld", "Pension", "Rente");
    def(30, "last.cls", "Last EN", "Last DE");
    const std::vector<Case> cases = {
        {"EN", "zins.cls", "Interest"},
        {"SG", "zins.cls", "Zinsen"},
        {"", "zins.cls", "Zinsen"},
        {"EN", "rente.cld", "Pension"},  // the later entry wins
        {"SG", "rente.cld", "Rente"},
        {"EN", "last.cls", "Last EN"},  // entry 30 counts
        {"EN", "Zins.cls", "Zins"},     // names compare exactly: no entry, fallback
        {"EN", "kredit.cls", "kredit"},
        {"EN", "ABC.Cld", "ABC"},
        {"EN", "abccls", "ab"},  // only the last three characters decide
        {"EN", "Übersicht.cls", "Übersicht"},
        {"EN", "cls", ""},  // nothing left once the ending is gone
        {"EN", "CLD", ""},
    };
    for (const Case& c : cases) {
        World world;
        // Copies the fixture's definitions into the fresh world.
        world.ctx.arrDefs = w.ctx.arrDefs;
        world.ctx.strLanguage = c.language;
        clsRechner(world.ctx).InstallFiles(c.name, kFolder);
        EXPECT_EQ(world.store.get("Quarnel", "calc1"), c.name) << c.name;
        EXPECT_EQ(world.store.get("Quarnel", text::lower(c.name)), c.expected) << c.name;
        EXPECT_TRUE(world.windows.boxes.empty()) << c.name;
    }
}

TEST_F(InstallFilesTest, RegisteredDefinitionIsLeftAlone) {
    // A stored value blocks registration even when it is empty: the key's presence decides, not
    // its content.
    for (const char* stored : {"Zinsen", ""}) {
        World world;
        world.store.set("Quarnel", "zins.cls", stored);
        clsRechner(world.ctx).InstallFiles("Zins.cls", kFolder);
        EXPECT_EQ(world.store.writes, 0);
        EXPECT_FALSE(world.store.get("Quarnel", "calc1"));
    }
}

}  // namespace
