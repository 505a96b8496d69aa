// Files the program writes beside files of others: each download in a part file of its own,
// symbolic links replaced and never written through, folders whose names the Windows form of
// a path cannot carry refused, and two copies of the program on one profile.
#include <signal.h>

#include <algorithm>
#include <set>

#include "RealRing.h"
#include "install/CheckInstallPath.h"
#include "install/frmMSGBox.h"
#include "start/Failure.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

std::string win(const fs::path& p) { return PosixServices::toWindowsPath(p.string()); }

std::set<std::string> hiddenIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().front() == '.') names.insert(e.path().filename());
    return names;
}

bool executable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

class SafeFilesTest : public RealRing {};

TEST_F(SafeFilesTest, EachDownloadWritesAPartOfItsOwnAndOnlyLeftoversGo) {
    build();
    const fs::path target = root / "data/zins.cls";
    spit(target, "OLD");
    const int mine = sys->freeFile();
    const fs::path part = PosixServices::toPosixPath(sys->openPartFile(win(target), mine));
    EXPECT_EQ(part.parent_path(), target.parent_path());
    EXPECT_EQ(part.filename().string().rfind(".zins.cls.part-", 0), 0u) << part;

    // Another copy of the program, writing the same file in its own part.
    const fs::path ready = root / "log/ready";
    pid_t other = ::fork();
    if (other == 0) {
        PosixServices theirs(0, nullptr);
        theirs.openPartFile(win(target), 1);
        theirs.writeBytes(1, "THEIRS");
        theirs.closeFile(1);  // closed but not yet committed: still held
        theirs.openPartFile(win(target), 2);
        spit(ready, "");
        ::pause();
        std::_Exit(0);
    }
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(ready));
    spit(root / "data/.zins.cls.part-killed", "left by a killed run");
    spit(root / "data/.big.cls.part-other", "another file's part");

    sys->removeStaleParts(win(target));
    auto parts = hiddenIn(root / "data");
    EXPECT_EQ(parts.count(".zins.cls.part-killed"), 0u);
    EXPECT_EQ(parts.count(part.filename()), 1u);
    EXPECT_EQ(parts.count(".big.cls.part-other"), 1u);
    // Ours, the other copy's two and the other file's.
    EXPECT_EQ(parts.size(), 4u);

    // Once the other copy is killed, its part is a leftover too.
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    sys->removeStaleParts(win(target));
    EXPECT_EQ(hiddenIn(root / "data"),
              (std::set<std::string>{part.filename(), ".big.cls.part-other"}));

    sys->writeBytes(mine, "NEW");
    sys->closeFile(mine);
    EXPECT_EQ(slurp(target), "OLD");
    sys->commitFile(win(part), win(target));
    EXPECT_EQ(slurp(target), "NEW");
    EXPECT_FALSE(fs::exists(part));
}

// Beside the leftover table every ring keeps (tests/contract): a link named like a part stays,
// and so does what it names.
TEST_F(SafeFilesTest, ALinkNamedLikeALeftoverStaysAndSoDoesWhatItNames) {
    build();
    const fs::path desk = root / "home/Desktop";
    fs::create_directories(desk);
    spit(root / "outside", "OUTSIDE");
    fs::create_symlink(root / "outside", desk / ".link.cls.part-abcdef");
    spit(desk / ".zins.cls.part-killed", "half");
    sys->removeStalePartsIn(win(desk) + "\\");
    EXPECT_TRUE(fs::is_symlink(desk / ".link.cls.part-abcdef"));
    EXPECT_EQ(slurp(root / "outside"), "OUTSIDE");
    EXPECT_FALSE(fs::exists(desk / ".zins.cls.part-killed"));
}

TEST_F(SafeFilesTest, LinksAtTheTargetAreReplacedNeverWrittenThrough) {
    build();
    fs::create_directories(root / "outside");
    fs::create_directories(root / "install");
    const fs::path secret = root / "outside/secret";
    // A script, so that starting the link goes the way of a native program.
    const std::string kSecret = "#!/bin/sh\necho secret\n";
    spit(secret, kSecret);
    ::chmod(secret.c_str(), 0644);
    spit(root / "data/quarnel.exe", "#!/bin/sh\nexit 0\n");
    for (const char* name : {"copied.exe", "downloaded.cls", "started.exe"})
        fs::create_symlink(secret, root / "install" / name);

    sys->copyFile(win(root / "data/quarnel.exe"), win(root / "install/copied.exe"));
    const int n = sys->freeFile();
    const std::string part = sys->openPartFile(win(root / "install/downloaded.cls"), n);
    sys->writeBytes(n, "BODY");
    sys->closeFile(n);
    sys->commitFile(part, win(root / "install/downloaded.cls"));
    try {
        sys->startProgram(win(root / "install/started.exe"), {}, winstyle::Hidden, {});
    } catch (const Failure&) {
        // The link's target cannot be run; what matters is that it stays as it was.
    }

    EXPECT_EQ(slurp(secret), kSecret);
    EXPECT_FALSE(executable(secret));
    EXPECT_FALSE(fs::is_symlink(root / "install/copied.exe"));
    EXPECT_EQ(slurp(root / "install/copied.exe"), "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(fs::is_symlink(root / "install/downloaded.cls"));
    EXPECT_EQ(slurp(root / "install/downloaded.cls"), "BODY");
    EXPECT_TRUE(hiddenIn(root / "install").empty());
}

TEST_F(SafeFilesTest, MigrationWritesNothingThroughLinks) {
    // The old folder's path must not hold the word that marks the standard folder.
    char tmpl[] = "/tmp/calc-old-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path old = tmpl;
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } removeOld{old};
    fs::create_directories(root / "outside");
    fs::create_directories(folder());
    spit(old / "quarnel.exe", "#!/bin/sh\nexit 0\n");
    spit(old / "a.cls", "A");
    spit(root / "outside/b.cls", "OUTSIDE B");
    fs::create_symlink(root / "outside/b.cls", old / "b.cls");  // planted in the old folder
    spit(root / "outside/victim", "VICTIM");
    ::chmod((root / "outside/victim").c_str(), 0644);
    fs::create_symlink(root / "outside/victim", folder() / "quarnel.exe");
    fs::create_symlink(root / "outside/victim", folder() / "a.cls");
    storeSettings("[Tolvane-Rechner\\Settings]\nLanguage=EN\n[Tolvane-Rechner\\Quarnel]\nAppPath=" +
                  win(old) + "\n");
    build();
    windows.onModal = [](Form& f) {
        auto& box = static_cast<frmMSGBox&>(f);
        fake::FakeWindowSystem::tick(box.chkConfirm);
        fake::FakeWindowSystem::click(box.cmdOK);
    };
    ctx->strLanguage = "EN";

    EXPECT_EQ(CheckInstallPath(*ctx), win(folder()) + "\\") << boxes();
    EXPECT_EQ(slurp(root / "outside/victim"), "VICTIM");
    EXPECT_FALSE(executable(root / "outside/victim"));
    EXPECT_EQ(slurp(root / "outside/b.cls"), "OUTSIDE B");
    for (const char* name : {"quarnel.exe", "a.cls", "b.cls"})
        EXPECT_FALSE(fs::is_symlink(folder() / name)) << name;
    EXPECT_EQ(slurp(folder() / "quarnel.exe"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(slurp(folder() / "a.cls"), "A");
    EXPECT_TRUE(hiddenIn(folder()).empty());
}

TEST_F(SafeFilesTest, FoldersWithABackslashAreRefused) {
    struct Case {
        const char* variable;
        std::string value;
        const char* asked;
    };
    build();
    for (const Case& c : std::vector<Case>{
             {"HOME", (root / "we\\ird").string(), "Userprofile"},
             {"HOME", (root / "we\\ird").string(), "Homepath"},
             {"XDG_DATA_HOME", (root / "data\\..\\..\\elsewhere").string(), "programfiles"}}) {
        SCOPED_TRACE(c.value);
        setEnv(c.variable, c.value);
        const std::string problem = PosixServices::folderProblem();
        EXPECT_NE(problem.find(c.value + " (" + c.variable + ") has a backslash"),
                  std::string::npos)
            << problem;
        try {
            sys->environment(c.asked);
            ADD_FAILURE() << c.asked << " was handed out";
        } catch (const Failure& f) {
            EXPECT_EQ(f.description(), problem);
        }
        setEnv(c.variable, c.variable == std::string("HOME") ? root / "home" : data);
    }
    EXPECT_EQ(PosixServices::folderProblem(), "");
    EXPECT_EQ(sys->environment("programfiles"), win(data));

    // The run stops before it writes anything.
    setEnv("XDG_DATA_HOME", root / "data\\..\\..\\elsewhere");
    storeLanguage("EN");
    const auto before = snapshot(root);
    start();
    EXPECT_THROW(pickAndRun({"DEF: Interest"}), Failure);
    EXPECT_EQ(snapshot(root), before);
    EXPECT_FALSE(fs::exists(root.parent_path() / "elsewhere"));
}

// Two copies of the program on one profile, clicking the start button at the same moment,
// fetching and registering the same files. Every file is the old one or the new one whole,
// at every moment; every definition takes exactly one slot.
TEST_F(SafeFilesTest, TwoCopiesOnOneProfileLoseNothing) {
    std::string list = kDefList;
    std::vector<std::string> labels = {"DEF: Big", "DEF: Interest"};
    std::set<std::string> names = {"big.cls", "zins.cls"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = "d" + std::to_string(i) + ".cls";
        list += "\r\n" + name + ":Def" + std::to_string(i) + ":Def" + std::to_string(i);
        server->putFile(name, "DEF " + std::to_string(i));
        labels.push_back("DEF: Def" + std::to_string(i));
        names.insert(name);
    }
    server->putFile("deflist.txt", list);
    const std::string big = bigFile();
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(folder());
        fs::create_directories(folder());
        spit(folder() / "big.cls", "OLD BIG");
        storeLanguage("EN");
        const fs::path go = root / "log/go";
        for (const char* f : {"log/go", "log/up0", "log/up1"}) fs::remove(root / f);
        std::vector<pid_t> copies;
        for (int copy = 0; copy < 2; ++copy) {
            pid_t pid = ::fork();
            if (pid == 0) {
                int code = 0;
                try {
                    while (!fs::exists(go)) std::this_thread::sleep_for(1ms);
                    build();
                    start();
                    // Both windows are up before either copy's start button is clicked.
                    spit(root / ("log/up" + std::to_string(copy)), "");
                    while (!fs::exists(root / "log/up0") || !fs::exists(root / "log/up1"))
                        std::this_thread::sleep_for(1ms);
                    pickAndRun(labels);
                } catch (...) {
                    code = 3;
                }
                spit(root / ("log/boxes" + std::to_string(copy)), boxes());
                std::_Exit(code);
            }
            copies.push_back(pid);
        }
        spit(go, "");
        // Meanwhile the file is the old one or the new one, never a piece.
        int looks = 0;
        auto deadline = std::chrono::steady_clock::now() + 60s;
        std::vector<int> statuses(copies.size(), -1);  // -1: still running
        auto running = [&] {
            return std::count(statuses.begin(), statuses.end(), -1);
        };
        while (running() > 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string now = slurp(folder() / "big.cls");
            ASSERT_TRUE(now == "OLD BIG" || now == big) << now.size() << " bytes";
            ++looks;
            for (std::size_t i = 0; i < copies.size(); ++i) {
                int status = 0;
                if (statuses[i] == -1 && ::waitpid(copies[i], &status, WNOHANG) == copies[i])
                    statuses[i] = status;
            }
        }
        for (int copy = 0; copy < 2; ++copy) {
            if (statuses[copy] == -1) {
                ::kill(copies[copy], SIGKILL);  // one that overran the deadline
                ::waitpid(copies[copy], &statuses[copy], 0);
            }
            EXPECT_TRUE(WIFEXITED(statuses[copy]) && WEXITSTATUS(statuses[copy]) == 0)
                << "copy " << copy << " ended with status " << statuses[copy];
            const std::string seen = slurp(root / ("log/boxes" + std::to_string(copy)));
            EXPECT_EQ(seen.rfind("[Tolvane Download-Manager] The download and installation has "
                                 "been completed successfully!",
                                 0),
                      0u)
                << seen;
            EXPECT_EQ(seen.find("\n["), std::string::npos) << "more than one message: " << seen;
        }
        EXPECT_GT(looks, 0);
        EXPECT_EQ(slurp(folder() / "big.cls"), big);
        EXPECT_EQ(slurp(folder() / "zins.cls"), "ZINS-NEW");
        EXPECT_TRUE(hiddenIn(folder()).empty());

        FileSettingsStore settings(settingsPath().string());
        std::set<std::string> registered;
        for (int n = 1; n <= 99; ++n) {
            auto slot = settings.read("Tolvane-Rechner", "Quarnel", "calc" + std::to_string(n));
            if (!slot) continue;
            EXPECT_TRUE(registered.insert(*slot).second) << *slot << " in two slots";
            EXPECT_LE(n, static_cast<int>(names.size())) << "a slot left empty below calc" << n;
        }
        EXPECT_EQ(registered, names);
    }
}

}  // namespace
}  // namespace tolvane::testing
