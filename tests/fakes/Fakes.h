#pragma once

// Test fakes of the seams: an in-memory platform, a scripted user, a settings map, an HTTP
// client that delivers chosen bodies in chosen pieces, and a recording shell object.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/Shell.h"
#include "remote/HttpClient.h"
#include "start/Context.h"
#include "start/Form.h"
#include "start/Services.h"
#include "start/SettingsStore.h"
#include "start/WindowSystem.h"

namespace tolvane::fake {

// Thrown by FakeWindowSystem::endProgram so a test sees where the program ended. Not a
// std::exception on purpose: nothing in the program may swallow it.
struct ProgramEnded {};

class FakeServices : public Services {
    // What copies of the program on one profile share.
    struct Disk {
        std::map<std::string, std::string> files, fileNames;
        std::set<std::string> folders;
        std::map<std::string, std::string> folderNames;  // lower-cased path -> as created
        std::map<std::string, const FakeServices*> heldParts;  // part -> the copy holding it
        int partsMade = 0;
    };
    std::shared_ptr<Disk> disk_;
    explicit FakeServices(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}

public:
    FakeServices() : disk_(std::make_shared<Disk>()) {}
    ~FakeServices() override;
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;
    // Another copy of the program on the same disk; its part files are its own.
    std::unique_ptr<FakeServices> anotherCopy() {
        return std::unique_ptr<FakeServices>(new FakeServices(disk_));
    }

    std::string commandLineText;
    ProgramFacts facts{3, 2, "tolvane-download-manager"};
    std::map<std::string, std::string> env;  // names as given; looked up without case

    // In-memory file system; paths in Windows form, compared without regard to case.
    std::map<std::string, std::string>& files = disk_->files;  // lower-cased path -> content
    std::map<std::string, std::string>& fileNames = disk_->fileNames;  // -> path as created
    std::set<std::string>& folders = disk_->folders;  // lower-cased paths, no trailing backslash

    struct Started {
        std::string program;
        std::vector<std::string> args;
        int windowStyle;
        std::string workingFolder;
    };
    std::vector<Started> started;
    // Called before each service operation by name ("copyFile", "startProgram", ...); a
    // test throws a Failure from it to make that operation fail.
    std::function<void(const std::string& op, const std::string& path)> failHook;

    void addFolder(const std::string& path);
    void addFile(const std::string& path, const std::string& content);
    bool exists(const std::string& path) const;
    std::string content(const std::string& path) const;

    // A run for the user alone unless a test says otherwise; paths (compared without case)
    // that accounts without administrator rights may change.
    bool allUsers = false;
    std::set<std::string> changeableByOthers;
    bool forAllUsers() override { return allUsers; }
    bool othersMayChange(const std::string& path) override;

    std::string commandLine() override { return commandLineText; }
    ProgramFacts programFacts() override { return facts; }
    std::string environment(const std::string& name) override;
    std::string firstMatch(const std::string& pattern, int attributes) override;
    std::vector<std::string> allMatches(const std::string& pattern, int attributes) override;
    void makeFolder(const std::string& path) override;
    void copyFile(const std::string& source, const std::string& target) override;
    void deleteFiles(const std::string& pattern) override;
    void moveFile(const std::string& source, const std::string& target) override;
    int freeFile() override;
    void openBinary(const std::string& path, int fileNumber) override;
    void writeBytes(int fileNumber, std::string_view bytes) override;
    void closeFile(int fileNumber) override;
    void flushFile(int fileNumber) override;
    // None: a keyed download is hashed as its bytes pass.
    std::unique_ptr<FileReader> readerOf(int) override { return nullptr; }
    std::string openPartFile(const std::string& target, int fileNumber) override;
    void removeStaleParts(const std::string& target) override;
    void removeStalePartsIn(const std::string& folder) override;
    void commitFile(const std::string& source, const std::string& target) override;
    void startProgram(const std::string& program, const std::vector<std::string>& args,
                      int windowStyle, const std::string& workingFolder) override;
    // The Windows form unchanged, unless a test asks for "/" to see where a path is shown.
    bool slashDisplay = false;
    std::string displayPath(const std::string& path) override;
    // The clock stands still unless a test moves it.
    std::int64_t ticks = 0;
    std::int64_t tickCount() override { return ticks; }
    // The computer's clock, unless a test sets it.
    std::optional<std::int64_t> utcNow;
    std::int64_t utcSeconds() override { return utcNow ? *utcNow : Services::utcSeconds(); }

    // The system's code page; unset, Windows-1252.
    std::function<std::string(std::string_view)> codePage;
    std::string fromCodePage(std::string_view bytes) override {
        return codePage ? codePage(bytes) : Services::fromCodePage(bytes);
    }
    std::function<std::string(std::string_view)> codePageBack;  // the way back, with codePage
    std::string toCodePage(std::string_view utf8) override {
        return codePageBack ? codePageBack(utf8) : Services::toCodePage(utf8);
    }
    // A code page that is not Windows-1252: byte 0xE4 is "д" (as in Windows-1251).
    void useCyrillicCodePage() {
        codePage = [](std::string_view bytes) {
            std::string out;
            for (char c : bytes) out += c == '\xE4' ? std::string("д") : std::string(1, c);
            return out;
        };
        codePageBack = [](std::string_view utf8) {
            std::string out(utf8);
            for (std::size_t at; (at = out.find("д")) != std::string::npos;)
                out.replace(at, std::string("д").size(), "\xE4");
            return out;
        };
    }

    std::map<int, std::string> openFiles;  // file number -> lower-cased path

private:
    void check(const std::string& op, const std::string& path);
    std::vector<std::string> matches(const std::string& pattern, int attributes);
    void removeUnheldParts(const std::string& folder, const std::string& prefix);
};

struct MessageBoxCall {
    std::string prompt;
    int style;
    std::string title;
};

// A scripted user.
class FakeWindowSystem : public WindowSystem {
public:
    // Runs when a modal show starts; it must hide or unload the form (like a user would).
    std::function<void(Form&)> onModal;
    // Runs at each yield, with the number of yields so far (1 for the first).
    std::function<void(int)> onYield;
    // Runs when a message box shows (after it was recorded).
    std::function<void(const MessageBoxCall&)> onMessageBox;
    std::deque<std::string> inputAnswers;  // what the user types into input boxes, in order
    std::vector<std::string> inputPrompts;

    std::vector<MessageBoxCall> boxes;
    std::vector<std::shared_ptr<Form>> loadedForms;
    std::vector<std::string> events;  // "show:frmWait", "modal:frmLanguage", "unload:...", "yield"
    int yields = 0;
    int beeps = 0;
    bool ended = false;

    void show(const std::shared_ptr<Form>& form, bool modal) override;
    void hide(Form& form) override;
    void unload(Form& form) override;
    void doEvents() override;
    void messageBox(const std::string& prompt, int style, const std::string& title) override;
    std::string inputBox(const std::string& prompt, const std::string& title) override;
    void beep() override { ++beeps; }
    [[noreturn]] void endProgram() override;

    std::shared_ptr<Form> find(const std::string& name) const;

    // What a user's actions do.
    static void click(Control& c);       // a button, label or list click
    static void tick(Control& checkBox);  // a click on a check box: toggles, runs its handler
    static void tickEntry(Control& checkList, int index);  // a click on an entry's check box

private:
    std::vector<std::shared_ptr<Form>> unloaded_;  // kept alive until the test ends
};

class FakeSettingsStore : public SettingsStore {
public:
    std::optional<std::string> read(const std::string& app, const std::string& section,
                                    const std::string& key) override;
    void write(const std::string& app, const std::string& section, const std::string& key,
               const std::string& value) override;
    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    void set(const std::string& section, const std::string& key, const std::string& value);
    void update(const std::string& app, const std::string& section,
                const std::function<void(SettingsSection&)>& change) override;

    int writes = 0;
    int updates = 0;
    std::map<std::string, std::string> values;  // "app\section\key" lower-cased -> value
};

struct FakeResponse {
    std::string body;                 // raw bytes
    std::vector<std::size_t> pieces;  // sizes of successive deliveries; empty: as asked
    bool failOpen = false;
    std::optional<std::size_t> failReadAfter;  // bytes after which reads fail
    bool announceLength = true;                // as Content-Length
    // Once this many bytes were delivered, the next read waits: it runs the wait hook this
    // many times before it delivers, and fails at once when the hook says to stop.
    std::optional<std::size_t> waitAt;
    int waitRounds = 3;
    // Bytes that have arrived at the client ahead of what was read (bytesArrived); none: the
    // client cannot tell.
    std::optional<std::size_t> ahead;
};

class FakeHttpClient : public HttpClient {
public:
    std::map<std::string, FakeResponse> responses;  // by full URL; others fail to open
    bool failSessions = false;
    std::function<void(const std::string& url)> onOpenUrl;  // may throw to simulate a fault

    struct OpenCall {
        HINTERNET session;
        std::string agent;
        std::string url;
        std::uint32_t flags;
    };
    std::vector<std::string> agents;  // per session opened
    std::vector<OpenCall> opens;
    std::vector<std::uint32_t> reads;  // bytes delivered per read
    std::vector<HINTERNET> closes;

    HINTERNET InternetOpenA(const std::string& agent, std::uint32_t accessType,
                            std::uint32_t flags) override;
    HINTERNET InternetOpenUrlA(HINTERNET session, const std::string& url,
                               std::uint32_t flags) override;
    bool InternetReadFile(HINTERNET handle, char* buffer, std::uint32_t wanted,
                          std::uint32_t& delivered) override;
    bool InternetCloseHandle(HINTERNET handle) override;
    std::int64_t contentLength(HINTERNET handle) override;
    std::int64_t bytesArrived(HINTERNET handle) override;
    void setWaitHook(std::function<bool()> hook) override { waitHook = std::move(hook); }

    std::function<bool()> waitHook;
    int waits = 0;  // runs of the wait hook

private:
    struct Open {
        const FakeResponse* response;
        std::size_t pos = 0;
        std::size_t piece = 0;
        bool waited = false;
        bool finished = false;
    };
    HINTERNET next_ = 100;
    std::map<HINTERNET, std::string> sessions_;
    std::map<HINTERNET, Open> urls_;
};

class FakeShellFactory : public ShellFactory {
public:
    std::string desktop = "C:\\Documents and Settings\\user1\\Desktop";
    std::string allUsersDesktop;  // the shell's own shared desktop; empty when it has none
    std::vector<Shortcut> saved;
    int created = 0;
    std::function<void(const Shortcut&)> onSave;  // may throw to make Save fail
    std::unique_ptr<ShellObject> CreateObject(const std::string& progId) override;
};

// Everything a test needs, fresh per test.
struct World {
    FakeServices sys;
    FakeWindowSystem windows;
    FakeSettingsStore store;
    FakeHttpClient http;
    FakeShellFactory shell;
    Context ctx{sys, windows, store, http, shell, "http://vendor.test"};
};

}  // namespace tolvane::fake
