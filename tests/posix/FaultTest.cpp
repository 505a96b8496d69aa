// Faults met through the whole program path: a bad network, a full disk, a folder that cannot
// be written, a damaged or busy settings file. Each ends with a clear message or the quiet
// outcome the program promises, in bounded time, and loses no file or setting.
#include <sys/file.h>
#include <sys/resource.h>

#include <csignal>

#include "RealRing.h"
#include "start/Text.h"
#include "start/frmLanguage.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

const std::string kNoConnectionEN =
    "Sorry, the server could not be found. Maybe you have a dial-up connection which takes very "
    "long to set up. Please try it again or try again later.";

long statusKiB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

// Starts the peak afresh at what is held now, so that it shows this test's growth and not an
// earlier test's.
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

bool anyDefinitionOffered(const std::vector<std::string>& entries) {
    for (const auto& e : entries)
        if (e.rfind("DEF: ", 0) == 0) return true;
    return false;
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using FaultTest = RealRing;

TEST_F(FaultTest, StalledDefinitionsListEndsAfterTheStallTimeoutAndTheStartGoesOn) {
    server->fault("/money/deflist.txt", "stall 30");
    storeLanguage("EN");
    const std::string settingsBefore = slurp(settingsPath());
    build();
    auto took = start();
    // A list that does not come counts as no list: no definitions, no message.
    EXPECT_LT(took, 8s);
    EXPECT_TRUE(windows.boxes.empty()) << boxes();
    ASSERT_TRUE(selection());
    EXPECT_FALSE(anyDefinitionOffered(available()));
    EXPECT_EQ(available().front().rfind("Tolvane-Calculator 2.1", 0), 0u);
    EXPECT_EQ(slurp(settingsPath()), settingsBefore);
}

TEST_F(FaultTest, TricklingServerIsSlowButComplete) {
    server->fault("/money/deflist.txt", "trickle 5 20");
    server->fault("/money/zins.cls", "trickle 3 20");
    storeLanguage("EN");
    build();
    start();
    ASSERT_TRUE(selection());
    EXPECT_TRUE(anyDefinitionOffered(available()));
    pickAndRun({"DEF: Interest"});
    EXPECT_EQ(slurp(folder() / "zins.cls"), "ZINS-NEW");
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].style, 64);
}

TEST_F(FaultTest, ConnectionResetMidBodyIsResumedByRange) {
    fs::create_directories(folder());
    spit(folder() / "big.cls", "OLD BIG");
    storeLanguage("EN");

    // The server can resume: the file arrives whole.
    server->fault("/money/big.cls", "reset-once 200000");
    build();
    start();
    pickAndRun({"DEF: Big"});
    EXPECT_EQ(slurp(folder() / "big.cls"), bigFile());
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].style, 64);
    EXPECT_EQ(FileSettingsStore(settingsPath()).read("Tolvane-Rechner", "Quarnel", "big.cls"),
              "Big");
}

TEST_F(FaultTest, ConnectionResetWithoutResumeIsReportedAndTheOldFileKept) {
    fs::create_directories(folder());
    spit(folder() / "big.cls", "OLD BIG");
    storeLanguage("EN");
    const std::string settingsBefore = slurp(settingsPath());
    server->fault("/money/big.cls", "reset-once 200000 no-ranges");
    build();
    start();
    pickAndRun({"DEF: Big"});

    const auto* error = box("Error in download");
    ASSERT_TRUE(error) << boxes();
    EXPECT_EQ(error->style, 16);
    EXPECT_NE(error->prompt.find("the connection was interrupted"), std::string::npos);
    EXPECT_NE(error->prompt.find("/money/rechneren.htm"), std::string::npos);
    EXPECT_EQ(slurp(folder() / "big.cls"), "OLD BIG");
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"big.cls"});
    // Not installed; the completion says what is missing.
    const auto* done = box("Tolvane Download-Manager");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->style, 48);
    EXPECT_NE(done->prompt.find("\r\nbig.cls"), std::string::npos);
    EXPECT_EQ(slurp(settingsPath()), settingsBefore);
}

TEST_F(FaultTest, ServerErrorOnTheVersionFileIsNoConnection) {
    server->fault("/money/rechnerversion.txt", "status 500");
    storeLanguage("EN");
    build();
    EXPECT_LT(start(), 5s);
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].title, "Keine Verbindung");
    EXPECT_EQ(windows.boxes[0].style, 64);
    EXPECT_EQ(windows.boxes[0].prompt, kNoConnectionEN);
    EXPECT_FALSE(selection());
    EXPECT_FALSE(windows.find("frmWait"));
}

TEST_F(FaultTest, BinaryNoiseAsTheVersionFileIsNoConnection) {
    server->putFile("rechnerversion.txt", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    storeLanguage("SG");
    build();
    start();
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].title, "Keine Verbindung");
    EXPECT_EQ(windows.boxes[0].prompt.rfind("Sorry, Der Server wurde nicht gefunden.", 0), 0u);
    EXPECT_FALSE(selection());
}

TEST_F(FaultTest, HugeDefinitionsListIsCutAtTheCapQuicklyInBoundedMemory) {
    server->fault("/money/deflist.txt", "huge 1073741824");
    storeLanguage("EN");
    build();
    ASSERT_TRUE(resetPeak()) << "the kernel lets no process reset its peak memory";
    const long before = statusKiB("VmRSS:");
    auto took = start();
    const long after = statusKiB("VmHWM:");
    std::printf("1 GiB definitions list: start took %lld ms, peak memory %ld -> %ld KiB\n",
                static_cast<long long>(took.count()), before, after);
    EXPECT_LT(took, 10s);
    ASSERT_TRUE(selection());
    EXPECT_TRUE(windows.boxes.empty()) << boxes();
    for (int i = 1; i <= 30; ++i) {
        const auto& name = ctx->arrDefs[i].strDefName;
        EXPECT_EQ(name.find_first_of("\\/:"), std::string::npos) << name;
    }
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine; elsewhere the peak shows the cap.
    EXPECT_LT(after - before, 32 * 1024);
#endif
}

TEST_F(FaultTest, DiskFillingUpDuringADownloadIsDiskFullAndKeepsTheOldFile) {
    fs::create_directories(folder());
    spit(folder() / "big.cls", "OLD BIG");
    storeLanguage("EN");
    const std::string settingsBefore = slurp(settingsPath());
    auto seen = inChild(
        [&] {
            // The parent's own services already ignore the signal: start from the default, so
            // that it is the program's services that keep the process alive.
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit lim{};
            lim.rlim_cur = lim.rlim_max = 256 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &lim);
            build();
            start();
            pickAndRun({"DEF: Big"});
        },
        20s);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, "Error in download");
    EXPECT_EQ(seen[0].style, 16);
    EXPECT_NE(seen[0].prompt.find("(Disk full: File too large) \r\n61\r\n\r\nDisk full"),
              std::string::npos)
        << seen[0].prompt;
    EXPECT_EQ(seen[1].title, "Tolvane Download-Manager");
    EXPECT_NE(seen[1].prompt.find("\r\nbig.cls"), std::string::npos);
    EXPECT_EQ(slurp(folder() / "big.cls"), "OLD BIG");
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"big.cls"});
    EXPECT_EQ(slurp(settingsPath()), settingsBefore);
}

TEST_F(FaultTest, InstallFolderThatCannotBeWrittenKeepsWhatWasThere) {
    // As root, permission bits do not stop a write: the run then goes as the user nobody.
    fs::create_directories(folder());
    spit(folder() / "zins.cls", "OLD ZINS");
    ::chmod(folder().c_str(), 0555);
    ::chmod((folder() / "zins.cls").c_str(), 0644);
    storeLanguage("EN");
    const auto before = snapshot(root / "data");
    const std::string settingsBefore = slurp(settingsPath());
    auto seen = inChild(
        [&] {
            if (::geteuid() == 0) {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    throw std::runtime_error("setuid");
            }
            build();
            start();
            pickAndRun({"DEF: Interest", "Tolvane-Calculator"});
        },
        20s);
    // Found out before the first download: one message naming the folder, and no download.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Installation folder cannot be changed");
    EXPECT_EQ(seen[0].style, 16);
    for (const std::string& says : {folder().string() + "/", std::string("Permission denied"),
                                    std::string("Nothing was downloaded.")})
        EXPECT_NE(seen[0].prompt.find(says), std::string::npos) << says << "\n" << seen[0].prompt;
    EXPECT_EQ(snapshot(root / "data"), before);
    EXPECT_EQ(slurp(settingsPath()), settingsBefore);
}

// The settings file as something else left it. The program reads what it can, goes on, and
// on its first write keeps the original aside byte for byte.
struct DamagedSettings {
    const char* what;
    std::string content;
    bool languageReadable;
};

void PrintTo(const DamagedSettings& d, std::ostream* os) { *os << d.what; }

std::string binaryNoise() {
    std::string binary(4096, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 131 % 251);
    return binary;
}

std::string oversized() {
    // Comment lines that end exactly at the cap, and more beyond it.
    const std::size_t cap = FileSettingsStore::kMaxFileSize;
    std::string huge =
        "[Tolvane-Rechner\\Settings]\nLanguage=EN\n[Tolvane-Rechner\\Quarnel]\n"
        "calc1=a.cls\na.cls=A\n";
    const std::string filler = "; " + std::string(1000, '-') + "\n";
    while (huge.size() + filler.size() <= cap) huge += filler;
    const std::size_t rest = cap - huge.size();
    huge += rest >= 2 ? ";" + std::string(rest - 2, '-') + "\n" : std::string(rest, '\n');
    return huge + filler + filler;
}

class DamagedSettingsTest : public RealRing,
                            public ::testing::WithParamInterface<DamagedSettings> {};

TEST_P(DamagedSettingsTest, IsReadAsFarAsPossibleAndKeptAsideOnTheFirstWrite) {
    const auto& c = GetParam();
    storeSettings(c.content);
    windows.onModal = [](Form& f) {
        fake::FakeWindowSystem::click(static_cast<frmLanguage&>(f).cmdEnglish);
    };
    build();
    start();
    ASSERT_TRUE(selection());
    EXPECT_EQ(ctx->bolLanguageStored, c.languageReadable);
    pickAndRun({"DEF: Interest"});
    EXPECT_EQ(slurp(folder() / "zins.cls"), "ZINS-NEW");
    ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
    EXPECT_EQ(windows.boxes[0].title, "Tolvane Download-Manager");

    // The original is kept aside whole; the new file holds what could be read and the run's
    // registration.
    std::vector<std::string> kept;
    for (const auto& name : namesIn(settingsPath().parent_path()))
        if (name.rfind("settings.ini.damaged-", 0) == 0) kept.push_back(name);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(slurp(settingsPath().parent_path() / kept[0]) == c.content);
    EXPECT_FALSE(store->takeNotices().empty());
    FileSettingsStore after(settingsPath().string());
    EXPECT_EQ(after.read("Tolvane-Rechner", "Settings", "Language"), "EN");
    EXPECT_EQ(after.read("Tolvane-Rechner", "Quarnel", "zins.cls"), "Interest");
    if (c.languageReadable) {
        EXPECT_EQ(after.read("Tolvane-Rechner", "Quarnel", "calc1"), "a.cls");
        EXPECT_EQ(after.read("Tolvane-Rechner", "Quarnel", "calc2"), "zins.cls");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DamagedSettingsTest,
    ::testing::Values(
        DamagedSettings{"truncated",
                        "[Tolvane-Rechner\\Settings]\nLanguage=EN\nMailAddress=jo@example.org\n"
                        "[Tolvane-Rechner\\Quarnel]\ncalc1=a.cls\na.cls=A\n[Tolvane-Rech",
                        true},
        DamagedSettings{"binary", binaryNoise(), false},
        DamagedSettings{"oversized", oversized(), true}),
    [](const auto& info) { return std::string(info.param.what); });

// Another program holds the settings lock for a while, from a child process.
pid_t holdSettingsLock(const fs::path& lockFile, std::chrono::milliseconds hold) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) std::_Exit(1);
        (void)!::write(ready[1], "x", 1);
        ::usleep(static_cast<useconds_t>(hold.count() * 1000));
        std::_Exit(0);
    }
    char c;
    ::close(ready[1]);
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    return pid;
}

TEST_F(FaultTest, SettingsWriteWaitsForAnotherProgramsLock) {
    // No language stored: the user is asked and the choice is written while the lock is held.
    windows.onModal = [](Form& f) {
        fake::FakeWindowSystem::click(static_cast<frmLanguage&>(f).cmdGerman);
    };
    build();
    pid_t holder = holdSettingsLock(settingsPath().string() + ".lock", 2000ms);
    ASSERT_GT(holder, 0);
    auto took = start();
    ::waitpid(holder, nullptr, 0);
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 8s);
    EXPECT_TRUE(selection());
    EXPECT_EQ(FileSettingsStore(settingsPath()).read("Tolvane-Rechner", "Settings", "Language"),
              "SG");
}

TEST_F(FaultTest, SettingsLockHeldPastTheTimeoutIsAClearFailureAndChangesNothing) {
    storeLanguage("EN");
    const std::string settingsBefore = slurp(settingsPath());
    build();
    store->setLockTimeout(1000ms);
    start();
    pid_t holder = holdSettingsLock(settingsPath().string() + ".lock", 4000ms);
    ASSERT_GT(holder, 0);
    auto t0 = std::chrono::steady_clock::now();
    pickAndRun({"DEF: Interest"});
    auto took = std::chrono::steady_clock::now() - t0;
    ::kill(holder, SIGTERM);
    ::waitpid(holder, nullptr, 0);

    // The registration fails with its own message; the run goes on and ends as usual.
    EXPECT_LT(took, 4s);
    ASSERT_EQ(windows.boxes.size(), 2u) << boxes();
    EXPECT_EQ(windows.boxes[0].title, "InstallFiles-Function");
    EXPECT_NE(windows.boxes[0].prompt.find("another program has held the lock file"),
              std::string::npos)
        << windows.boxes[0].prompt;
    EXPECT_NE(windows.boxes[0].prompt.find("The file was not changed."), std::string::npos);
    EXPECT_EQ(windows.boxes[1].title, "Tolvane Download-Manager");
    EXPECT_EQ(slurp(folder() / "zins.cls"), "ZINS-NEW");
    EXPECT_EQ(slurp(settingsPath()), settingsBefore);
}

}  // namespace
}  // namespace tolvane::testing
