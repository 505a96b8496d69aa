#pragma once

// The system ring as the user meets it: the real libcurl client (short timeouts) against
// tools/vendor-server, the real POSIX services, settings file and desktop shortcuts, all in a
// throwaway tree; only the user is scripted (FakeWindowSystem).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VendorServerProcess.h"
#include "fakes/Fakes.h"
#include "fakes/Road.h"
#include "platform/posix/CurlHttpClient.h"
#include "platform/posix/DesktopShell.h"
#include "platform/posix/FileSettingsStore.h"
#include "platform/posix/PosixServices.h"
#include "start/Context.h"
#include "start/modService.h"
#include "ui/frmDownload.h"

namespace tolvane::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Every regular file below root, relative to it, with its content.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        if (it->is_regular_file() && !it->is_symlink())
            files[fs::relative(it->path(), root).string()] = slurp(it->path());
    return files;
}

// A libcurl that no system has.
inline constexpr char kAbsentCurl[] = "libtolvane-absent-curl.so.4";

class RealRing : public ::testing::Test {
protected:
    // The vendor's content every test starts from.
    static constexpr char kDefList[] = "zins.cls:Interest:Zinsen\r\nbig.cls:Big:Gro\xDF";

    void SetUp() override {
        char tmpl[] = "/tmp/tolvane-ring-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (auto* d : {"home/Desktop", "data", "config/tolvane", "bin", "log"})
            fs::create_directories(root / d);
        // A child process may run as another user: the tree must be readable by it.
        for (auto& d : {root, root / "home", root / "home/Desktop", root / "data", root / "config",
                        root / "config/tolvane", root / "bin"})
            ::chmod(d.c_str(), 0755);
        ::chmod((root / "log").c_str(), 0777);

        // The file manager's stand-in records its arguments, one a line.
        spit(root / "bin/xdg-open",
             "#!/bin/sh\nexec 2>/dev/null\n"
             "printf '%s\\n' \"$@\" > \"$TOLVANE_TEST_LOG/xdg-open.$$\"\n"
             "mv \"$TOLVANE_TEST_LOG/xdg-open.$$\" \"$TOLVANE_TEST_LOG/xdg-open.args\"\n");
        ::chmod((root / "bin/xdg-open").c_str(), 0755);

        setEnv("HOME", root / "home");
        data = root / "data";
        setEnv("XDG_DATA_HOME", data);
        setEnv("XDG_CONFIG_HOME", root / "config");
        setEnv("TOLVANE_TEST_LOG", root / "log");
        setEnv("PATH", (root / "bin").string() + ":" + getenvOr("PATH", "/usr/bin:/bin"));
        for (auto* name : {"ALLUSERSPROFILE", "homedrive", "Homepath", "Userprofile",
                           "programfiles", "XDG_DESKTOP_DIR", "http_proxy", "https_proxy",
                           "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetEnv(name);

        server = std::make_unique<VendorServerProcess>();
        server->putFile("rechnerversion.txt", "2.1 1.3");
        server->putFile("deflist.txt", kDefList);
        server->putFile("zins.cls", "ZINS-NEW");
        server->putFile("big.cls", bigFile());
        server->putFile("Tolvane-Rechner.exe", "MAIN-NEW");
        server->putFile("quarnel.exe", "#!/bin/sh\nexit 0\n");
        server->putFile("software/TolvaneSudokuResolver.exe", "SUDOKU");
    }

    void TearDown() override {
        ctx.reset();
        http.reset();
        store.reset();
        sys.reset();
        server.reset();
        for (auto& [name, value] : savedEnv_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto it = fs::recursive_directory_iterator(root, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    static std::string bigFile() {
        std::string s(1 << 20, '\0');
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char>((i * 31 + i / 977) & 0xFF);
        return s;
    }

    static constexpr std::int64_t kBodyCap = 4 << 20;

    fs::path folder() const { return data / "tolvane"; }
    fs::path settingsPath() const { return root / "config/tolvane/settings.ini"; }
    fs::path desktop() const { return root / "home/Desktop"; }

    // The ring's stand-ins, made fresh (in a child process, made there). library: the soname
    // of the libcurl the client loads; empty for the build's.
    void build(const std::string& caBundle = {}, const std::string& base = {},
               const std::string& library = {}) {
        sys = std::make_unique<PosixServices>(1, argv_);
        store = std::make_unique<FileSettingsStore>(settingsPath().string());
        // Short windows; a trickle of a few bytes a second still counts as a living line.
        http = std::make_unique<CurlHttpClient>(
            CurlHttpClient::Timeouts{std::chrono::milliseconds(1000), std::chrono::seconds(1), 64,
                                     kBodyCap},
            caBundle, library);
        ctx = std::make_unique<Context>(*sys, windows, *store, *http, shell,
                                        base.empty() ? server->base() : base);
    }

    // A settings file as another program of the suite left it.
    void storeSettings(const std::string& content) {
        spit(settingsPath(), content);
        ::chmod(settingsPath().c_str(), 0644);
    }
    void storeLanguage(const std::string& code) {
        storeSettings("[Tolvane-Rechner\\Settings]\nLanguage=" + code + "\n");
    }

    // Start, as Main runs it; the time it took.
    std::chrono::milliseconds start() {
        auto t0 = std::chrono::steady_clock::now();
        Main(*ctx);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - t0);
    }

    std::shared_ptr<frmDownload> selection() const {
        return std::dynamic_pointer_cast<frmDownload>(windows.find("frmDownload"));
    }

    std::vector<std::string> available() const {
        auto form = selection();
        return form ? form->lstAvailable.items() : std::vector<std::string>{};
    }

    void pickAndRun(const std::vector<std::string>& labels) { fake::pickAndRun(windows, labels); }

    const fake::MessageBoxCall* box(const std::string& title) const {
        return fake::box(windows, title);
    }
    std::string boxes() const { return fake::boxes(windows); }

    // Runs body in a child process (with the ring built there) and brings back the message
    // boxes the user saw. The child is killed when it overruns: that fails the test.
    std::vector<fake::MessageBoxCall> inChild(const std::function<void()>& body,
                                              std::chrono::seconds limit) {
        const fs::path report = root / "log/boxes";
        fs::remove(report);
        pid_t pid = ::fork();
        if (pid == 0) {
            int code = 0;
            std::string failure;
            try {
                body();
            } catch (const fake::ProgramEnded&) {
            } catch (const std::exception& e) {
                failure = e.what();
                code = 3;
            } catch (...) {
                code = 4;
            }
            std::string out;
            for (const auto& b : windows.boxes)
                out += b.title + '\x1f' + std::to_string(b.style) + '\x1f' + b.prompt + '\x1e';
            if (!failure.empty())
                out +=
                    "EXCEPTION\x1f"
                    "0\x1f" +
                    failure + '\x1e';
            spit(report, out);
            std::_Exit(code);
        }
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "the child ran longer than " << limit.count() << " s";
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (WIFSIGNALED(status))
            ADD_FAILURE() << "the child was killed by signal " << WTERMSIG(status);
        else
            EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(report);
        std::vector<fake::MessageBoxCall> boxes;
        std::string all = slurp(report);
        for (std::size_t pos = 0; pos < all.size();) {
            auto end = all.find('\x1e', pos);
            std::string rec = all.substr(pos, end - pos);
            pos = end == std::string::npos ? all.size() : end + 1;
            auto a = rec.find('\x1f'), b = rec.find('\x1f', a + 1);
            boxes.push_back(
                {rec.substr(b + 1), std::stoi(rec.substr(a + 1, b - a - 1)), rec.substr(0, a)});
        }
        return boxes;
    }

    void setEnv(const std::string& name, const fs::path& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path root;
    fs::path data;  // the program files folder (XDG_DATA_HOME)
    std::unique_ptr<VendorServerProcess> server;
    std::unique_ptr<PosixServices> sys;
    fake::FakeWindowSystem windows;
    std::unique_ptr<FileSettingsStore> store;
    std::unique_ptr<CurlHttpClient> http;
    DesktopShellFactory shell;
    std::unique_ptr<Context> ctx;

private:
    static std::string getenvOr(const char* name, const char* def) {
        const char* v = std::getenv(name);
        return v ? v : def;
    }
    void remember(const std::string& name) {
        if (savedEnv_.count(name)) return;
        const char* old = std::getenv(name.c_str());
        savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    void unsetEnv(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

    char arg0_[32] = "tolvane-download-manager";
    char* argv_[1] = {arg0_};
    std::map<std::string, std::optional<std::string>> savedEnv_;
};

}  // namespace tolvane::testing
