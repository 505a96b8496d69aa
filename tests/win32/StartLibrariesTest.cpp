// What the program's start loads before its first window. These run each in a process of their
// own (see tests/CMakeLists.txt): another test in the same process may have loaded anything.

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/win32/CngCrypto.h"
#include "platform/win32/RegistrySettingsStore.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32Services.h"
#include "platform/win32/Win32Shell.h"
#include "platform/win32/Win32WindowSystem.h"
#include "platform/win32/WinInetHttpClient.h"
#include "platform/win32/WinServerAddress.h"
#include "start/Context.h"
#include "start/frmLanguage.h"

using namespace tolvane;

namespace {

// The libraries that only later steps use. The system's input method loads ole32 itself once
// a window has the focus.
std::string loadedLater(bool withOle) {
    std::string loaded;
    for (const wchar_t* dll : {L"wininet.dll", L"shell32.dll", L"bcrypt.dll", L"ole32.dll"})
        if ((withOle || wcscmp(dll, L"ole32.dll") != 0) && GetModuleHandleW(dll))
            loaded += wide::to(dll) + " ";
    return loaded;
}

// The program's own objects, made in its order, up to its first window on screen.
TEST(FreshProcess, TheFirstWindowLoadsNoLibraryOfTheLaterSteps) {
    ASSERT_EQ(loadedLater(true), "");
    Win32Services sys;
    Win32WindowSystem windows;
    RegistrySettingsStore store;
    WinInetHttpClient http;
    Win32ShellFactory shell;
    auto address = parseServerAddress("https://www.tolvane.com");
    ASSERT_TRUE(address);
    ASSERT_EQ(judgeServerAddress(*address, false), "");
    Context ctx(sys, windows, store, http, shell, serverBase(*address));
    CngCrypto crypto;
    ctx.signing.crypto = &crypto;
    auto language = std::make_shared<frmLanguage>(ctx);
    EXPECT_EQ(loadedLater(true), "");
    windows.show(language, false);
    EXPECT_TRUE(IsWindowVisible(windows.window(*language)));
    EXPECT_EQ(loadedLater(false), "");

    // An address of another form is read by WinINet, which comes from the system folder.
    EXPECT_TRUE(parseServerAddress("https://user@mirror.example"));
    wchar_t path[MAX_PATH] = L"";
    ASSERT_TRUE(GetModuleFileNameW(GetModuleHandleW(L"wininet.dll"), path, MAX_PATH));
    wchar_t system[MAX_PATH] = L"";
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(CompareStringOrdinal(path, static_cast<int>(wcslen(system)), system, -1, TRUE),
              CSTR_EQUAL)
        << wide::to(path);
    windows.unload(*language);
}

}  // namespace
