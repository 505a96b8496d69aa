#include <windows.h>

#include <string>

#include "platform/win32/RegistrySettingsStore.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32Services.h"
#include "platform/win32/Win32Shell.h"
#include "platform/win32/Win32WindowSystem.h"
#include "platform/win32/WinInetHttpClient.h"
#include "start/Context.h"
#include "start/Text.h"
#include "start/modService.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    tolvane::Win32Services sys;
    // One optional keyword; anything else ends the program before a window shows.
    const std::string keyword = sys.commandLine();
    if (!keyword.empty() && tolvane::text::upper(keyword) != "RECHNER") return 0;

    tolvane::Win32WindowSystem windows;
    tolvane::RegistrySettingsStore store;
    tolvane::WinInetHttpClient http;
    tolvane::Win32ShellFactory shell;

    std::string vendorBase = sys.environment("TOLVANE_SERVER_URL");
    if (vendorBase.empty()) vendorBase = TOLVANE_VENDOR_URL;
    while (!vendorBase.empty() && vendorBase.back() == '/') vendorBase.pop_back();

    tolvane::Context ctx(sys, windows, store, http, shell, vendorBase);
    windows.runGuarded([&] { tolvane::Main(ctx); });
    return windows.run();
}
