// The shell headers build on windows.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Win32TestSupport.h"
#include "install/Shell.h"
#include "platform/win32/RegistrySettingsStore.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32Services.h"
#include "platform/win32/Win32Shell.h"
#include "start/StartLine.h"

using namespace tolvane;
using namespace tolvane::test;

namespace {

// What the stand-in for ShellExecuteExW was handed, and what it answers.
struct Call {
    std::wstring verb, file, parameters;
    unsigned long mask = 0;
    int show = 0;
    DWORD error = 0;         // the answer: a failure with this code, or
    std::wstring startLine;  // a program started with this command line
};
Call* g_call = nullptr;

int __stdcall standIn(SHELLEXECUTEINFOW* info) {
    g_call->verb = info->lpVerb ? info->lpVerb : L"";
    g_call->file = info->lpFile ? info->lpFile : L"";
    g_call->parameters = info->lpParameters ? info->lpParameters : L"";
    g_call->mask = info->fMask;
    g_call->show = info->nShow;
    if (g_call->error) {
        SetLastError(g_call->error);
        return FALSE;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = g_call->startLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return FALSE;
    CloseHandle(process.hThread);
    info->hProcess = (info->fMask & SEE_MASK_NOCLOSEPROCESS) ? process.hProcess : nullptr;
    if (!info->hProcess) CloseHandle(process.hProcess);
    return TRUE;
}

std::wstring ownPath() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return std::wstring(path, n);
}

// What CommandLineToArgvW makes of the parameters behind a program's quoted path.
std::vector<std::string> argv(const std::wstring& parameters) {
    int n = 0;
    wchar_t** args = CommandLineToArgvW((L"\"C:\\p q\\prog.exe\" " + parameters).c_str(), &n);
    std::vector<std::string> out;
    for (int i = 1; i < n; ++i) out.push_back(wide::to(args[i]));
    LocalFree(args);
    return out;
}

TEST(Elevation, TheShellIsAskedToRunThisProgramWithRights) {
    Win32Services sys;
    Call call;
    g_call = &call;
    sys.setShellExecute(&standIn, [] { return false; });
    const std::string sid = sys.userSid();
    ASSERT_TRUE(isStringSid(sid)) << sid;

    // Folders a desktop may be, the hard ones for the parser first.
    for (const std::string desktop :
         {"C:\\Users\\anna maria\\Desktop", "C:\\Users\\anna maria\\Desktop\\",
          "\\\\server\\home share\\Ä ö\\Desktop", "C:\\Users\\x\\Desk top\\\\"}) {
        StartLine line;
        line.sid = sid;
        line.desktop = desktop;
        line.language = "SG";
        line.picks = {"Tolvane Sudoku Resolver", "zins.cls"};
        const std::vector<std::string> args = elevatedArguments(line);
        call.error = ERROR_CANCELLED;
        EXPECT_EQ(sys.restartElevated(args).outcome, Elevation::Declined);
        EXPECT_EQ(call.verb, L"runas");
        EXPECT_EQ(call.file, ownPath());
        EXPECT_TRUE(call.mask & SEE_MASK_NOCLOSEPROCESS);
        EXPECT_EQ(call.show, SW_SHOWNORMAL);
        // The elevated copy's own parser and the system's give back every argument.
        EXPECT_EQ(argv(call.parameters), args) << wide::to(call.parameters);
        const auto back = parseStartLine(
            wide::to(Win32Services::argumentsOf(L"\"" + ownPath() + L"\" " + call.parameters)));
        if (desktop.find("\\\\", 2) != std::string::npos) {
            EXPECT_FALSE(back) << "an empty part of a folder is refused: " << desktop;
            continue;
        }
        ASSERT_TRUE(back) << wide::to(call.parameters);
        EXPECT_EQ(back->desktop, desktop);
        EXPECT_EQ(back->picks, line.picks);
    }

    // Refused for another reason than the user's no: a failure.
    call.error = ERROR_FILE_NOT_FOUND;
    EXPECT_EQ(sys.restartElevated({"RECHNER"}).outcome, Elevation::Failed);
    // A copy that has the rights already is not started again: they did not help.
    call.verb.clear();
    sys.setShellExecute(&standIn, [] { return true; });
    EXPECT_EQ(sys.restartElevated({"RECHNER"}).outcome, Elevation::Failed);
    EXPECT_TRUE(call.verb.empty());
    g_call = nullptr;
}

TEST(Elevation, TheFirstCopyWaitsForTheElevatedOneAndEndsWithItsCode) {
    Win32Services sys;
    Call call;
    // argv-echo without arguments ends with 2, after a while's work of starting.
    call.startLine = L"\"" + wide::from(programFolder()) + L"argv-echo.exe\"";
    g_call = &call;
    sys.setShellExecute(&standIn, [] { return false; });
    // Our window leaves the user's sight while the elevated copy has it.
    HWND window = CreateWindowExW(0, L"STATIC", L"first copy", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    const ElevatedRun run = sys.restartElevated({"RECHNER"});
    g_call = nullptr;
    EXPECT_FALSE(IsWindowVisible(window));
    DestroyWindow(window);
    EXPECT_EQ(run.outcome, Elevation::Started);
    EXPECT_EQ(run.exitCode, 2);
}

TEST(Elevation, TheElevatedCopyUsesTheGivenDesktopAndTheUsersSettings) {
    TempFolder desktop;
    Win32Services sys;
    sys.setDesktop(desktop.path());
    Win32ShellFactory shells;
    shells.setDesktop(desktop.path());

    // The manuals: the desktop the logic names under the home folder is the given one.
    const std::string named =
        sys.environment("homedrive") + sys.environment("Homepath") + "\\Desktop\\";
    EXPECT_EQ(sys.displayPath(named + "Handbuch.pdf"), desktop / "Handbuch.pdf");
    const int n = sys.freeFile();
    sys.openBinary(named + "Handbuch.pdf", n);
    sys.writeBytes(n, "%PDF");
    sys.closeFile(n);
    EXPECT_EQ(readFile(desktop / "Handbuch.pdf"), "%PDF");
    // The shortcuts' own desktop, where the shared one cannot be written.
    auto shell = shells.CreateObject("WScript.Shell");
    EXPECT_EQ(shell->SpecialFolders("desktop"), desktop.path());
    Shortcut link;
    link.path = shell->SpecialFolders("desktop") + "\\Tolvane Rechner.lnk";
    link.TargetPath = desktop / "Tolvane-Rechner.exe";
    link.WorkingDirectory = desktop.path();
    shell->Save(link);
    EXPECT_TRUE(exists(desktop / "Tolvane Rechner.lnk"));

    // Settings written for the starting user are where that user's own copy reads them.
    RegistrySettingsStore forUser = RegistrySettingsStore::forUser(sys.userSid());
    RegistrySettingsStore own;
    forUser.write("Tolvane-Rechner", "Settings", "ElevationProbe", "SG");
    EXPECT_EQ(own.read("Tolvane-Rechner", "Settings", "ElevationProbe"), "SG");
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER,
                      L"Software\\VB and VBA Program Settings\\Tolvane-Rechner\\Settings", 0,
                      KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"ElevationProbe");
        RegCloseKey(key);
    }
}

}  // namespace
