/*
 * Starts the POSIX desktop build. The keyword on the command line is checked first, then that a
 * display exists, and only then is the Qt application made. The platform services are wired into a
 * Context once the server address and folders pass their checks. Any problem is shown in one
 * critical message box with exit code 1. Otherwise Main runs under the window system's guard and
 * the event loop's result becomes the exit code. Writes to settings go through NoticingStore,
 * which shows the file store's pending notices after each write or update.
 */
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/CurlHttpClient.h"
#include "platform/posix/OpenSslCrypto.h"
#include "platform/posix/DesktopShell.h"
#include "platform/posix/FileSettingsStore.h"
#include "platform/posix/PosixServices.h"
#include "platform/posix/ServerAddressUrl.h"
#include "platform/qt/QtWindowSystem.h"
#include "start/Context.h"
#include "start/VendorKey.h"
#include "start/WindowSystem.h"
#include "start/modService.h"

namespace {

// Says so when the settings file had to be kept aside as damaged.
class NoticingStore : public tolvane::SettingsStore {
public:
    // Holds references only, so the file store and window system must outlive it; in main both are
    // locals declared before it.
    NoticingStore(tolvane::FileSettingsStore& store, tolvane::WindowSystem& windows)
        : store_(store), windows_(windows) {}
    std::optional<std::string> read(const std::string& app, const std::string& section,
                                    const std::string& key) override {
        return store_.read(app, section, key);
    }
    void write(const std::string& app, const std::string& section, const std::string& key,
               const std::string& value) override {
        store_.write(app, section, key, value);
        // Notices are shown only after changes; read and where pass straight through and show
        // nothing.
        tell();
    }
    void update(const std::string& app, const std::string& section,
                const std::function<void(tolvane::SettingsSection&)>& change) override {
        store_.update(app, section, change);
        tell();
    }
    std::string where(const std::string& app, const std::string& section,
                      const std::string& key) const override {
        return store_.where(app, section, key);
    }

private:
    void tell() {
        // Each notice becomes its own exclamation box with an empty title.
        for (const auto& notice : store_.takeNotices())
            windows_.messageBox(notice, tolvane::mb::Exclamation, "");
    }

    tolvane::FileSettingsStore& store_;
    tolvane::WindowSystem& windows_;
};

bool hasDisplay() {
    // Any one variable set to a non-empty value is enough; a variable set to "" counts as unset.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The keyword is judged on the command line as given: the toolkit takes its own options
    // out of argv, and a refused line ends silently, display or not.
    tolvane::PosixServices sys(argc, argv);
    if (!tolvane::KeywordAccepted(sys.commandLine())) return 0;
    if (!hasDisplay()) {
        std::fputs("No display found: the download manager needs a graphical desktop.\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);

    tolvane::QtWindowSystem windows;
    tolvane::FileSettingsStore file;
    NoticingStore store(file, windows);
    tolvane::CurlHttpClient http;
    tolvane::DesktopShellFactory shell;

    const char* server = std::getenv("TOLVANE_SERVER_URL");
    const char* plain = std::getenv(tolvane::kAllowPlainHttpVariable);
    // The environment's address wins only when non-empty. Plain HTTP is allowed only for exactly
    // "1", so "true" or "yes" leave it off.
    const tolvane::VendorBase vendor = tolvane::vendorBaseFrom(
        server && *server ? server : TOLVANE_VENDOR_URL, plain && std::string(plain) == "1");
    // The folder check runs only when the address has no problem, so only the first problem found
    // is shown.
    const std::string problem =
        vendor.problem.empty() ? tolvane::PosixServices::folderProblem() : vendor.problem;
    if (!problem.empty()) {
        windows.messageBox(
            "Der Download-Manager kann nicht starten. The download manager cannot "
            "start.\r\n\r\n" +
                problem,
            tolvane::mb::Critical, "Tolvane Download-Manager");
        return 1;
    }
    const std::string& vendorBase = vendor.base;

    tolvane::Context ctx(sys, windows, store, http, shell, vendorBase);
    tolvane::OpenSslCrypto crypto;
    // The crypto object is a local of main, and run() returns before main ends, so the pointer
    // stays valid for Main's whole life.
    ctx.signing.crypto = &crypto;
    ctx.signing.publicKeyPem = tolvane::vendorKeyPem();
    windows.runGuarded([&] { tolvane::Main(ctx); });
    return windows.run();
}
