// The shell headers build on windows.h.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <gtest/gtest.h>

#include "Win32TestSupport.h"
#include "fakes/Fakes.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32Services.h"
#include "platform/win32/Win32Shell.h"
#include "start/Failure.h"
#include "start/clsRechner.h"

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Holds the fields that load reads back from a shortcut; when the shortcut cannot be opened, the
// strings stay empty and showCmd stays 0.
struct LinkContents {
    std::string target, arguments, description, workingDirectory;
    int showCmd = 0;
};

// Reads a shortcut back through the shell's own loader.
LinkContents load(const std::string& path) {
    LinkContents c;
    // COM is initialised and uninitialised around each read, so load can be called on its own from
    // any test.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    // The && chain stops at the first failing step, and only the interface pointers that were
    // actually obtained are released below.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(wide::from(path).c_str(), STGM_READ))) {
        // One buffer of 1024 wide characters serves all four getters; each result is converted
        // before the next call overwrites it, and a getter that fails leaves its field empty.
        wchar_t buf[1024];
        // SLGP_RAWPATH returns the path as stored, without expanding environment variables, so it
        // can be compared with TargetPath directly.
        if (SUCCEEDED(link->GetPath(buf, 1024, nullptr, SLGP_RAWPATH))) c.target = wide::to(buf);
        if (SUCCEEDED(link->GetArguments(buf, 1024))) c.arguments = wide::to(buf);
        if (SUCCEEDED(link->GetDescription(buf, 1024))) c.description = wide::to(buf);
        if (SUCCEEDED(link->GetWorkingDirectory(buf, 1024))) c.workingDirectory = wide::to(buf);
        link->GetShowCmd(&c.showCmd);
    }
    if (file) file->Release();
    if (link) link->Release();
    CoUninitialize();
    return c;
}

TEST(Win32Shell, AShortcutReadsBackAsItWasSet) {
    TempFolder temp;
    // The space and the Ü in the folder name check that the UTF-8 paths survive the round trip
    // through the wide shell API.
    const std::string install = temp / "Programme mit Ü\\";
    CreateDirectoryW(wide::from(install).c_str(), nullptr);
    writeFile(install + "Tolvane-Rechner.exe", "MZ");

    Win32ShellFactory factory;
    auto shell = factory.CreateObject("WScript.Shell");
    Shortcut s;
    s.path = temp / "Tolvane Rechner.lnk";
    s.TargetPath = install + "Tolvane-Rechner.exe";
    s.Description = "Tolvane Rechner";
    s.WorkingDirectory = install;
    // Window style 1 is expected to read back as SW_SHOWNORMAL.
    s.WindowStyle = 1;
    shell->Save(s);

    const LinkContents c = load(s.path);
    EXPECT_EQ(c.target, s.TargetPath);
    // No Arguments were set, so the shortcut must carry none.
    EXPECT_EQ(c.arguments, "");
    EXPECT_EQ(c.description, "Tolvane Rechner");
    EXPECT_EQ(c.workingDirectory, install);
    EXPECT_EQ(c.showCmd, SW_SHOWNORMAL);

    // Saving into a folder chain that does not exist must raise Failure, and the factory must
    // refuse any name other than "WScript.Shell".
    s.path = temp / "no\\such\\x.lnk";
    EXPECT_THROW(shell->Save(s), Failure);
    EXPECT_THROW(factory.CreateObject("Shell.Application"), Failure);
}

TEST(Win32Shell, TheSpecialFoldersExist) {
    Win32ShellFactory factory;
    auto shell = factory.CreateObject("WScript.Shell");
    // Both spellings of the desktop are checked. Each folder must be non-empty, have no trailing
    // backslash and be an existing directory.
    for (const char* name : {"desktop", "Desktop", "AllUsersDesktop"}) {
        const std::string folder = shell->SpecialFolders(name);
        ASSERT_FALSE(folder.empty()) << name;
        EXPECT_NE(folder.back(), '\\') << name;
        EXPECT_TRUE(attributes(folder) & FILE_ATTRIBUTE_DIRECTORY) << folder;
    }
    // An unknown name yields an empty string rather than an exception.
    EXPECT_EQ(shell->SpecialFolders("Nothing"), "");
}

// These two functions are handed to setElevationTest, so each case fixes whether the run counts as
// elevated.
bool elevated() { return true; }
bool notElevated() { return false; }
// Every file as Windows makes one in Program Files: only administrators may change it.
void* adminsOnly(const std::wstring&) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    // sd stays null if the conversion fails, and whatever it holds is returned as the install
    // folder's security.
    ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)", SDDL_REVISION_1, &sd, nullptr);
    return sd;
}

// A run for all users puts the shortcut on the shared desktop: where ALLUSERSPROFILE no longer
// ends in All Users the derived folder is not there, and it goes to the shell's own desktop for
// all users instead; but only to a program that no account without administrator rights could
// change. A run for the user alone puts it on the user's own desktop.
TEST(Win32Shell, MakeLinkPutsTheShortcutWhereItsRunInstallsFor) {
    // Each case gives the elevation result, the security reader for the install folder, and
    // whether the shortcut is expected on the shared desktop.
    struct Case {
        const char* what;
        bool (*token)();
        void* (*security)(const std::wstring&);  // null: the system's own
        bool shared;
    };
    for (const Case& c : {Case{"for all users", &elevated, &adminsOnly, true},
                          Case{"for all users, a program others may change", &elevated, nullptr,
                               false},
                          Case{"for the user alone", &notElevated, &adminsOnly, false}}) {
        TempFolder install;
        writeFile(install / "TolvaneSudokuResolver.exe", "solver");
        Win32Services sys;
        sys.setElevationTest(c.token);
        if (c.security) sys.setSecurityReader(c.security);
        Win32ShellFactory shell;
        fake::FakeWindowSystem windows;
        fake::FakeSettingsStore store;
        fake::FakeHttpClient http;
        Context ctx(sys, windows, store, http, shell, "http://127.0.0.1");
        clsRechner rechner(ctx);

        auto object = shell.CreateObject("WScript.Shell");
        const std::string shared = object->SpecialFolders("AllUsersDesktop");
        const std::string own = object->SpecialFolders("desktop");
        // The two outcomes can only be told apart if the shared desktop and the user's desktop
        // differ.
        ASSERT_NE(shared, own);
        const std::string derived = rechner.GetFolder(own);
        // The folder GetFolder derives must be absent, so that an all-users run is forced to use
        // SpecialFolders("AllUsersDesktop").
        ASSERT_FALSE(attributes(derived) != INVALID_FILE_ATTRIBUTES) << derived << " exists here";

        const std::string name = "\\Tolvane Sudoku Resolver.lnk";
        // Leftovers from earlier runs are removed from both desktops, so that the existence checks
        // reflect only this run.
        for (const auto& folder : {shared, own}) DeleteFileW(wide::from(folder + name).c_str());
        rechner.MakeLink("Tolvane Sudoku Resolver", install.path() + "\\");
        // No message boxes means MakeLink took its success path.
        EXPECT_TRUE(windows.boxes.empty()) << c.what;
        const std::string link = (c.shared ? shared : own) + name;
        // The shortcut must not also appear on the other desktop.
        EXPECT_FALSE(exists((c.shared ? own : shared) + name)) << c.what;
        const LinkContents l = load(link);
        EXPECT_EQ(l.target, install / "TolvaneSudokuResolver.exe") << c.what;
        EXPECT_EQ(l.workingDirectory, install.path() + "\\") << c.what;
        EXPECT_EQ(l.description, "Tolvane Sudoku Resolver") << c.what;
        // The shortcut lives on a real desktop, not in a temp folder, so it is deleted by hand.
        DeleteFileW(wide::from(link).c_str());
    }
}

}  // namespace
