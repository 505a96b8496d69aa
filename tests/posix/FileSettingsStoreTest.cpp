/*
 * Tests a settings store that keeps values under an application, a section and a key in one text
 * file with bracketed section headers and key=value lines. The fixture gives each test a fresh
 * temporary root whose config folder does not exist yet, so the store has to create it on its
 * first write. Small helpers read and overwrite whole files byte for byte, fork child processes
 * and turn their exit status into a number, and list a folder in sorted order. Many tests run
 * writers in forked children to check locking, atomic replacement after a kill, and visibility
 * between processes. Other tests feed the store hand-made, damaged, oversized, linked or special
 * files and check what it reads, keeps, refuses and reports through takeNotices.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/posix/FileSettingsStore.h"
#include "start/Failure.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode so CR, NUL and invalid UTF-8 bytes come back unchanged; a
// file that cannot be opened yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates and rewrites the existing file in place without any lock, which is how the tests
// imitate another program or plant damage behind the store's back.
void spit(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Runs f in a child process; its result (or 99 for an exception) is the exit status.
pid_t startChild(const std::function<int()>& f) {
    // In the child, f runs and the process leaves through _exit, which skips atexit handlers and
    // stdio flushing, so the test framework's state and buffered output are not handled a second
    // time by the copy.
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 98;
        try {
            rc = f();
        } catch (...) {
            rc = 99;
        }
        ::_exit(rc);
    }
    return pid;
}

// Blocks until the child ends.
int waitChild(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, so the test at the kill loop
    // can tell a SIGKILL death from any return value of f.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs f to completion in a child; the caller's objects are copies in the child, so only effects
// on the file system reach the parent.
int runChild(const std::function<int()>& f) { return waitChild(startChild(f)); }

// Sorted so that comparisons with an expected list do not depend on the order the directory
// happens to return.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test starts with an empty private root; folder and path are only names here and nothing
// below root exists until the store creates it.
class FileSettingsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the buffer itself, so tmpl holds the created folder's
        // real name afterwards.
        std::string tmpl = (fs::temp_directory_path() / "settings-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        folder = root + "/config/tolvane";
        path = folder + "/settings.ini";
    }
    // Runs even after failed assertions; every call uses the error_code overloads so cleanup never
    // throws.
    void TearDown() override {
        std::error_code ec;
        // Owner permissions come back first because one test makes the folder read-only, and
        // remove_all could not delete its entries otherwise.
        fs::permissions(root, fs::perms::owner_all, ec);
        if (fs::exists(folder)) fs::permissions(folder, fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }

    std::string root, folder, path;
};

// Names are matched without regard to case, including non-ASCII letters such as Ö and ö, but ß is
// not expanded to SS, so GRÖSSE misses Größe while GRÖßE finds it.
TEST_F(FileSettingsStoreTest, NamesMatchWithoutRegardToCaseAndKeepTheFirstSpelling) {
    FileSettingsStore store(path);
    store.write("Tolvane-Rechner", "Quarnel", "Path", "C:\\q");
    store.write("Tolvane-Rechner", "Quarnel", "meine.cls", "Meine Definition");
    store.write("Tolvane-Rechner", "Übersicht", "Größe", "1");

    EXPECT_EQ(store.read("tolvane-rechner", "quarnel", "PATH"), "C:\\q");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "MEINE.CLS"), "Meine Definition");
    EXPECT_EQ(store.read("TOLVANE-RECHNER", "übersicht", "GRÖSSE"),
              std::nullopt);  // ß has no capital
    EXPECT_EQ(store.read("TOLVANE-RECHNER", "übersicht", "GRÖßE"), "1");

    // Writing under a differently cased name replaces the stored value instead of adding a second
    // key.
    store.write("TOLVANE-RECHNER", "quarnel", "path", "D:\\q");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "Path"), "D:\\q");
    store.write("tolvane-rechner", "Settings", "Language", "EN");

    std::string file = slurp(path);
    // The header joins application and section with one backslash, while the backslash inside the
    // value D:\q is written doubled.
    EXPECT_NE(file.find("[Tolvane-Rechner\\Quarnel]\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\nPath=D:\\\\q\n"), std::string::npos) << file;
    EXPECT_NE(file.find("[Tolvane-Rechner\\Settings]\n"), std::string::npos) << file;
    // None of the later spellings reach the file: the writes at 102 and 104 reused the header and
    // key spelled first.
    EXPECT_EQ(file.find("quarnel"), std::string::npos) << file;
    EXPECT_EQ(file.find("path="), std::string::npos) << file;
    EXPECT_EQ(file.find("TOLVANE"), std::string::npos) << file;

    // Another program's spelling in the file is matched just the same.
    spit(path, "[TOLVANE-RECHNER\\QUARNEL]\nAPPPATH=/opt/q\n");
    EXPECT_EQ(FileSettingsStore(path).read("Tolvane-Rechner", "Quarnel", "AppPath"), "/opt/q");
}

// Every value and name in these lists must come back byte for byte, including characters that are
// INI syntax, line breaks, surrounding blanks, control bytes, invalid UTF-8 and a value of 40001
// bytes with a line feed in the middle.
TEST_F(FileSettingsStoreTest, ValuesAndNamesComeBackExactly) {
    const std::vector<std::string> values = {
        "",
        "=",
        "a=b=c",
        "[x]",
        "[Tolvane-Rechner\\Settings]",
        ";",
        "# not a comment",
        "a\r\nb",
        "\n",
        "\r",
        "ü",
        "Grüße, 5 € — ✓",
        " ",
        "  both ends  ",
        "\tTab\t",
        "back\\slash\\",
        "C:\\Programme\\tolvane\\",
        "\\n is no line feed",
        "\\x41",
        "\"",
        "\"quoted\"",
        "\" \\\" ",
        "%41",
        std::string("\x01\x1f\x7f", 3),
        "\xff\xfe not UTF-8 \xc3",
        std::string(20000, 'x') + "\n" + std::string(20000, 'y'),
    };
    // Each name is used at once as part of the application, as the section and as the key, and
    // also covers the empty name.
    const std::vector<std::string> names = {"key",  "k=v", "[k]",  ";k",  "#k", " k ",
                                            "k\\k", "%20", "k\nk", "K\"", ""};
    FileSettingsStore store(path);
    for (std::size_t i = 0; i < values.size(); ++i)
        store.write("App", "Values", "v" + std::to_string(i), values[i]);
    // The stored value is the index, so a read that lands on another entry fails with its number.
    for (std::size_t i = 0; i < names.size(); ++i)
        store.write("App " + names[i], names[i], names[i], std::to_string(i));

    // A second store, read with differently cased names, checks what the first store's writes left
    // in the file.
    FileSettingsStore other(path);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(store.read("App", "Values", "v" + std::to_string(i)), values[i]) << i;
        EXPECT_EQ(other.read("app", "values", "V" + std::to_string(i)), values[i]) << i;
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(other.read("App " + names[i], names[i], names[i]), std::to_string(i)) << i;

    // One line per value, nothing that would trip another reader.
    std::string file = slurp(path);
    // Raw CR and NUL never reach the file, so line breaks and control bytes inside values must be
    // written in some escaped form.
    EXPECT_EQ(file.find('\r'), std::string::npos);
    EXPECT_EQ(file.find('\0'), std::string::npos);
    std::size_t lines = std::count(file.begin(), file.end(), '\n');
    // The bound allows about one line per value, up to three lines per name and a small margin; if
    // the line feeds inside values were written raw, the count would exceed it.
    EXPECT_LT(lines, 2 + values.size() + 3 * names.size() + 8) << file;
    // v10 is "ü": UTF-8 text is written as it is, not escaped.
    EXPECT_NE(file.find("v10=ü\n"), std::string::npos) << file;
    // v13 has blanks at both ends, so it is written in double quotes; unquoted, a reader that
    // trims values as at 230 would lose them.
    EXPECT_NE(file.find("v13=\"  both ends  \"\n"), std::string::npos) << file;
    // Reading a file the store wrote itself raises no damage notice.
    EXPECT_TRUE(other.takeNotices().empty());
}

// A missing file reads as absent, and reading never creates the folder or the file.
TEST_F(FileSettingsStoreTest, AbsentYieldsNothingAndReadsCreateNothing) {
    FileSettingsStore store(path);
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Language"), std::nullopt);
    EXPECT_FALSE(fs::exists(root + "/config"));

    // An empty value is a stored value, distinct from nullopt for a missing key, section or
    // application.
    store.write("Tolvane-Rechner", "Settings", "Language", "");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Language"), "");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "SendMail"), std::nullopt);
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "Language"), std::nullopt);
    EXPECT_EQ(store.read("Other", "Settings", "Language"), std::nullopt);
    // The folder the store creates gets read, write and execute for its owner only.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    // A file that is a folder reads as empty and is not replaced.
    FileSettingsStore odd(folder);
    EXPECT_EQ(odd.read("Tolvane-Rechner", "Settings", "Language"), std::nullopt);
}

// Each read must reflect the file as it is now, not what this store wrote or read before.
TEST_F(FileSettingsStoreTest, SeesWhatOtherProcessesWrite) {
    FileSettingsStore store(path);
    store.write("Tolvane-Rechner", "Settings", "Language", "EN");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Language"), "EN");

    // The child uses its own store and returns 1 if it cannot see the parent's value, which fails
    // the assertion.
    ASSERT_EQ(runChild([&] {
                  FileSettingsStore mine(path);
                  if (mine.read("Tolvane-Rechner", "Settings", "Language") != "EN") return 1;
                  mine.write("Tolvane-Rechner", "Settings", "Language", "SG");
                  mine.write("Tolvane-Rechner", "Settings", "MailAddress", "jo@example.org");
                  return 0;
              }),
              0);
    // The parent's existing store sees both changes made by the child without being recreated.
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Language"), "SG");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "MailAddress"), "jo@example.org");

    // A change in place by a program that ignores the lock is seen as well.
    std::string file = slurp(path);
    // Replacing 11 bytes with 11 bytes keeps the file size the same, so the change cannot be told
    // from the size alone.
    file.replace(file.find("Language=SG"), 11, "Language=XY");
    spit(path, file);
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Language"), "XY");
}

// The file begins with a byte order mark, uses CR LF line ends, pads a key and value with blanks,
// quotes a value and repeats Version in another case.
TEST_F(FileSettingsStoreTest, KeepsWhatOthersWroteByHand) {
    fs::create_directories(folder);
    const std::string handmade =
        "\xEF\xBB\xBF; written by hand\r\n"
        "[Tolvane-Rechner\\Quarnel]\r\n"
        "  AppPath = C:\\tolvane\\  \r\n"
        "AppName=\"quarnel\"\r\n"
        "Version=1.2\r\n"
        "version=9.9\r\n"
        "# end of the module's part\r\n"
        "\r\n"
        "[Other-Program\\Window]\r\n"
        "Left=100\r\n";
    spit(path, handmade);
    FileSettingsStore store(path);
    // Blanks around the key and around the value are trimmed, and the trailing backslash stays
    // part of the value.
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "AppPath"), "C:\\tolvane\\");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "AppName"), "quarnel");
    // Of two keys that differ only in case, reads return the first.
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "Version"), "1.2");  // the first one
    EXPECT_EQ(store.read("Other-Program", "Window", "Left"), "100");

    store.write("Tolvane-Rechner", "Quarnel", "calc1", "meine.cls");
    store.write("Tolvane-Rechner", "Quarnel", "VERSION", "1.3");
    EXPECT_TRUE(store.takeNotices().empty());
    // After the writes the byte order mark is gone and every line ends in LF, while untouched
    // lines keep their own spacing; only the first Version line changes, and calc1 goes after the
    // section's last key, ahead of its trailing comment and blank line.
    EXPECT_EQ(slurp(path),
              "; written by hand\n"
              "[Tolvane-Rechner\\Quarnel]\n"
              "  AppPath = C:\\tolvane\\  \n"
              "AppName=\"quarnel\"\n"
              "Version=1.3\n"
              "version=9.9\n"
              "calc1=meine.cls\n"
              "# end of the module's part\n"
              "\n"
              "[Other-Program\\Window]\n"
              "Left=100\n");
    // Besides the settings file only its lock file remains; no temporary file is left behind.
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
}

// A child rewrites the file in a loop until killed; readers must only ever see a whole file, and
// the file left after the kill must be whole as well.
TEST_F(FileSettingsStoreTest, WriterKilledMidWayLeavesTheOldOrTheNewFileWhole) {
    FileSettingsStore store(path);
    store.write("Tolvane-Rechner", "Settings", "Language", "SG");
    // Each value carries 64 KiB so a write takes long enough for the kill and the reads to fall in
    // the middle of one.
    const std::string pad(64 * 1024, 'p');
    for (int round = 0; round < 4; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        pid_t pid = startChild([&] {
            FileSettingsStore mine(path);
            for (int i = 0;; ++i) {
                mine.write("Tolvane-Rechner", "Settings", "Counter", std::to_string(i) + ":" + pad);
                // The child signals only after writes 0, 1 and 2 are done, so Counter is known to
                // be in the file.
                if (i == 2) (void)!::write(pipeFds[1], "x", 1);
            }
            return 0;
        });
        ::close(pipeFds[1]);
        char c;
        ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);  // a few writes done
        ::close(pipeFds[0]);
        // Meanwhile a reader never sees a half-written file.
        FileSettingsStore reader(path);
        // The reading window is 40, 47, 54 and 61 ms in the four rounds, so the kill lands at
        // different points of a write.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40 + 7 * round);
        int torn = 0;
        while (std::chrono::steady_clock::now() < until) {
            auto counter = reader.read("Tolvane-Rechner", "Settings", "Counter");
            // A read counts as torn if Language is lost, Counter is missing, or Counter does not
            // end in the full pad.
            if (reader.read("Tolvane-Rechner", "Settings", "Language") != "SG" || !counter ||
                counter->size() < pad.size() ||
                counter->substr(counter->size() - pad.size()) != pad)
                ++torn;
        }
        EXPECT_EQ(torn, 0);
        ::kill(pid, SIGKILL);
        // The status confirms the child died by SIGKILL and so never got to finish or clean up a
        // write.
        EXPECT_EQ(waitChild(pid), 128 + SIGKILL);

        FileSettingsStore after(path);
        EXPECT_EQ(after.read("Tolvane-Rechner", "Settings", "Language"), "SG");
        auto counter = after.read("Tolvane-Rechner", "Settings", "Counter");
        ASSERT_TRUE(counter.has_value());
        auto colon = counter->find(':');
        ASSERT_NE(colon, std::string::npos);
        // At least write 2 had completed when the signal was sent, so the surviving counter is 2
        // or more.
        EXPECT_GE(std::stoi(counter->substr(0, colon)), 2);
        EXPECT_EQ(counter->substr(colon + 1), pad);

        // The next writer is not held up and clears what the killed one left.
        after.write("Tolvane-Rechner", "Settings", "Round", std::to_string(round));
        EXPECT_TRUE(after.takeNotices().empty());
        EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
    }
}

// Two children write 200 distinct keys each at the same time; losing any key would mean one
// writer's read-modify-write overwrote the other's.
TEST_F(FileSettingsStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    FileSettingsStore store(path);
    store.write("Tolvane-Rechner", "Settings", "Language", "EN");
    constexpr int kWrites = 200;
    auto writer = [&](const std::string& prefix) {
        return [&, prefix] {
            FileSettingsStore mine(path);
            for (int i = 0; i < kWrites; ++i)
                mine.write("Tolvane-Rechner", "Quarnel", prefix + std::to_string(i),
                           prefix + " value " + std::to_string(i));
            return 0;
        };
    };
    auto start = std::chrono::steady_clock::now();
    pid_t a = startChild(writer("a"));
    pid_t b = startChild(writer("b"));
    EXPECT_EQ(waitChild(a), 0);
    EXPECT_EQ(waitChild(b), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // The timing is printed for information only; nothing is asserted about it.
    std::printf("%d durable writes in %lld ms\n", 2 * kWrites, static_cast<long long>(ms));

    // All 400 values must be present, read with a lowercased section name, and the value written
    // before the children started must survive.
    for (const std::string prefix : {"a", "b"})
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(store.read("Tolvane-Rechner", "quarnel", prefix + std::to_string(i)),
                      prefix + " value " + std::to_string(i));
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Language"), "EN");
}

// A damaged file is read for every sound line it holds; nothing happens to it on read, and the
// first write keeps a copy aside and reports it once.
TEST_F(FileSettingsStoreTest, DamagedFileIsReadAsFarAsPossibleAndKeptAside) {
    fs::create_directories(folder);
    std::string garbage;
    // Bytes from a fixed formula, including NUL at i = 0, make the file unreadable as text at both
    // ends.
    for (int i = 0; i < 3000; ++i) garbage += static_cast<char>((i * 7919) % 256);
    // Between the garbage are sound lines, a line without '=', a line with an embedded NUL and a
    // line with non-UTF-8 bytes.
    const std::string damaged = garbage + "\n[Tolvane-Rechner\\Settings]\nLanguage=SG\n" +
                                "no equals sign here\n" + std::string("Bad\0Line=1\n", 11) +
                                "Latin1=Gr\xFC\xDF\x65\n" + "SendMail=1\n" + garbage;
    spit(path, damaged);

    FileSettingsStore store(path);
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Language"), "SG");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "SendMail"), "1");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Latin1"), "Gr\xFC\xDF\x65");
    // Reading alone neither changes the file nor raises a notice.
    EXPECT_EQ(slurp(path), damaged);  // reading changes nothing
    EXPECT_TRUE(store.takeNotices().empty());

    store.write("Tolvane-Rechner", "Settings", "MailAddress", "jo@example.org");
    auto notices = store.takeNotices();
    // One write gives exactly one notice, naming the damaged path and the copy kept aside.
    ASSERT_EQ(notices.size(), 1u);
    std::vector<std::string> kept;
    // Copies are found by the settings.ini.damaged- prefix.
    for (const auto& name : filesIn(folder))
        if (name.rfind("settings.ini.damaged-", 0) == 0) kept.push_back(folder + "/" + name);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(slurp(kept[0]), damaged);
    EXPECT_NE(notices[0].find(path + " was damaged"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(kept[0]), std::string::npos) << notices[0];

    // The rewritten file holds every value that could be read from the damaged one plus the new
    // one.
    FileSettingsStore fresh(path);
    EXPECT_EQ(fresh.read("Tolvane-Rechner", "Settings", "Language"), "SG");
    EXPECT_EQ(fresh.read("Tolvane-Rechner", "Settings", "SendMail"), "1");
    EXPECT_EQ(fresh.read("Tolvane-Rechner", "Settings", "MailAddress"), "jo@example.org");
    EXPECT_EQ(fresh.read("Tolvane-Rechner", "Settings", "Latin1"), "Gr\xFC\xDF\x65");

    // The new file is sound: further writes keep nothing more aside.
    fresh.write("Tolvane-Rechner", "Settings", "SendMail", "0");
    EXPECT_TRUE(fresh.takeNotices().empty());
    // The folder holds the settings file, its lock and the one kept copy.
    EXPECT_EQ(filesIn(folder).size(), 3u);

    // A second damage in the same second gets its own copy; the first stays untouched.
    spit(path, "garbage\n");
    fresh.write("Tolvane-Rechner", "Settings", "SendMail", "1");
    EXPECT_EQ(fresh.takeNotices().size(), 1u);
    // The second copy adds a fourth file, and the first copy keeps its original bytes.
    EXPECT_EQ(filesIn(folder).size(), 4u);
    EXPECT_EQ(slurp(kept[0]), damaged);
}

// Random files of sound and broken lines: a write changes the one value and keeps every
// other value that could be read, and what it writes is sound.
TEST_F(FileSettingsStoreTest, RewriteKeepsEverythingThatCouldBeRead) {
    fs::create_directories(folder);
    // The fixed seed makes every run produce the same 60 files, so a failure reported with its
    // round and file text can be reproduced.
    std::mt19937 rng(1234);
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    // Names that differ only in case, a percent sequence and a name padded with blanks test that
    // lookup and rewrite treat near-identical keys apart or together consistently.
    const std::vector<std::string> names = {"a", "A", "b", "%61", " b ", "\xc3\xa4", "\xc3\x84"};
    const std::vector<std::string> pieces = {"v",   "\\",       "\\n", "\\x4", "\\x41", "\"", " ",
                                             "%41", "\xc3\xbc", "=",   ";",    "[",     "]",  "\t"};
    const std::vector<std::string> readNames = {"a", "b", "\xc3\xa4"};
    for (int round = 0; round < 60; ++round) {
        std::string file;
        for (int n = rng() % 12; n > 0; --n) {
            // Of eight cases, two make a header with varied separators and a missing or padded
            // closing bracket, one makes a comment, blank or junk line, and five make a key line,
            // sometimes without '='.
            switch (rng() % 8) {
                case 0:
                case 1:
                    file += "[" + pick(names) + pick({"\\", "\\", "\\", "", "\\\\"}) + pick(names) +
                            pick({"]", "]", "] ", ""});
                    break;
                case 2:
                    file +=
                        pick({"; c", "#", "", "  ", "garbage", std::string("\0", 1), "\xff", "\r"});
                    break;
                default: {
                    file += pick(names) + pick({"=", " = ", "=", ""});
                    for (int k = rng() % 5; k > 0; --k) file += pick(pieces);
                }
            }
            // One in three line ends is CR LF.
            file += pick({"\n", "\n", "\r\n"});
        }
        spit(path, file);
        FileSettingsStore store(path);
        std::map<std::tuple<std::string, std::string, std::string>, std::optional<std::string>>
            seen;
        // All 27 combinations of application, section and key are read before the write, whatever
        // the random file yields.
        for (const auto& app : readNames)
            for (const auto& section : readNames)
                for (const auto& key : readNames)
                    seen[{app, section, key}] = store.read(app, section, key);

        const std::string app = pick(readNames), section = pick(readNames), key = pick(readNames);
        const std::string value = pick(pieces) + pick(pieces) + pick(pieces);
        store.write(app, section, key, value);
        seen[{app, section, key}] = value;
        // Notices are dropped here because the random file may have been damaged and kept aside.
        store.takeNotices();

        // A new store must read every earlier value unchanged, and the written key must now hold
        // its new value.
        FileSettingsStore after(path);
        for (const auto& [id, v] : seen)
            EXPECT_EQ(after.read(std::get<0>(id), std::get<1>(id), std::get<2>(id)), v)
                << "round " << round << "\n"
                << file;
        // Writing again to the file the store itself produced must raise no notice, which shows
        // that file is sound.
        after.write(app, section, key, value);
        EXPECT_TRUE(after.takeNotices().empty()) << slurp(path);
        // Copies kept aside are removed so each round starts with only the settings file and its
        // lock.
        for (const auto& name : filesIn(folder))
            if (name != "settings.ini" && name != "settings.ini.lock")
                fs::remove(folder + "/" + name);
    }
}

TEST_F(FileSettingsStoreTest, CarriageReturnBeforeTheLineEndSurvivesARewrite) {
    // Written by hand or by another program: the value ends in a carriage return, which the
    // CR LF line end must not swallow when the file is written back.
    fs::create_directories(folder);
    // Path and Tail each end in a CR just before the CR LF line end.
    spit(path, "[Tolvane-Rechner\\Quarnel]\r\nPath=C:\\q.exe\r\r\nTail=x \r\r\n");
    FileSettingsStore store(path);
    // Only the final CR LF is taken as the line end; the CR before it stays in the value.
    ASSERT_EQ(store.read("Tolvane-Rechner", "Quarnel", "Path"), "C:\\q.exe\r");
    ASSERT_EQ(store.read("Tolvane-Rechner", "Quarnel", "Tail"), "x \r");
    // A write to another section forces the whole file to be rewritten, with LF line ends.
    store.write("Tolvane-Rechner", "Settings", "Language", "EN");
    FileSettingsStore after(path);
    EXPECT_EQ(after.read("Tolvane-Rechner", "Quarnel", "Path"), "C:\\q.exe\r");
    EXPECT_EQ(after.read("Tolvane-Rechner", "Quarnel", "Tail"), "x \r");
}

// A file larger than kMaxFileSize is read only up to the cap; the first write keeps it aside and
// writes a file within the cap.
TEST_F(FileSettingsStoreTest, OversizedFileIsReadUpToTheCapAndKeptAside) {
    fs::create_directories(folder);
    std::string big = "[Tolvane-Rechner\\Settings]\nLanguage=EN\n";
    const std::string filler = "; " + std::string(1000, '-') + "\n";
    while (big.size() <= FileSettingsStore::kMaxFileSize) big += filler;
    big += "Late=1\n";
    spit(path, big);

    FileSettingsStore store(path);
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Language"), "EN");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Late"), std::nullopt);
    // The oversized file gives one notice on write, and the new file must fit the cap and still
    // hold Language.
    store.write("Tolvane-Rechner", "Settings", "SendMail", "1");
    EXPECT_EQ(store.takeNotices().size(), 1u);
    EXPECT_LE(fs::file_size(path), FileSettingsStore::kMaxFileSize);
    EXPECT_EQ(FileSettingsStore(path).read("Tolvane-Rechner", "Settings", "Language"), "EN");
}

TEST_F(FileSettingsStoreTest, RewrittenOversizedFileStaysWithinTheCapAndReadsBackWhole) {
    // Comment lines fill the file up to the cap to the byte: a new section written at its end
    // must still be read back, and the second write must not take the file for damaged again.
    fs::create_directories(folder);
    const std::size_t cap = FileSettingsStore::kMaxFileSize;
    std::string big = "[Tolvane-Rechner\\Settings]\nLanguage=EN\n";
    const std::string filler = "; " + std::string(1000, '-') + "\n";
    while (big.size() + filler.size() <= cap) big += filler;
    const std::size_t rest = cap - big.size();
    // Pads to exactly cap bytes: for rest = 500 a comment line of ';', 498 dashes and '\n' adds
    // 500 bytes; for rest of 0 or 1, that many bare line feeds.
    big += rest >= 2 ? ";" + std::string(rest - 2, '-') + "\n" : std::string(rest, '\n');
    // One more filler puts the file 1003 bytes past the cap.
    big += filler;
    spit(path, big);

    FileSettingsStore store(path);
    store.write("Tolvane-Rechner", "Quarnel", "calc1", "zins.cls");
    store.write("Tolvane-Rechner", "Quarnel", "zins.cls", "Interest");
    // Only the first of the two writes may keep the file aside, so both together give exactly one
    // notice.
    EXPECT_EQ(store.takeNotices().size(), 1u);
    EXPECT_LE(fs::file_size(path), FileSettingsStore::kMaxFileSize);
    FileSettingsStore after(path);
    EXPECT_EQ(after.read("Tolvane-Rechner", "Settings", "Language"), "EN");
    EXPECT_EQ(after.read("Tolvane-Rechner", "Quarnel", "calc1"), "zins.cls");
    EXPECT_EQ(after.read("Tolvane-Rechner", "Quarnel", "zins.cls"), "Interest");

    // A value that cannot fit at all is refused; nothing changes.
    const std::string before = slurp(path);
    // A value of kMaxFileSize bytes can never fit, so the write throws Failure before the file is
    // touched and raises no notice.
    EXPECT_THROW(store.write("Tolvane-Rechner", "Settings", "Huge",
                             std::string(FileSettingsStore::kMaxFileSize, 'x')),
                 tolvane::Failure);
    EXPECT_EQ(slurp(path), before);
    EXPECT_TRUE(store.takeNotices().empty());
}

TEST_F(FileSettingsStoreTest, WriteInReadOnlyFolderFailsAndKeepsTheOldFile) {
    FileSettingsStore store(path);
    store.write("Tolvane-Rechner", "Settings", "Language", "EN");
    const std::string before = slurp(path);
    // Root ignores permissions: the writer runs as nobody, who owns the tree.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
        for (const auto& e : fs::recursive_directory_iterator(root))
            ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    }
    // Read and execute only: the store can still read the file and open the existing lock, but
    // cannot create any new entry in the folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

    int rc = runChild([&] {
        // The group is changed before the user, because a process that has already given up root
        // can no longer change its group.
        if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
        FileSettingsStore mine(path);
        if (mine.read("Tolvane-Rechner", "Settings", "Language") != "EN") return 3;
        try {
            mine.write("Tolvane-Rechner", "Settings", "Language", "SG");
        } catch (const Failure& f) {
            // The failure must carry PermissionDenied, the file's path and the system's wording;
            // return codes 2 to 5 tell the parent which step went wrong.
            bool clear = f.number() == err::PermissionDenied &&
                         f.description().find(path) != std::string::npos &&
                         f.description().find("Permission denied") != std::string::npos;
            if (!clear) std::fprintf(stderr, "%s\n", f.description().c_str());
            return clear ? 0 : 4;
        }
        return 5;
    });
    EXPECT_EQ(rc, 0);
    // The failed write leaves the old file and no temporary file.
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
}

TEST_F(FileSettingsStoreTest, WriteThatRunsOutOfSpaceFailsAndKeepsTheOldFile) {
    FileSettingsStore store(path);
    store.write("Tolvane-Rechner", "Settings", "Language", "EN");
    const std::string before = slurp(path);
    int rc = runChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The 10000-byte value cannot fit under a 4096-byte limit, while the existing small file
        // can still be read.
        rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        FileSettingsStore mine(path);
        try {
            mine.write("Tolvane-Rechner", "Settings", "Big", std::string(10000, 'b'));
        } catch (const Failure& f) {
            // The store must report the size failure as DiskFull and name the settings file.
            return f.number() == err::DiskFull && f.description().find(path) != std::string::npos
                       ? 0
                       : 3;
        }
        return 4;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
}

TEST_F(FileSettingsStoreTest, WriteWaitsForTheLockAndGivesUpAfterTheTimeout) {
    FileSettingsStore store(path);
    store.write("Tolvane-Rechner", "Settings", "Language", "EN");
    // Writes now wait at most 300 ms for the lock.
    store.setLockTimeout(std::chrono::milliseconds(300));

    // A separate open gives a separate lock owner, so flock here conflicts with the store's own
    // lock even inside this process.
    int held = ::open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto start = std::chrono::steady_clock::now();
    try {
        store.write("Tolvane-Rechner", "Settings", "Language", "SG");
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_NE(f.description().find("lock"), std::string::npos) << f.description();
    }
    // The write gave up only after waiting the full timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Language"), "EN");

    // Released while a writer waits: the write goes through.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(held);
    });
    store.write("Tolvane-Rechner", "Settings", "Language", "SG");
    release.join();
    EXPECT_EQ(FileSettingsStore(path).read("Tolvane-Rechner", "Settings", "Language"), "SG");
}

// update runs the callback on one section under a single lock, so reading the first free slot and
// taking it cannot interleave with another process doing the same.
TEST_F(FileSettingsStoreTest, UpdatesOfTwoProcessesNeverTakeOneSlot) {
    constexpr int kEach = 30;
    // Each process registers its names into the first free slot, as the registration does.
    auto registrar = [&](const std::string& prefix) {
        return [&, prefix] {
            FileSettingsStore mine(path);
            for (int i = 0; i < kEach; ++i)
                mine.update("Tolvane-Rechner", "Quarnel", [&](SettingsSection& q) {
                    int n = 1;
                    while (q.read("calc" + std::to_string(n)).value_or("NO") != "NO") ++n;
                    q.write("calc" + std::to_string(n), prefix + std::to_string(i));
                    // The reverse entry records which slot each name got, checked at 611.
                    q.write(prefix + std::to_string(i), "slot " + std::to_string(n));
                });
            return 0;
        };
    };
    pid_t a = startChild(registrar("a"));
    pid_t b = startChild(registrar("b"));
    EXPECT_EQ(waitChild(a), 0);
    EXPECT_EQ(waitChild(b), 0);

    FileSettingsStore store(path);
    std::set<std::string> names;
    // Slots 1 to 60 must all be filled, each by a different name whose reverse entry points back
    // to that slot, and slot 61 must be empty.
    for (int n = 1; n <= 2 * kEach; ++n) {
        auto name = store.read("Tolvane-Rechner", "Quarnel", "calc" + std::to_string(n));
        ASSERT_TRUE(name) << "calc" << n;
        EXPECT_TRUE(names.insert(*name).second) << *name << " twice";
        EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", *name), "slot " + std::to_string(n));
    }
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "calc" + std::to_string(2 * kEach + 1)),
              std::nullopt);

    // A change that fails part way writes nothing.
    const std::string before = slurp(path);
    // The callback throws after a write; the exception reaches the caller and the file keeps its
    // old bytes.
    EXPECT_THROW(store.update("Tolvane-Rechner", "Quarnel",
                              [](SettingsSection& q) {
                                  q.write("calc1", "changed");
                                  throw Failure(err::PathFileAccess);
                              }),
                 Failure);
    EXPECT_EQ(slurp(path), before);
}

TEST_F(FileSettingsStoreTest, LinesInAnotherEncodingAreKeptByteForByte) {
    fs::create_directories(folder);
    // Written by another program in Windows-1252.
    const std::string quarnel = "[Tolvane-Rechner\\Quarnel]\ncalc1=W\xE4rme.cls\n"
                                "w\xE4rme.cls=W\xE4rme und K\xE4lte\n; Kommentar f\xFCr \xE4\n";
    const std::string settings = "[Tolvane-Rechner\\Settings]\nLanguage=SG\n";
    spit(path, quarnel + settings);

    FileSettingsStore store(path);
    // The key differs from the stored one only in the case of its first ASCII letter and is found;
    // a key with a different non-ASCII byte at 637 is not.
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "W\xE4rme.cls"), "W\xE4rme und K\xE4lte");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "W\xE9rme.cls"), std::nullopt);
    store.write("Tolvane-Rechner", "Settings", "SendMail", "1");
    // The new key goes at the end of the Settings section, which is the file's end, and every
    // other byte stays as it was.
    EXPECT_EQ(slurp(path), quarnel + settings + "SendMail=1\n");
    EXPECT_TRUE(store.takeNotices().empty());
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
}

TEST_F(FileSettingsStoreTest, LinkedFileStaysALinkAndTheLockFileIsNeverFollowed) {
    fs::create_directories(folder);
    fs::create_directories(root + "/shared");
    const std::string real = root + "/shared/suite.ini";
    spit(real, "[Tolvane-Rechner\\Settings]\nLanguage=EN\n");
    // The link is relative, from the settings folder up two levels into shared.
    fs::create_symlink("../../shared/suite.ini", path);

    FileSettingsStore store(path);
    // The write goes through the link to the target; the link itself stays, and nothing besides
    // the target file appears in shared.
    store.write("Tolvane-Rechner", "Settings", "SendMail", "1");
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(slurp(real), "[Tolvane-Rechner\\Settings]\nLanguage=EN\nSendMail=1\n");
    EXPECT_EQ(filesIn(root + "/shared"), std::vector<std::string>{"suite.ini"});
    EXPECT_EQ(FileSettingsStore(path).read("Tolvane-Rechner", "Settings", "SendMail"), "1");

    // A lock file that is a link is not followed: nothing is made or changed where it points.
    fs::remove(path + ".lock");
    const std::string victim = root + "/victim";
    // The lock path now is a link to a file that does not exist.
    fs::create_symlink(victim, path + ".lock");
    try {
        store.write("Tolvane-Rechner", "Settings", "SendMail", "0");
        ADD_FAILURE() << "a lock file that is a link was followed";
    } catch (const Failure& f) {
        // The store refuses with a failure that names the link, creates nothing at its target and
        // leaves the stored value at 1.
        EXPECT_NE(f.description().find("is a symbolic link"), std::string::npos)
            << f.description();
    }
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_EQ(FileSettingsStore(path).read("Tolvane-Rechner", "Settings", "SendMail"), "1");
}

TEST_F(FileSettingsStoreTest, PipeInPlaceOfTheFileIsNamedForWhatItIs) {
    fs::create_directories(folder);
    // A FIFO in place of the settings file: the read must return absent instead of waiting for a
    // writer on the pipe.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    FileSettingsStore store(path);
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Language"), std::nullopt);
    try {
        store.write("Tolvane-Rechner", "Settings", "Language", "EN");
        ADD_FAILURE() << "a pipe was written";
    } catch (const Failure& f) {
        // The failure names the file kind and does not call it a directory.
        EXPECT_NE(f.description().find("a pipe, device or socket, not a file"), std::string::npos)
            << f.description();
        EXPECT_EQ(f.description().find("directory"), std::string::npos) << f.description();
    }
    struct stat st {};
    // lstat shows the pipe is still there and was not replaced by a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(FileSettingsStorePath, FollowsTheXdgConfigHome) {
    // The two variables are saved and restored so other tests in this process see the environment
    // they started with.
    auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            ::setenv(name, v->c_str(), 1);
        else
            ::unsetenv(name);
    };
    auto xdg = keep("XDG_CONFIG_HOME"), home = keep("HOME");

    ::setenv("HOME", "/home/jo", 1);
    ::setenv("XDG_CONFIG_HOME", "/srv/cfg/", 1);
    // A trailing slash in XDG_CONFIG_HOME does not double the separator.
    EXPECT_EQ(FileSettingsStore::defaultPath(), "/srv/cfg/tolvane/settings.ini");
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(FileSettingsStore::defaultPath(), "/home/jo/.config/tolvane/settings.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    // The default constructor uses the same path as defaultPath.
    EXPECT_EQ(FileSettingsStore().path(), "/home/jo/.config/tolvane/settings.ini");

    restore("XDG_CONFIG_HOME", xdg);
    restore("HOME", home);
}

}  // namespace
}  // namespace tolvane
