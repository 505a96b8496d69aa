#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/CurlHttpClient.h"
#include "platform/posix/DesktopShell.h"
#include "platform/posix/FileSettingsStore.h"
#include "platform/posix/PosixServices.h"
#include "platform/qt/QtWindowSystem.h"
#include "start/Context.h"
#include "start/modService.h"

namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!hasDisplay()) {
        std::fputs("No display found: the download manager needs a graphical desktop.\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);

    tolvane::PosixServices sys(argc, argv);
    tolvane::QtWindowSystem windows;
    tolvane::FileSettingsStore store;
    tolvane::CurlHttpClient http;
    tolvane::DesktopShellFactory shell;

    const char* server = std::getenv("TOLVANE_SERVER_URL");
    std::string vendorBase = server && *server ? server : TOLVANE_VENDOR_URL;
    while (!vendorBase.empty() && vendorBase.back() == '/') vendorBase.pop_back();

    tolvane::Context ctx(sys, windows, store, http, shell, vendorBase);
    windows.runGuarded([&] { tolvane::Main(ctx); });
    return windows.run();
}
