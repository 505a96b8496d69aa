#include <gtest/gtest.h>

#include <string>

#include "Win32TestSupport.h"

using namespace tolvane::test;

// The built program asks for the rights of whoever starts it: an elevation prompt would run it
// as the administrator who typed the password, with that account's settings and desktop. It
// draws each window at the DPI of its monitor, with the common controls of version 6.
TEST(Manifest, TheProgramRunsWithTheRightsOfWhoStartsItAwareOfEachMonitorsDpi) {
    const std::wstring exe =
        tolvane::wide::from(programFolder() + "..\\tolvane-download-manager.exe");
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << GetLastError();
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr);
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    const std::string manifest(data, SizeofResource(module, resource));
    FreeLibrary(module);
    const auto level = manifest.find("requestedExecutionLevel");
    ASSERT_NE(level, std::string::npos);
    const std::string element = manifest.substr(level, manifest.find('>', level) - level);
    EXPECT_NE(element.find("level=\"asInvoker\""), std::string::npos) << element;
    EXPECT_NE(element.find("uiAccess=\"false\""), std::string::npos) << element;
    const auto awareness = manifest.find("<dpiAwareness");
    ASSERT_NE(awareness, std::string::npos);
    EXPECT_EQ(manifest.substr(manifest.find('>', awareness) + 1, 12), "PerMonitorV2");
    EXPECT_NE(manifest.find("true/pm</dpiAware>"), std::string::npos);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
}
