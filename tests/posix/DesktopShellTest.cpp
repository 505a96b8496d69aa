/*
 * Tests the POSIX desktop shell, which turns shortcut requests given in backslash form into
 * freedesktop .desktop entries and finds the user's desktop folder. Each test works under a fresh
 * temporary root made by the fixture. It converts paths with windowsForm, calls Save or
 * SpecialFolders, then checks the written file, its mode and its folder listing. Some tests also
 * hand the file to external tools (desktop-file-validate, gio) through run, which captures their
 * output. ScopedEnv puts HOME and the XDG variables back when a scope ends; the folder-name test
 * restores XDG_DATA_HOME by hand at its end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/posix/DesktopShell.h"
#include "platform/posix/PosixServices.h"
#include "start/Failure.h"

// Passed to posix_spawnp so the child sees the current environment, including variables changed by
// ScopedEnv.
extern char** environ;

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

// Replaces every slash, so "/tmp/a/b" becomes "\tmp\a\b", the form shortcut paths take and
// SpecialFolders returns.
std::string windowsForm(std::string p) {
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// Reads the whole file as bytes; when the file cannot be opened, nothing is inserted and the
// result is an empty string, which the polling loop in the gio test relies on.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets an environment variable for the test's duration.
class ScopedEnv {
public:
    // Records the previous value before changing it so the destructor can restore it; a nullopt
    // value unsets the variable for the scope.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // A variable that was absent at construction is unset again rather than left set to an empty
    // string.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Keeps the caller's pointer, so the name must outlive the object; string literals are used
    // here.
    const char* name_;
    // Empty when the variable was not set at construction.
    std::optional<std::string> old_;
};

// Runs a program with arguments; returns its exit status and what it printed.
std::pair<int, std::string> run(const std::vector<std::string>& argv) {
    // One capture file per test process, named by pid and removed once it has been read.
    const fs::path out = fs::temp_directory_path() / ("tolvane-run-" + std::to_string(getpid()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // fd 1 must be opened before the dup2 below copies it to fd 2, so the child's stdout and
    // stderr both land in the capture file.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    // argv must outlive the spawn call, because these pointers refer to its strings.
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for the program name, so tools such as desktop-file-validate need
    // no full path.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A nonzero rc means no child exists; -1 with a message makes the caller's status check fail
    // and print why.
    if (rc != 0) return {-1, "cannot start " + argv[0]};
    int status = 0;
    waitpid(pid, &status, 0);
    std::string text = readFile(out);
    fs::remove(out);
    // A child ended by a signal also reports -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Members initialize in declaration order, so factory exists before shell is made from it.
struct DesktopShellTest : ::testing::Test {
    fs::path root;
    DesktopShellFactory factory;
    std::unique_ptr<ShellObject> shell = factory.CreateObject("WScript.Shell");

    DesktopShellTest() {
        // mkdtemp fills in the XXXXXX in place, which is why it gets the writable buffer of t.
        std::string t = (fs::temp_directory_path() / "tolvane-shell-XXXXXX").string();
        root = mkdtemp(t.data());
    }
    ~DesktopShellTest() override { fs::remove_all(root); }

    // Sorted, so comparisons do not depend on directory order; any leftover temporary file would
    // show up as an extra name.
    std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Only "WScript.Shell" is made; other names throw Failure, and folder names other than the desktop
// give an empty string.
TEST_F(DesktopShellTest, OnlyTheScriptShellIsMade) {
    EXPECT_THROW(factory.CreateObject("Shell.Application"), Failure);
    EXPECT_EQ(shell->SpecialFolders("Programs"), "");
}

// With an empty config folder and no user-dirs.dirs, the desktop is HOME/Desktop; the folder name
// matches whatever its letter case.
TEST_F(DesktopShellTest, DesktopFolderFromTheUserDirsOrTheHomeFolder) {
    const fs::path home = root / "home";
    const fs::path config = root / "config";
    fs::create_directories(config);
    ScopedEnv h("HOME", home.string());
    ScopedEnv x("XDG_CONFIG_HOME", config.string());

    EXPECT_EQ(shell->SpecialFolders("desktop"), windowsForm((home / "Desktop").string()));

    struct Case {
        std::string line, expected;
    };
    // Covers $HOME expansion, leading blanks with an absolute path and a trailing slash dropped,
    // escaped quotes unescaped, a relative path ignored in favour of HOME/Desktop, and a commented
    // line ignored.
    for (const Case& c : std::vector<Case>{
             {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", (home / "Schreibtisch").string()},
             {"  XDG_DESKTOP_DIR=\"" + (root / "my desk").string() + "/\"",
              (root / "my desk").string()},
             {"XDG_DESKTOP_DIR=\"$HOME/say \\\"hi\\\"\"", (home / "say \"hi\"").string()},
             {"XDG_DESKTOP_DIR=\"relative\"", (home / "Desktop").string()},
             {"# XDG_DESKTOP_DIR=\"/commented\"", (home / "Desktop").string()},
         }) {
        // Rewritten on each pass with another XDG line first, so the desktop line must be picked
        // out among others.
        std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                                 << c.line << "\n";
        EXPECT_EQ(shell->SpecialFolders("Desktop"), windowsForm(c.expected)) << c.line;
        // The shell creates the resolved folder when it is missing.
        EXPECT_TRUE(fs::is_directory(c.expected)) << "made when missing: " << c.line;
    }

    // Without XDG_CONFIG_HOME the file lives in ~/.config.
    ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
    // With XDG_CONFIG_HOME unset, the file is looked up in HOME/.config; a non-ASCII name must
    // pass through unchanged.
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche\"\n";
    EXPECT_EQ(shell->SpecialFolders("desktop"), windowsForm((home / "Arbeitsfläche").string()));
}

TEST_F(DesktopShellTest, ShortcutBecomesAValidExecutableDesktopEntry) {
    const fs::path desktop = root / "Desktop";
    // The folder name holds $, ", ` and %, each of which has a meaning inside an Exec value.
    const fs::path install = root / "Program Files" / "tolvane $HOME \"q\" `id` 100%";
    fs::create_directories(desktop);
    fs::create_directories(install);
    Shortcut s;
    s.path = windowsForm((desktop / "Tolvane Rechner.lnk").string());
    s.TargetPath = windowsForm((install / "Tolvane-Rechner.exe").string());
    s.Description = "Tolvane Rechner";
    // The trailing backslash shows up as the trailing slash on the Path line below.
    s.WorkingDirectory = windowsForm(install.string()) + "\\";
    s.WindowStyle = 1;

    shell->Save(s);

    // The .lnk name becomes .desktop, and the one name listed shows no temporary file was left.
    EXPECT_EQ(entries(desktop), std::vector<std::string>{"Tolvane Rechner.desktop"});
    const fs::path file = desktop / "Tolvane Rechner.desktop";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the permission bits are compared; the entry must come out as mode 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Inside quotes " ` $ \ take a backslash, % doubles, then the value escapes backslashes.
    const std::string quotedDir = [&] {
        std::string q;
        for (char c : install.string()) {
            if (c == '"' || c == '`' || c == '$') q += "\\\\";
            if (c == '%') q += '%';
            q += c;
        }
        return q;
    }();
    // Comment comes from Description; Path is written unquoted and unescaped.
    EXPECT_EQ(readFile(file),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tolvane Rechner\n"
              "Comment=Tolvane Rechner\n"
              "Exec=\"" +
                  quotedDir +
                  "/Tolvane-Rechner.exe\"\n"
                  "Path=" +
                  install.string() +
                  "/\n"
                  "Terminal=false\n");

    // The validator must be on PATH; a zero status is not enough, the report must also contain no
    // "error".
    auto [status, report] = run({"desktop-file-validate", file.string()});
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report.find("error"), std::string::npos) << report;
}

// A target whose bytes begin with MZ is run through wine, while one beginning with the ELF header
// is run directly.
TEST_F(DesktopShellTest, AWindowsProgramStartsThroughWine) {
    const fs::path desktop = root / "Desktop";
    const fs::path install = root / "tolvane";
    fs::create_directories(desktop);
    fs::create_directories(install);
    std::ofstream(install / "Tolvane-Rechner.exe", std::ios::binary) << "MZ\x90\0windows program";
    // Split into two literals so the hex escape \x7f does not swallow the following E, which is
    // itself a hex digit.
    std::ofstream(install / "TolvaneSudokuResolver.exe", std::ios::binary) << "\x7f"
                                                                              "ELF...";
    // Both passes save to the same Link.lnk, so the second entry replaces the first before it is
    // read.
    for (auto [name, exec] : std::vector<std::pair<std::string, std::string>>{
             {"Tolvane-Rechner.exe",
              "Exec=wine \"" + (install / "Tolvane-Rechner.exe").string() + "\"\n"},
             {"TolvaneSudokuResolver.exe",
              "Exec=\"" + (install / "TolvaneSudokuResolver.exe").string() + "\"\n"}}) {
        Shortcut s;
        s.path = windowsForm((desktop / "Link.lnk").string());
        s.TargetPath = windowsForm((install / name).string());
        s.WorkingDirectory = windowsForm(install.string()) + "\\";
        shell->Save(s);
        const std::string entry = readFile(desktop / "Link.desktop");
        EXPECT_NE(entry.find(exec), std::string::npos) << entry;
        auto [status, report] = run({"desktop-file-validate", (desktop / "Link.desktop").string()});
        EXPECT_EQ(status, 0) << report;
    }
}

// Saving twice to one path leaves a single entry holding the newer target.
TEST_F(DesktopShellTest, SavingReplacesAnOlderShortcut) {
    Shortcut s;
    s.path = windowsForm((root / "Tolvane Sudoku Resolver.lnk").string());
    s.Description = "Tolvane Sudoku Resolver";
    s.TargetPath = windowsForm((root / "old" / "TolvaneSudokuResolver.exe").string());
    shell->Save(s);
    s.TargetPath = windowsForm((root / "new" / "TolvaneSudokuResolver.exe").string());
    shell->Save(s);
    EXPECT_EQ(entries(root), std::vector<std::string>{"Tolvane Sudoku Resolver.desktop"});
    EXPECT_NE(readFile(root / "Tolvane Sudoku Resolver.desktop").find("/new/"), std::string::npos);
}

// A missing folder gives Failure number 76 with the system's text for ENOENT.
TEST_F(DesktopShellTest, FailuresCarryTheSystemsDescriptionAndLeaveNoTemporaryFile) {
    Shortcut s;
    s.Description = "Tolvane Rechner";
    s.TargetPath = "\\opt\\x.exe";

    s.path = windowsForm((root / "missing" / "Tolvane Rechner.lnk").string());
    try {
        shell->Save(s);
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const Failure& f) {
        EXPECT_EQ(f.number(), 76);
        EXPECT_EQ(f.description(), "No such file or directory");
    }

    // A folder where the file should go: the rename fails after the temporary was written.
    fs::create_directory(root / "Tolvane Rechner.desktop");
    s.path = windowsForm((root / "Tolvane Rechner.lnk").string());
    EXPECT_THROW(shell->Save(s), Failure);
    EXPECT_EQ(entries(root), std::vector<std::string>{"Tolvane Rechner.desktop"});
    EXPECT_TRUE(fs::is_directory(root / "Tolvane Rechner.desktop"));
}

}  // namespace

namespace {

TEST_F(DesktopShellTest, ADesktopStartsTheTargetFromTheEntry) {
    // The desktop's own launcher (scripts/deps installs it): without it the test fails.
    ASSERT_EQ(run({"sh", "-c", "command -v gio"}).first, 0) << "gio (libglib2.0-bin) is missing";
    const fs::path install = root / "Program Files" / "tolvane $HOME \"q\" `id`";
    const fs::path ran = root / "ran.txt";
    fs::create_directories(install);
    const fs::path program = install / "Tolvane-Rechner.exe";
    // The script records $0 and its working directory, which shows the Exec quoting survived the
    // launcher and that Path was applied.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$(pwd)\" > '" << ran.string()
                           << "'\n";
    // owner_all sets the execute bit the launcher needs.
    fs::permissions(program, fs::perms::owner_all);
    Shortcut s;
    s.path = windowsForm((root / "Tolvane Rechner.lnk").string());
    s.TargetPath = windowsForm(program.string());
    s.Description = "Tolvane Rechner";
    s.WorkingDirectory = windowsForm(install.string()) + "\\";
    shell->Save(s);

    auto [status, report] = run({"gio", "launch", (root / "Tolvane Rechner.desktop").string()});
    ASSERT_EQ(status, 0) << report;
    // The desktop starts it without waiting: give it a few seconds at most.
    for (int i = 0; i < 100 && std::ranges::count(readFile(ran), '\n') < 2; ++i) usleep(50000);
    // $0 equal to the program path shows $HOME, the quotes and the backticks were not expanded on
    // the way.
    EXPECT_EQ(readFile(ran), program.string() + "\n" + install.string() + "\n");
}

}  // namespace

namespace {

// Every folder name a shortcut may have to carry: those the entry format can express are
// escaped and the entry validates; the others are refused at the start, naming the folder.
TEST_F(DesktopShellTest, EveryFolderGivesAValidEntryOrIsRefusedAtTheStart) {
    // refusal is a substring expected in folderProblem's message.
    struct Case {
        std::string folder;
        const char* refusal;  // empty: the shortcut is written and valid
    };
    // Tab, newline, CR, blanks and characters special in entries must be escaped and accepted;
    // other control bytes (0x01, ESC, DEL, VT) and invalid UTF-8 (a Latin-1 0xE4, a lone 0xC3 lead
    // byte) are refused.
    const std::vector<Case> cases = {
        {"plain", ""},
        {"Arbeitsfläche Größe", ""},
        {" leading and trailing ", ""},
        {"tab\there", ""},
        {"line\nfeed", ""},
        {"carriage\rreturn", ""},
        {"semi;colon = equals # hash", ""},
        {"quotes \"q\" 'single' `id` $HOME 100%", ""},
        {"bell\x01", "control character"},
        {"escape\x1b[31m", "control character"},
        {"delete\x7f", "control character"},
        {"vertical\x0btab", "control character"},
        {"latin1 W\xe4rme", "not UTF-8"},
        {"cut \xc3", "not UTF-8"},
    };
    const char* oldData = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string saved = oldData ? oldData : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path data = root / "data" / c.folder;
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        // Checks the folder named by XDG_DATA_HOME; a refusal must also name that variable.
        const std::string problem = PosixServices::folderProblem();
        if (*c.refusal) {
            EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
            EXPECT_NE(problem.find("(XDG_DATA_HOME)"), std::string::npos) << problem;
            continue;
        }
        EXPECT_EQ(problem, "");
        // The install folder sits inside the odd-named folder, so the Exec and Path lines carry
        // the name.
        const fs::path install = data / "tolvane";
        fs::create_directories(install);
        Shortcut s;
        s.path = windowsForm((root / "Link.lnk").string());
        s.TargetPath = windowsForm((install / "Tolvane-Rechner.exe").string());
        s.Description = "Tolvane Rechner";
        s.WorkingDirectory = windowsForm(install.string()) + "\\";
        shell->Save(s);
        auto [status, report] = run({"desktop-file-validate", (root / "Link.desktop").string()});
        EXPECT_EQ(status, 0) << report;
        EXPECT_EQ(report.find("error"), std::string::npos) << report;
    }
    // Restored by hand because the variable was set directly rather than through ScopedEnv.
    if (oldData) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
