#include <windows.h>

#include <string>

#include "platform/win32/CngCrypto.h"
#include "platform/win32/RegistrySettingsStore.h"
#include "platform/win32/Win32Services.h"
#include "platform/win32/Win32Shell.h"
#include "platform/win32/Win32WindowSystem.h"
#include "platform/win32/WinInetHttpClient.h"
#include "platform/win32/WinServerAddress.h"
#include "start/Context.h"
#include "start/ServerAddress.h"
#include "start/VendorKey.h"
#include "start/WindowSystem.h"
#include "start/modService.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Libraries loaded from here on (WinINet, the shell's, COM's, CNG's and the common
    // controls' at their first use among them) come from the system folder only, never from
    // beside the program or the current folder. Before this line nothing may call them.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The command line is the process's own (GetCommandLineW). A wrong keyword ends the
    // program silently before anything else is judged, the server address included.
    tolvane::Win32Services sys;
    if (!tolvane::KeywordAccepted(sys.commandLine())) return 0;
    tolvane::Win32WindowSystem windows;
    tolvane::WinInetHttpClient http;
    tolvane::Win32ShellFactory shell;
    tolvane::RegistrySettingsStore store;

    std::string address = sys.environment("TOLVANE_SERVER_URL");
    if (address.empty()) address = TOLVANE_VENDOR_URL;
    const tolvane::VendorBase vendor = tolvane::vendorBaseFrom(
        address, sys.environment(tolvane::kAllowPlainHttpVariable) == "1",
        tolvane::crackServerAddress);
    const std::string& problem = vendor.problem;
    const std::string& vendorBase = vendor.base;
    if (!problem.empty()) {
        windows.messageBox(
            "Der Download-Manager kann nicht starten. The download manager cannot "
            "start.\r\n\r\n" +
                problem,
            tolvane::mb::Critical, "Tolvane Download-Manager");
        return 1;
    }

    tolvane::Context ctx(sys, windows, store, http, shell, vendorBase);
    tolvane::CngCrypto crypto;
    ctx.signing.crypto = &crypto;
    ctx.signing.publicKeyPem = tolvane::vendorKeyPem();
    windows.runGuarded([&] { tolvane::Main(ctx); });
    return windows.run();
}
