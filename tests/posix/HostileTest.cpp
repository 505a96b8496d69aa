// What a hostile or broken server may send, met where the user meets it: the whole start,
// selection and run with the real stand-ins in a throwaway tree.
#include "RealRing.h"
#include "start/Text.h"

namespace tolvane::testing {
namespace {

bool waitForFile(const fs::path& p) {
    for (int i = 0; i < 500 && !fs::exists(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(p);
}

class HostileTest : public RealRing {
protected:
    void SetUp() override {
        // The base setup runs first, so root exists before the cwd folder is made inside it.
        RealRing::SetUp();
        // Relative paths would land here: inside the tree, where the test can see them.
        oldCwd_ = fs::current_path();
        fs::create_directories(root / "cwd");
        fs::current_path(root / "cwd");
    }
    void TearDown() override {
        // The directory is restored before the base teardown, the reverse of the order in SetUp.
        fs::current_path(oldCwd_);
        RealRing::TearDown();
    }

    // The user moves every offered entry to the download list and starts the run.
    void pickAllAndRun() {
        auto form = selection();
        ASSERT_TRUE(form);
        fake::FakeWindowSystem::click(form->cmdNext);
        // Each round selects the first entry and moves it; the loop ends only when cmdRight has
        // left the available list empty.
        while (form->lstAvailable.listCount() > 0) {
            form->lstAvailable.setListIndex(0);
            fake::FakeWindowSystem::click(form->cmdRight);
        }
        fake::FakeWindowSystem::click(form->cmdOK);
    }

    void expectOnlyVendorPaths() {
        // Every request must be either for a file under /money/ or /software/ whose name holds no
        // slash or backslash, or for the newsletter script.
        for (auto& r : server->requests()) {
            const std::string& path = r["path"];
            std::string name;
            // The prefix lengths are 7 for "/money/" and 10 for "/software/", so "/money/zins.cls"
            // gives the name "zins.cls".
            if (path.rfind("/money/", 0) == 0)
                name = path.substr(7);
            else if (path.rfind("/software/", 0) == 0)
                name = path.substr(10);
            else
                EXPECT_EQ(path, "/cgi/rechner/newsletter.pl");
            // For the newsletter path the name stays empty and holds no separator, so only the
            // equality above can fail for it.
            EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << path;
        }
    }

    fs::path oldCwd_;
};

TEST_F(HostileTest, NamesFromTheListWriteNothingOutsideTheInstallAndDesktopFolders) {
    // This is 10000 'a's plus ".cls". The name is offered but the server lacks the file, so it
    // must end in a download error rather than a file.
    const std::string longName = std::string(10000, 'a') + ".cls";
    // Each line is a name and then two display texts, separated by colons; all but the last try to
    // leave the folder, carry control characters or are otherwise unusual.
    const std::vector<std::string> lines = {
        "..\\..\\x.cls:Up:Hoch",
        "/etc/tolvane-hostile-x.cls:Etc:Etc",
        "C:\\x.cls:Drive:Laufwerk",
        std::string("nul\0x.cls:Nul:Nul", 17),
        "line\nbreak.cls:Break:Umbruch",
        "cr\rx.cls:CR:CR",
        "..:Dots:Punkte",
        longName + ":Long:Lang",
        "%2F..%2Fx.cls:Percent:Prozent",
        "zins.cls:Interest:Zinsen",
    };
    std::string list;
    // The lines are joined with CRLF between them and none after the last.
    for (const auto& l : lines) list += (list.empty() ? "" : "\r\n") + l;
    server->putFile("deflist.txt", list);
    // The percent-escaped name exists on the server as literal characters, so it must be stored
    // under that literal name, not decoded into a path.
    server->putFile("%2F..%2Fx.cls", "PERCENT");
    server->putFile("Handbuch_Tolvane-Rechner.pdf", "%PDF-1");
    server->putFile("Handbuch_Tolvane_Berechnungsmodul.pdf", "%PDF-2");
    storeLanguage("SG");
    // The snapshot is taken before build and start, so the comparison below covers every file the
    // whole run touches.
    const auto before = snapshot(root);
    build();
    start();

    // Only names that stay in their folder are offered.
    std::vector<std::string> definitions;
    // This keeps the text between "DEF: " and the first run of three spaces; without three spaces,
    // find gives npos and substr takes the rest.
    for (const auto& e : available())
        if (e.rfind("DEF: ", 0) == 0) definitions.push_back(e.substr(5, e.find("   ") - 5));
    // "C:\x.cls" is the name "C" by the list's format: a plain name like any other.
    EXPECT_EQ(definitions,
              (std::vector<std::string>{"Drive:Laufwerk", "Lang", "Prozent", "Zinsen"}));

    pickAllAndRun();
    ASSERT_TRUE(waitForFile(root / "log/xdg-open.args"));

    // Names the server does not have cannot be fetched: a message each, no file. Everything
    // else arrived.
    std::vector<std::string> errors;
    for (const auto& b : windows.boxes)
        if (b.title == "Fehler beim Download") errors.push_back(b.prompt);
    // There are exactly two errors, for "C" and for the long name, both offered but absent on the
    // server, in the order of the list.
    ASSERT_EQ(errors.size(), 2u) << boxes();
    EXPECT_NE(errors[0].find("/money/C\r\n"), std::string::npos) << errors[0];
    // Only the first 100 characters of the long name are looked for in the message.
    EXPECT_NE(errors[1].find("/money/" + longName.substr(0, 100)), std::string::npos);
    // A failed download leaves no file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(folder() / "C"));
    EXPECT_EQ(slurp(folder() / "%2F..%2Fx.cls"), "PERCENT");
    EXPECT_EQ(slurp(folder() / "zins.cls"), "ZINS-NEW");
    EXPECT_EQ(slurp(desktop() / "Handbuch_Tolvane-Rechner.pdf"), "%PDF-1");

    // What changed lies in the installation folder, on the desktop, in the settings folder or
    // in the stand-ins' log.
    const auto after = snapshot(root);
    // Snapshot keys are paths relative to root with "/" separators, so the install folder becomes
    // a prefix ending in a slash.
    const std::string install = fs::relative(folder(), root).string() + "/";
    for (const auto& [path, content] : after) {
        auto was = before.find(path);
        // Unchanged files are skipped; any new or changed file must lie under one of the four
        // prefixes.
        if (was != before.end() && was->second == content) continue;
        const bool allowed = path.rfind(install, 0) == 0 || path.rfind("home/Desktop/", 0) == 0 ||
                             path.rfind("config/tolvane/", 0) == 0 || path.rfind("log/", 0) == 0;
        EXPECT_TRUE(allowed) << path;
    }
    // Nothing that existed before the run may vanish.
    for (const auto& [path, content] : before) EXPECT_TRUE(after.count(path)) << "lost " << path;
    // The cwd folder made in SetUp stays empty, so no name was written relative to the working
    // directory.
    EXPECT_TRUE(fs::is_empty(root / "cwd"));
    // The absolute name from the list must not have been written where it points.
    EXPECT_FALSE(fs::exists("/etc/tolvane-hostile-x.cls"));
    EXPECT_FALSE(fs::exists(root / "x.cls"));
    EXPECT_FALSE(fs::exists(root / "data/x.cls"));
    expectOnlyVendorPaths();
}

TEST_F(HostileTest, ProgramsGetTheirArgumentsExactlyAndNeverThroughAShell) {
    // A program files folder full of shell syntax: it reaches the programs as one argument.
    data = root / "data $(touch PWNED1); 'q\" `touch PWNED2` *";
    // Each $(...) and backquoted touch in this path would create a PWNED file inside the tree if
    // the path ever passed through a shell; the scan at the end looks for one.
    fs::create_directories(data);
    ::chmod(data.c_str(), 0755);
    setEnv("XDG_DATA_HOME", data);
    server->putFile(
        "quarnel.exe",
        "#!/bin/sh\nexec 2>/dev/null\n"
        "{ printf '%s\\n' \"$0\"; printf '%s\\n' \"$@\"; } > \"$TOLVANE_TEST_LOG/q.$$\"\n"
        "mv \"$TOLVANE_TEST_LOG/q.$$\" \"$TOLVANE_TEST_LOG/quarnel.args\"\n");
    storeLanguage("EN");
    build();
    start();
    pickAndRun({"calculation module", "Tolvane-Calculator"});

    ASSERT_TRUE(waitForFile(root / "log/quarnel.args")) << boxes();
    ASSERT_TRUE(waitForFile(root / "log/xdg-open.args"));
    // The installer was started by its full path, shell syntax included, as a single word, with
    // SILENTINSTALL as its only argument.
    EXPECT_EQ(slurp(root / "log/quarnel.args"),
              (folder() / "quarnel.exe").string() + "\nSILENTINSTALL\n");
    // xdg-open received the install folder as its one argument.
    EXPECT_EQ(slurp(root / "log/xdg-open.args"), folder().string() + "\n");
    EXPECT_EQ(slurp(folder() / "Tolvane-Rechner.exe"), "MAIN-NEW");
    // The whole tree is scanned for any file whose name starts with PWNED.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        EXPECT_EQ(it->path().filename().string().rfind("PWNED", 0), std::string::npos)
            << it->path();
    // The run shows a single box, of style 64; any error box would raise the count.
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].style, 64);
}

TEST_F(HostileTest, MailAddressArrivesAsOneParameterExactly) {
    // The address holds '&', '=', '#', spaces and non-ASCII letters, each of which would split or
    // cut the query if sent unescaped.
    const std::string address = "anna müller&value=0#x @exämple.org";
    storeLanguage("EN");
    build();
    start();
    auto form = selection();
    ASSERT_TRUE(form);
    // Queued as the answer to the input prompt that ticking chkShowInfo brings up.
    windows.inputAnswers.push_back(address);
    fake::FakeWindowSystem::tick(form->chkShowInfo);

    std::vector<std::map<std::string, std::string>> mails;
    for (auto& r : server->requests())
        if (r["path"] == "/cgi/rechner/newsletter.pl") mails.push_back(r);
    ASSERT_EQ(mails.size(), 1u);
    // The script receives the whole address as one parameter, in CP1252 bytes.
    EXPECT_EQ(mails[0]["params.mail"], text::toCp1252(address));
    // value stays "1", so the "&value=0" inside the address did not become a second parameter.
    EXPECT_EQ(mails[0]["params.value"], "1");
    // The raw query holds no '#' or space, so both were escaped.
    EXPECT_EQ(mails[0]["query"].find_first_of("# "), std::string::npos) << mails[0]["query"];
    // The settings keep the address as typed, not in CP1252.
    EXPECT_EQ(FileSettingsStore(settingsPath()).read("Tolvane-Rechner", "Settings", "MailAddress"),
              address);
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].prompt.rfind("Thank you for transmitting", 0), 0u);
}

// A certificate for 127.0.0.1, or nothing when openssl is missing.
std::optional<std::pair<std::string, std::string>> makeCertificate(const fs::path& dir) {
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    // A nonzero exit of the shell command, which includes openssl being absent, yields nullopt,
    // and the callers turn that into a skip.
    if (std::system(make.c_str()) != 0) return std::nullopt;
    return std::make_pair(cert, key);
}

// Matched only as a prefix of the prompt, which goes on after it.
const char kNoConnectionDE[] = "Sorry, Der Server wurde nicht gefunden.";

TEST_F(HostileTest, UntrustedCertificateIsNoConnection) {
    auto tls = makeCertificate(root);
    if (!tls) GTEST_SKIP() << "openssl is needed to make a certificate";
    // A second server, over TLS, with the fresh certificate, which the program is given no reason
    // to trust.
    VendorServerProcess secure({"--tls-cert", tls->first, "--tls-key", tls->second});
    secure.putFile("rechnerversion.txt", "2.1 1.3");
    secure.putFile("deflist.txt", kDefList);
    storeLanguage("SG");
    // Unlike the redirect test, no certificate is passed as the first argument; the program is
    // pointed at the TLS server.
    build({}, secure.base());
    start();
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].title, "Keine Verbindung");
    EXPECT_EQ(windows.boxes[0].prompt.rfind(kNoConnectionDE, 0), 0u);
    // After the failed connection no selection form appears.
    EXPECT_FALSE(selection());
}

TEST_F(HostileTest, RedirectFromHttpsToHttpIsRefused) {
    auto tls = makeCertificate(root);
    if (!tls) GTEST_SKIP() << "openssl is needed to make a certificate";
    const fs::path faults = root / "faults";
    // The fault file tells the TLS server to answer the version file with a redirect to the same
    // path on the plain-HTTP server.
    spit(faults,
         "/money/rechnerversion.txt redirect " + server->base() + "/money/rechnerversion.txt\n");
    VendorServerProcess secure(
        {"--tls-cert", tls->first, "--tls-key", tls->second, "--faults", faults.string()});
    secure.putFile("deflist.txt", kDefList);
    storeLanguage("SG");
    // Here the certificate is passed, so the TLS connection itself succeeds.
    build(tls->first, secure.base());
    start();
    // The list came over TLS; the version file would have come in the clear and did not.
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].title, "Keine Verbindung");
    // The list did arrive: its second entry is zins.cls.
    EXPECT_EQ(ctx->arrDefs[1].strDefName, "zins.cls");
    // The plain server saw no request at all, so the redirect was not followed.
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace tolvane::testing
