/*
 * These tests exercise PosixServices, which maps Windows-style paths, environment names, numbered
 * binary files and program starts onto a POSIX system. Each test works in a fresh temporary folder
 * and passes paths through win(), so the code under test sees the backslash form the program logic
 * uses. Failures are checked by their number and description through failureNumber or explicit
 * catches. EnvGuard confines environment changes to one test, and waitFor polls for files that
 * started programs write asynchronously. The file size limit tests run in child processes via
 * EXPECT_EXIT, so the lowered limit never touches the test process itself.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/posix/PosixServices.h"
#include "start/Failure.h"

namespace fs = std::filesystem;
using tolvane::Failure;
using tolvane::PosixServices;

namespace {

// Reads the whole file as bytes. A missing or unreadable file yields an empty string, which
// zombieChildren relies on for /proc entries that are not processes or have already vanished.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is flushed and closed at the end of this statement, so the content is on
// disk before the caller's next step.
void writeFile(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

// Windows form of a real path, as the logic hands it over.
std::string win(const fs::path& p) { return PosixServices::toWindowsPath(p.string()); }

// Returns 0 when fn throws nothing, so a check for an expected number fails visibly; exceptions of
// other types pass through.
int failureNumber(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Failure& f) {
        return f.number();
    }
    return 0;
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
  public:
    // Only the first value seen per name is saved. Repeated sets, such as XDG_DATA_HOME three
    // times in one test, therefore still restore the value from before the test. A null value
    // unsets the variable.
    void set(const std::string& name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Polls up to 500 times at 10 ms intervals, about five seconds in all, then checks once more so a
// condition met during the last sleep still counts.
bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Counts children of this process that are in state Z, that is, exited but not yet reaped. Fields
// are read after the last ')' because the command name in parentheses may itself contain spaces or
// ')'. For example, "123 (sh) Z 456 ..." gives state 'Z' and parent 456.
int zombieChildren() {
    int zombies = 0;
    DIR* proc = ::opendir("/proc");
    while (dirent* e = ::readdir(proc)) {
        std::string stat = readFile(fs::path("/proc") / e->d_name / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && state == 'Z') ++zombies;
    }
    ::closedir(proc);
    return zombies;
}

class PosixServicesTest : public ::testing::Test {
  protected:
    // mkdtemp overwrites the XXXXXX in tmpl with a unique name and creates the folder, so each
    // test starts empty; TearDown removes it with everything inside.
    void SetUp() override {
        char tmpl[] = "/tmp/tolvane-posix-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The argument strings live in the fixture, and sys is declared after them, so the argv it
    // receives points at initialised, writable storage.
    char arg0[32] = "/opt/tolvane/Download.Mgr.bin";
    char arg1[32] = "RECHNER";
    char arg2[32] = "two words";
    char* argv[3] = {arg0, arg1, arg2};
    PosixServices sys{3, argv};
    fs::path dir;
};

TEST_F(PosixServicesTest, CommandLineAndProgramFacts) {
    // The arguments after the program path are joined with single spaces, and "two words" gains no
    // quotes. With no arguments, the command line is empty and a name without an extension stays
    // whole.
    EXPECT_EQ(sys.commandLine(), "RECHNER two words");
    auto facts = sys.programFacts();
    EXPECT_EQ(facts.major, 3);
    EXPECT_EQ(facts.minor, 2);
    EXPECT_EQ(facts.exeName, "Download.Mgr");

    char only[] = "tolvane-download-manager";
    char* bare[] = {only};
    PosixServices none(1, bare);
    EXPECT_EQ(none.commandLine(), "");
    EXPECT_EQ(none.programFacts().exeName, "tolvane-download-manager");
}

TEST_F(PosixServicesTest, EnvironmentNamesIgnoreCaseAndWindowsNamesHaveDefaults) {
    EnvGuard env;
    env.set("HOME", "/home/erika");
    env.set("XDG_DATA_HOME", nullptr);
    env.set("TOLVANE_Probe", "a/b value");
    // Since lookup ignores case, every spelling is unset so that no real variable can shadow the
    // defaults checked below.
    for (const char* n :
         {"ProgramFiles", "PROGRAMFILES", "programfiles", "UserProfile", "USERPROFILE", "homepath",
          "HOMEDRIVE", "ALLUSERSPROFILE", "AllUsersProfile", "homedrive"})
        env.set(n, nullptr);

    EXPECT_EQ(sys.environment("tolvane_probe"), "a/b value");  // not a path: untouched
    EXPECT_EQ(sys.environment("TOLVANE_PROBE"), "a/b value");
    EXPECT_EQ(sys.environment("no_such_variable_here"), "");
    // With XDG_DATA_HOME unset, programfiles falls back to $HOME/.local/share in backslash form.
    // An absolute XDG_DATA_HOME replaces it, while a relative one is ignored.
    EXPECT_EQ(sys.environment("programfiles"), "\\home\\erika\\.local\\share");
    EXPECT_EQ(sys.environment("Userprofile"), "\\home\\erika");
    EXPECT_EQ(sys.environment("Homepath"), "\\home\\erika");
    EXPECT_EQ(sys.environment("homedrive"), "");
    EXPECT_EQ(sys.environment("ALLUSERSPROFILE"), "");

    env.set("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(sys.environment("ProgramFiles"), "\\srv\\data");
    env.set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(sys.environment("programfiles"), "\\home\\erika\\.local\\share");
}

TEST_F(PosixServicesTest, FirstMatchFindsFilesAndFoldersInSortedOrder) {
    writeFile(dir / "b.cls", "");
    writeFile(dir / "a.cls", "");
    writeFile(dir / "c.cld", "");
    fs::create_directory(dir / "0folder.cls");
    fs::create_directory(dir / "tolvane");

    struct Case {
        std::string pattern;
        int attributes;
        std::string expected;
    } cases[] = {
        {"*.cls", 0, "a.cls"},      {"*.cls", 16, "0folder.cls"},
        {"?.cl?", 0, "a.cls"},      {"c.*", 0, "c.cld"},
        {"b.cls", 0, "b.cls"},      {"tolvane", 0, ""},  // a folder is not a file
        {"tolvane", 16, "tolvane"}, {"*.txt", 16, ""},
        {"missing\\*.cls", 16, ""}, {"*.*", 0, "a.cls"},
    };
    // Matches are taken in sorted order, so "*.*" yields a.cls ahead of b.cls. With attribute 16
    // the folder 0folder.cls is found ahead of a.cls, while attribute 0 never returns a folder.
    for (const auto& c : cases)
        EXPECT_EQ(sys.firstMatch(win(dir) + "\\" + c.pattern, c.attributes), c.expected)
            << c.pattern << " / " << c.attributes;
    // A path ending in a backslash with attribute 16 asks whether that folder exists; a missing
    // folder gives an empty result.
    EXPECT_FALSE(sys.firstMatch(win(dir / "tolvane") + "\\", 16).empty());  // folder exists
    EXPECT_EQ(sys.firstMatch(win(dir / "gone") + "\\", 16), "");
}

TEST_F(PosixServicesTest, NamesMatchWithoutRegardToCaseAndAnExactNameComesFirst) {
    writeFile(dir / "ZINS.CLS", "upper");
    writeFile(dir / "Abc.Cld", "");
    writeFile(dir / "Quarnel.exe", "");
    writeFile(dir / "twin.cls", "lower");
    writeFile(dir / "TWIN.CLS", "upper");
    fs::create_directory(dir / "Tolvane");
    struct Case {
        std::string pattern;
        int attributes;
        std::string expected;
    } cases[] = {
        {"*.cls", 0, "TWIN.CLS"},          {"z*.cls", 0, "ZINS.CLS"},
        {"*.cld", 0, "Abc.Cld"},           {"quarnel.exe", 0, "Quarnel.exe"},
        {"QUARNEL.EXE", 0, "Quarnel.exe"}, {"twin.cls", 0, "twin.cls"},
        {"TWIN.CLS", 0, "TWIN.CLS"},       {"Twin.Cls", 0, "TWIN.CLS"},
        {"tolvane", 16, "Tolvane"},        {"tolvane", 0, ""},
    };
    // Names compare without regard to case, and an exact name wins. "Twin.Cls" has no exact match,
    // so the first case-insensitive match in sorted order, TWIN.CLS, is returned.
    for (const auto& c : cases)
        EXPECT_EQ(sys.firstMatch(win(dir) + "\\" + c.pattern, c.attributes), c.expected)
            << c.pattern;
    // A folder named with a trailing backslash is that folder exactly.
    EXPECT_EQ(sys.firstMatch(win(dir / "tolvane") + "\\", 16), "");

    // A plain name deletes one file, the exact one first; a pattern every match.
    sys.deleteFiles(win(dir / "twin.cls"));
    EXPECT_FALSE(fs::exists(dir / "twin.cls"));
    EXPECT_EQ(readFile(dir / "TWIN.CLS"), "upper");
    // zins.cls has no exact match, so the one file matching it without regard to case, ZINS.CLS,
    // is deleted.
    sys.deleteFiles(win(dir / "zins.cls"));
    EXPECT_FALSE(fs::exists(dir / "ZINS.CLS"));
    sys.deleteFiles(win(dir / "*.CLD"));
    EXPECT_FALSE(fs::exists(dir / "Abc.Cld"));
}

TEST_F(PosixServicesTest, TheWindowsDesktopIsTheXdgDesktopAndIsMadeWhenMissing) {
    EnvGuard env;
    const fs::path home = dir / "anna";
    fs::create_directories(home / ".config");
    env.set("HOME", home.c_str());
    env.set("XDG_CONFIG_HOME", nullptr);
    // The desktop is taken from user-dirs.dirs, with $HOME expanded, rather than from a fixed
    // "Desktop" name.
    writeFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    const std::string windowsDesktop =
        sys.environment("homedrive") + sys.environment("Homepath") + "\\Desktop\\";

    EXPECT_EQ(sys.displayPath(windowsDesktop + "Handbuch.pdf"),
              (home / "Schreibtisch/Handbuch.pdf").string());
    EXPECT_FALSE(fs::exists(home / "Schreibtisch"));  // showing a path makes nothing

    // Looking up the desktop folder creates Schreibtisch when it is missing, unlike displayPath
    // above, and never creates a Desktop folder.
    EXPECT_FALSE(sys.firstMatch(windowsDesktop, 16).empty());
    EXPECT_TRUE(fs::is_directory(home / "Schreibtisch"));
    EXPECT_FALSE(fs::exists(home / "Desktop"));
    const int n = sys.freeFile();
    sys.openBinary(windowsDesktop + "Handbuch.pdf", n);
    sys.writeBytes(n, "pdf");
    sys.closeFile(n);
    EXPECT_EQ(readFile(home / "Schreibtisch/Handbuch.pdf"), "pdf");

    // Other paths only change their separators; a folder merely named like it stays.
    EXPECT_EQ(sys.displayPath("\\home\\anna\\.local\\share\\tolvane\\quarnel.exe"),
              "/home/anna/.local/share/tolvane/quarnel.exe");
    // Only the Desktop component is mapped, so a folder named Desktops keeps its name.
    EXPECT_EQ(sys.displayPath(win(home / "Desktops/x")), (home / "Desktops/x").string());
}

TEST_F(PosixServicesTest, ANewAccountGetsItsProgramFilesFolder) {
    EnvGuard env;
    const fs::path home = dir / "new";
    fs::create_directory(home);
    env.set("HOME", home.c_str());
    env.set("XDG_DATA_HOME", nullptr);
    sys.makeFolder(sys.environment("programfiles") + "\\tolvane");
    EXPECT_TRUE(fs::is_directory(home / ".local/share/tolvane"));
    // The missing .local is created with owner-only permissions, so its mode bits equal owner_all
    // and nothing more.
    EXPECT_EQ(fs::status(home / ".local").permissions() & fs::perms::all, fs::perms::owner_all);
    // Elsewhere a missing parent is still a missing path.
    EXPECT_EQ(failureNumber([&] { sys.makeFolder(win(home / "a" / "b")); }), 76);
}

TEST_F(PosixServicesTest, WildcardMatchCountsCharactersNotBytes) {
    // The ? matches the two-byte UTF-8 ü as one character, so "M?ller" matches Müller.
    EXPECT_TRUE(PosixServices::wildcardMatch("M?ller.cls", "Müller.cls"));
    EXPECT_TRUE(PosixServices::wildcardMatch("*ü*", "Grün"));
    EXPECT_TRUE(PosixServices::wildcardMatch("a*b*c", "axxbyyc"));
    EXPECT_FALSE(PosixServices::wildcardMatch("a*b*c", "axxbyy"));
    EXPECT_FALSE(PosixServices::wildcardMatch("[ab].cls", "a.cls"));  // no brackets on Windows
    EXPECT_TRUE(PosixServices::wildcardMatch("[ab].cls", "[ab].cls"));
}

TEST_F(PosixServicesTest, FolderAndFileOperations) {
    sys.makeFolder(win(dir / "new"));
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    // Creating an existing folder fails with 75; a missing parent outside programfiles fails with
    // 76.
    EXPECT_EQ(failureNumber([&] { sys.makeFolder(win(dir / "new")); }), 75);
    EXPECT_EQ(failureNumber([&] { sys.makeFolder(win(dir / "a" / "b")); }), 76);

    writeFile(dir / "src.exe", "new content");
    ::chmod((dir / "src.exe").c_str(), 0755);
    writeFile(dir / "new" / "dst.exe", "old content that is longer");
    sys.copyFile(win(dir / "src.exe"), win(dir / "new" / "dst.exe"));
    // The longer old destination is fully replaced, with no leftover trailing bytes, and the
    // source's execute bit carries over.
    EXPECT_EQ(readFile(dir / "new" / "dst.exe"), "new content");
    EXPECT_NE(fs::status(dir / "new" / "dst.exe").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(failureNumber([&] { sys.copyFile(win(dir / "nope"), win(dir / "x")); }), 53);
    // Copying a file onto itself fails with 70 and leaves the source's content intact.
    EXPECT_EQ(failureNumber([&] { sys.copyFile(win(dir / "src.exe"), win(dir / "src.exe")); }), 70);
    EXPECT_EQ(readFile(dir / "src.exe"), "new content");

    writeFile(dir / "moved", "stale");
    // The move overwrites the existing "moved" file and removes the source.
    sys.moveFile(win(dir / "src.exe"), win(dir / "moved"));
    EXPECT_EQ(readFile(dir / "moved"), "new content");
    EXPECT_FALSE(fs::exists(dir / "src.exe"));
    EXPECT_EQ(failureNumber([&] { sys.moveFile(win(dir / "src.exe"), win(dir / "m2")); }), 53);

    writeFile(dir / "new" / "one.cls", "");
    writeFile(dir / "new" / "two.cls", "");
    fs::create_directory(dir / "new" / "keep.cls");
    // Only files are deleted: the folder keep.cls, although it matches the pattern, survives. A
    // pattern with no matches fails with 53.
    sys.deleteFiles(win(dir / "new") + "\\*.cls");
    EXPECT_FALSE(fs::exists(dir / "new" / "one.cls"));
    EXPECT_FALSE(fs::exists(dir / "new" / "two.cls"));
    EXPECT_TRUE(fs::exists(dir / "new" / "keep.cls"));
    EXPECT_TRUE(fs::exists(dir / "new" / "dst.exe"));
    EXPECT_EQ(failureNumber([&] { sys.deleteFiles(win(dir / "new") + "\\*.cls"); }), 53);
}

TEST_F(PosixServicesTest, ErrorsCarryTheSystemMessage) {
    writeFile(dir / "afile", "");
    try {
        sys.makeFolder(win(dir / "afile" / "inner"));
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.number(), 76);
        // The description is the failure's kind followed by the system message. Here the parent
        // "afile" is a file, so the system reports "Not a directory".
        EXPECT_EQ(f.description(), "Path not found: Not a directory");
    }
    if (::geteuid() == 0) return;  // root ignores folder permissions
    fs::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0500);
    try {
        sys.makeFolder(win(dir / "locked" / "inner"));
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.number(), 70);
        EXPECT_EQ(f.description(), "Permission denied: Permission denied");
    }
}

TEST_F(PosixServicesTest, BinaryFileAppendsRawBytes) {
    int n = sys.freeFile();
    // File numbers start at 1. An open file keeps its number taken, so the next free number is 2
    // until the file is closed.
    EXPECT_EQ(n, 1);
    fs::path target = dir / "download.bin";
    sys.openBinary(win(target), n);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(sys.freeFile(), 2);
    // Opening again under a number that is already open fails with 55.
    EXPECT_EQ(failureNumber([&] { sys.openBinary(win(target), n); }), 55);
    sys.writeBytes(n, std::string("ab\0\xFC", 4));
    sys.writeBytes(n, std::string(10000, 'x'));
    sys.closeFile(n);
    EXPECT_EQ(sys.freeFile(), 1);
    // Raw bytes, including the NUL and 0xFC, arrive unchanged and in the order written.
    EXPECT_EQ(readFile(target), std::string("ab\0\xFC", 4) + std::string(10000, 'x'));
    // A write to a closed number fails with 52; opening in a missing folder fails with 76.
    EXPECT_EQ(failureNumber([&] { sys.writeBytes(n, "late"); }), 52);
    EXPECT_EQ(failureNumber([&] { sys.openBinary(win(dir / "no" / "such.bin"), 3); }), 76);
}

TEST_F(PosixServicesTest, FullDiskIsDiskFullAtTheWriteOrAtTheLatestAtTheClose) {
    auto expectDiskFull = [](const std::function<void()>& fn) {
        try {
            fn();
            ADD_FAILURE() << "no failure";
        } catch (const Failure& f) {
            EXPECT_EQ(f.number(), 61);
            // The description only has to start with "Disk full"; rfind with position 0 tests for
            // that prefix.
            EXPECT_EQ(f.description().rfind("Disk full", 0), 0u) << f.description();
        }
    };
    int n = sys.freeFile();
    // Writes to /dev/full always fail with no space left, so the first failure shows when the
    // gathered bytes are written out.
    sys.openBinary("\\dev\\full", n);
    sys.writeBytes(n, "some bytes");  // gathered, not yet written
    expectDiskFull([&] { sys.closeFile(n); });
    EXPECT_EQ(sys.freeFile(), n) << "a failed close still frees the number";

    sys.openBinary("\\dev\\full", n);
    // A write this large fails with 61 at the write itself rather than waiting for the close.
    expectDiskFull([&] { sys.writeBytes(n, std::string(100000, 'x')); });
    sys.closeFile(n);
}

// Runs in a child process: writes past a small file size limit, then, with the limit lifted,
// writes the failed piece once more, as a retry does.
[[noreturn]] void writePastSizeLimit(const std::string& target) {
    char a0[] = "x";
    char* av[] = {a0};
    PosixServices child(1, av);
    rlimit lim{};
    // getrlimit's result is not checked, so the values are preset to unlimited in case it leaves
    // them untouched.
    lim.rlim_cur = lim.rlim_max = RLIM_INFINITY;
    ::getrlimit(RLIMIT_FSIZE, &lim);
    const rlim_t max = lim.rlim_max;
    lim.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int f = child.freeFile();
    child.openBinary(target, f);
    const std::string first(60000, 'a'), second(10000, 'b');
    // This 60000-byte piece is accepted although it exceeds the 1000-byte limit; the failure is
    // expected only on the second write.
    child.writeBytes(f, first);
    try {
        child.writeBytes(f, second);
        std::_Exit(2);
    } catch (const Failure& e) {
        if (e.number() != 61) std::_Exit(1);
    }
    lim.rlim_cur = max;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    child.writeBytes(f, second);
    child.closeFile(f);
    // Reaching exit code 0 requires the file to hold first followed by second exactly once each,
    // so the retry neither loses nor repeats any bytes.
    std::_Exit(readFile(PosixServices::toPosixPath(target)) == first + second ? 0 : 3);
}

TEST_F(PosixServicesTest, FileSizeLimitIsDiskFullNotASignalAndAWriteCanBeRetried) {
    EXPECT_EXIT(writePastSizeLimit(win(dir / "limited.bin")), ::testing::ExitedWithCode(0), "");
}

// Runs in a child process: a write cut short by the limit, then the same write once there is
// room again.
[[noreturn]] void retryAfterAPartialWrite(const std::string& target, const std::string& real) {
    char a0[] = "x";
    char* av[] = {a0};
    PosixServices child(1, av);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    const rlim_t hard = lim.rlim_max;
    lim.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int f = child.freeFile();
    child.openBinary(target, f);
    // "abc" must already be in the file after the failed write, since the size check below expects
    // exactly 3 bytes.
    child.writeBytes(f, "abc");
    // Larger than the write buffer, so it goes to the file at once and fails part way.
    const std::string chunk(70000, 'x');
    try {
        child.writeBytes(f, chunk);
        std::_Exit(1);
    } catch (const Failure&) {
    }
    if (fs::file_size(real) != 3) std::_Exit(2);  // the piece that fitted is gone again
    lim.rlim_cur = hard;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    child.writeBytes(f, chunk);
    child.closeFile(f);
    // A size of 3 before the retry and "abc" plus chunk after it show the failed write left no
    // partial bytes behind.
    std::_Exit(readFile(real) == "abc" + chunk ? 0 : 3);
}

TEST_F(PosixServicesTest, FailedWriteLeavesTheFileAsItWasSoARetryAddsTheBytesOnce) {
    EXPECT_EXIT(retryAfterAPartialWrite(win(dir / "retry.bin"), (dir / "retry.bin").string()),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(PosixServicesTest, StartProgramPassesArgumentsWithoutAShellAndReaps) {
    fs::path folder = dir / "Program Files" / "tolvane";
    fs::create_directories(folder);
    fs::path script = folder / "quarnel.exe";
    // The script writes through a .tmp file and then renames it. args.txt therefore appears only
    // when complete, which is what waitFor polls for.
    writeFile(script,
              "#!/bin/sh\n"
              "out=\"$(dirname \"$0\")/args.txt\"\n"
              "pwd > \"$out.cwd\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
              "mv \"$out.tmp\" \"$out\"\n");
    ::chmod(script.c_str(), 0644);  // as downloaded: no execute bit

    // It runs in the folder it is given, not in the one this program was started from.
    sys.startProgram(win(script), {"SILENTINSTALL", "two words", "$HOME;echo x", "'q\""}, 0,
                     win(folder) + "\\");
    ASSERT_TRUE(waitFor([&] { return fs::exists(folder / "args.txt"); }));
    // Each argument arrives as one unchanged word: no shell splits "two words", expands $HOME or
    // reads the quotes.
    EXPECT_EQ(readFile(folder / "args.txt"), "SILENTINSTALL\ntwo words\n$HOME;echo x\n'q\"\n");
    EXPECT_EQ(readFile(folder / "args.txt.cwd"), folder.string() + "\n");
    // startProgram sets the execute bit that the download lacked.
    EXPECT_NE(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::none);
    // Zero zombie children shows the started program was reaped after it exited.
    EXPECT_TRUE(waitFor([] { return zombieChildren() == 0; }));

    // A quoted path, as a Windows command line may give it; no folder given: this program's.
    fs::remove(folder / "args.txt");
    // The surrounding quotes are stripped from the path. With no folder given, the program runs in
    // this test's current folder.
    sys.startProgram("\"" + win(script) + "\"", {"again"}, 1, {});
    ASSERT_TRUE(waitFor([&] { return fs::exists(folder / "args.txt"); }));
    EXPECT_EQ(readFile(folder / "args.txt"), "again\n");
    EXPECT_EQ(readFile(folder / "args.txt.cwd"), fs::current_path().string() + "\n");

    // A working folder that is not there fails the start.
    EXPECT_THROW(sys.startProgram(win(script), {}, 0, win(dir / "missing")), Failure);
}

TEST_F(PosixServicesTest, ExplorerOpensTheFolderWithXdgOpen) {
    fs::path bin = dir / "bin";
    fs::create_directory(bin);
    writeFile(bin / "xdg-open",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0.args\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    EnvGuard env;
    // The fake xdg-open comes first on PATH, so it records its arguments instead of opening
    // anything.
    env.set("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());

    sys.startProgram("explorer.exe", {win(dir / "Program Files" / "tolvane") + "\\"}, 1, {});
    ASSERT_TRUE(waitFor([&] { return fs::exists(bin / "xdg-open.args"); }));
    // explorer.exe becomes xdg-open with the POSIX form of the folder, and the trailing separator
    // is kept.
    EXPECT_EQ(readFile(bin / "xdg-open.args"),
              (dir / "Program Files" / "tolvane").string() + "/\n");
}

TEST_F(PosixServicesTest, AWindowsProgramStartsThroughWineOrSaysItNeedsIt) {
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    writeFile(bin / "wine",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"; printf done > \"$0.done\"\n");
    ::chmod((bin / "wine").c_str(), 0755);
    const fs::path program = dir / "Program Files" / "quarnel.exe";
    fs::create_directories(program.parent_path());
    // The file holds the bytes shown rather than a script, and the test expects it to be started
    // through wine.
    writeFile(program, std::string("MZ\x90\0\3\0\0\0", 8));

    EnvGuard env;
    env.set("PATH", bin.c_str());
    sys.startProgram(win(program), {"SILENTINSTALL", "two words"}, 0, {});
    // Shell builtins only: nothing else is on this PATH.
    ASSERT_TRUE(waitFor([&] { return fs::exists(bin / "wine.done"); }));
    // wine receives the program's POSIX path first, followed by the arguments unchanged.
    EXPECT_EQ(readFile(bin / "wine.tmp"), program.string() + "\nSILENTINSTALL\ntwo words\n");

    env.set("PATH", (dir / "empty").c_str());
    // With no wine on PATH, the start fails with a description naming the program and saying that
    // it needs wine to run.
    try {
        sys.startProgram(win(program), {"SILENTINSTALL"}, 0, {});
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_NE(f.description().find(program.string()), std::string::npos) << f.description();
        EXPECT_NE(f.description().find("needs wine to run"), std::string::npos) << f.description();
    }
}

TEST_F(PosixServicesTest, StartProgramFailsWhenTheProgramCannotStart) {
    try {
        sys.startProgram(win(dir / "missing.exe"), {"SILENTINSTALL"}, 0, {});
        FAIL() << "no failure";
    } catch (const Failure& f) {
        // A missing program fails with 53 and the system message; a folder given as the program
        // fails with 75.
        EXPECT_EQ(f.number(), 53);
        EXPECT_EQ(f.description(), "File not found: No such file or directory");
    }
    fs::create_directory(dir / "folder.exe");
    EXPECT_EQ(failureNumber([&] { sys.startProgram(win(dir / "folder.exe"), {}, 0, {}); }), 75);
}

}  // namespace
