// The road a Linux user walks: a desktop named in the user's language, a new account, the
// suite's Windows programs, names that differ in case, the mail script.
#include "RealRing.h"
#include "install/CheckInstallPath.h"
#include "install/frmMSGBox.h"

namespace tolvane::testing {
namespace {

// Waits until the file holds a whole record (it ends with the line end of its last line).
std::string waitForRecord(const fs::path& p, const std::string& lastLine) {
    for (int i = 0; i < 500; ++i) {
        const std::string s = fs::exists(p) ? slurp(p) : "";
        // A file shorter than the last line cannot end with it, and this size check also keeps
        // compare within range.
        if (s.size() >= lastLine.size() &&
            s.compare(s.size() - lastLine.size(), lastLine.size(), lastLine) == 0)
            return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout the partial content is returned, so the caller's comparison shows what did
    // arrive.
    return fs::exists(p) ? slurp(p) : "";
}

class LinuxRoadTest : public RealRing {
protected:
    // A wine that records what it was asked to start; only shell builtins, so that it runs
    // with a PATH of this folder alone.
    void fakeWine() {
        // Records only the arguments, one per line, not its own path.
        spit(root / "bin/wine",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$TOLVANE_TEST_LOG/wine.args\"\n");
        ::chmod((root / "bin/wine").c_str(), 0755);
    }
};

TEST_F(LinuxRoadTest, GermanManualsAndShortcutsGoToTheDesktopOfTheUsersLanguage) {
    // With the default Desktop removed, a file landing there would make the folder exist again,
    // which a later check catches.
    fs::remove_all(root / "home/Desktop");
    // Names Schreibtisch under $HOME as the user's desktop folder.
    spit(root / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    server->putFile("Handbuch_Tolvane-Rechner.pdf", "HANDBUCH-1");
    server->putFile("Handbuch_Tolvane_Berechnungsmodul.pdf", "HANDBUCH-2");
    storeLanguage("SG");
    build();
    start();
    pickAndRun({"Handbuch Tolvane-Rechner", "Handbuch Berechnungsmodul", "Tolvane Sudoku"});

    const fs::path desktop = root / "home/Schreibtisch";
    EXPECT_EQ(slurp(desktop / "Handbuch_Tolvane-Rechner.pdf"), "HANDBUCH-1") << boxes();
    EXPECT_EQ(slurp(desktop / "Handbuch_Tolvane_Berechnungsmodul.pdf"), "HANDBUCH-2");
    EXPECT_TRUE(fs::exists(desktop / "Tolvane Sudoku Resolver.desktop"));
    EXPECT_FALSE(fs::exists(root / "home/Desktop"));
    EXPECT_EQ(box("Fehler beim Download"), nullptr) << boxes();
    ASSERT_NE(box("Handbuch"), nullptr) << boxes();
    // Nothing but the files themselves, no part files left behind.
    std::vector<std::string> names;
    // Any leftover partial file would show up in this listing.
    for (auto& e : fs::directory_iterator(desktop)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Handbuch_Tolvane-Rechner.pdf",
                                               "Handbuch_Tolvane_Berechnungsmodul.pdf",
                                               "Tolvane Sudoku Resolver.desktop"}));
}

// Without libcurl the definitions list step says why in its box, the version file reads as
// nothing (no connection) and the program ends: nothing is requested, installed or offered.
TEST_F(LinuxRoadTest, WithoutLibcurlTheUserIsToldWhyAndTheProgramEnds) {
    storeLanguage("EN");
    // kAbsentCurl names a library that does not load; the same name reappears at the end of the
    // first box's message.
    build({}, {}, kAbsentCurl);
    start();
    // There are two boxes, in order: the reason from the definitions list step, then no
    // connection.
    ASSERT_EQ(windows.boxes.size(), 2u) << boxes();
    EXPECT_EQ(windows.boxes[0].title, "CheckDefs-Function");
    EXPECT_NE(windows.boxes[0].prompt.find("If you see this error, please notify Tolvane\r\n\r\n"
                                           "The HTTP client could not be loaded: " +
                                           std::string(kAbsentCurl)),
              std::string::npos)
        << boxes();
    EXPECT_EQ(windows.boxes[1].title, "Keine Verbindung");
    EXPECT_EQ(selection(), nullptr);
    EXPECT_EQ(windows.find("frmWait"), nullptr);
    // No request reached the server and no install folder was created.
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(LinuxRoadTest, ANewAccountWithoutLocalShareInstalls) {
    const fs::path home = root / "fresh";
    fs::create_directory(home);
    // A home holding nothing and an empty XDG_DATA_HOME, which under the XDG rules means the
    // default ~/.local/share.
    setEnv("HOME", home);
    setEnv("XDG_DATA_HOME", "");
    storeLanguage("EN");
    build();
    start();
    pickAndRun({"DEF: Interest", "Tolvane-Calculator"});

    // The install folder is created under .local/share/tolvane in the new home, parents included.
    EXPECT_EQ(slurp(home / ".local/share/tolvane/zins.cls"), "ZINS-NEW") << boxes();
    EXPECT_EQ(slurp(home / ".local/share/tolvane/Tolvane-Rechner.exe"), "MAIN-NEW");
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].style, 64);
}

TEST_F(LinuxRoadTest, TheSuitesWindowsProgramsStartThroughWine) {
    fakeWine();
    // 15 bytes of binary content with embedded zeros, not a script, so it must go to wine; giving
    // the length keeps the zeros.
    server->putFile("quarnel.exe", std::string("MZ\x90\0\3\0\0\0windows", 15));
    storeLanguage("EN");
    build();
    start();
    pickAndRun({"calculation module"});
    // Waits until the last argument line is written, then expects wine to have received the
    // installer's full path and SILENTINSTALL.
    EXPECT_EQ(waitForRecord(root / "log/wine.args", "SILENTINSTALL\n"),
              (folder() / "quarnel.exe").string() + "\nSILENTINSTALL\n")
        << boxes();
    // No install failure box was shown.
    EXPECT_EQ(box("InstallFiles-Function"), nullptr) << boxes();
}

TEST_F(LinuxRoadTest, WithoutWineTheMessageSaysTheWindowsProgramNeedsIt) {
    server->putFile("quarnel.exe", std::string("MZ\x90\0\3\0\0\0windows", 15));
    // Only the tree's bin folder is searched, and fakeWine is not called here, so no wine can be
    // found.
    setEnv("PATH", root / "bin");  // no wine on it
    storeLanguage("EN");
    build();
    start();
    pickAndRun({"calculation module"});
    const auto* failure = box("InstallFiles-Function");
    ASSERT_NE(failure, nullptr) << boxes();
    EXPECT_NE(failure->prompt.find("needs wine to run"), std::string::npos) << failure->prompt;
    EXPECT_NE(failure->prompt.find((folder() / "quarnel.exe").string()), std::string::npos);
}

TEST_F(LinuxRoadTest, MigrationMovesNamesOfAnyCaseAndATolvaneFolderBesideTheStandardOne) {
    // A program files folder whose path holds "tolvane" nowhere else.
    char tmpl[] = "/tmp/calc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    data = tmpl;
    setEnv("XDG_DATA_HOME", data);
    // Removes the temporary folder when the test body ends, also after a failing ASSERT returns
    // early.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{data};
    const fs::path old = data / "Tolvane";
    fs::create_directories(old);
    // Four files go in: the installer, two definition files in upper and mixed case, and a text
    // file that must stay.
    spit(old / "quarnel.exe", "#!/bin/sh\nexit 0\n");
    spit(old / "ZINS.CLS", "zins");
    spit(old / "Abc.Cld", "abc");
    spit(old / "notes.txt", "stays");
    // The old folder is recorded as Quarnel's AppPath, in Windows path form.
    storeSettings(
        "[Tolvane-Rechner\\Quarnel]\nAppPath=" + PosixServices::toWindowsPath(old.string()) + "\n");
    build();
    ctx->strLanguage = "EN";
    // Every modal question is confirmed by ticking the checkbox and then clicking OK.
    windows.onModal = [](Form& f) {
        auto& question = static_cast<frmMSGBox&>(f);
        fake::FakeWindowSystem::tick(question.chkConfirm);
        fake::FakeWindowSystem::click(question.cmdOK);
    };

    // CheckInstallPath returns the new install folder in Windows form with a trailing backslash.
    EXPECT_EQ(CheckInstallPath(*ctx), PosixServices::toWindowsPath(folder().string()) + "\\");

    EXPECT_EQ(slurp(folder() / "ZINS.CLS"), "zins") << boxes();
    EXPECT_EQ(slurp(folder() / "Abc.Cld"), "abc");
    EXPECT_TRUE(fs::exists(folder() / "quarnel.exe"));
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(old)) left.push_back(e.path().filename());
    // Only notes.txt remains in the old folder: the files of any case moved and the other one
    // stayed.
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
    // The migration shows no message box.
    EXPECT_TRUE(windows.boxes.empty()) << boxes();
}

TEST_F(LinuxRoadTest, MailReachesTheScriptAsTypedAndARefusalLeavesTheBoxClear) {
    storeLanguage("EN");
    build();
    start();
    auto form = selection();
    ASSERT_TRUE(form);
    windows.inputAnswers.push_back("anna.berg@example.de");
    // Ticking the box asks for the address, takes the queued answer and sends it.
    fake::FakeWindowSystem::tick(form->chkShowInfo);
    auto mails = [&] {
        std::vector<std::string> queries;
        for (auto& r : server->requests())
            if (r["path"] == "/cgi/rechner/newsletter.pl") queries.push_back(r["query"]);
        return queries;
    };
    // The address holds nothing that needs escaping, so it appears unchanged between value=1 and
    // the version.
    EXPECT_EQ(mails(),
              std::vector<std::string>{"value=1&mail=anna.berg@example.de&version=R_B_EN"});
    EXPECT_EQ(form->chkShowInfo.value(), 1);

    // The server is given a newsletter-answer file of NO for the requests that follow.
    server->putFile("newsletter-answer", "NO");
    fake::FakeWindowSystem::tick(form->chkShowInfo);  // withdrawn: the box is clear anyway
    windows.inputAnswers.push_back("anna.berg@example.de");
    fake::FakeWindowSystem::tick(form->chkShowInfo);
    // Three requests in all: the first subscription, the withdrawal and the refused one.
    EXPECT_EQ(mails().size(), 3u);
    // After the refusal the box is clear and SendMail is stored as 0.
    EXPECT_EQ(form->chkShowInfo.value(), 0);
    EXPECT_EQ(FileSettingsStore(settingsPath()).read("Tolvane-Rechner", "Settings", "SendMail"),
              "0");
}

}  // namespace
}  // namespace tolvane::testing
