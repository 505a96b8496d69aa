/*
 * Tests RegistrySettingsStore against the real key under HKEY_CURRENT_USER. The fixture deletes
 * the application's key before and after each test, so no test sees another's values. Reads and
 * writes go through the store, while reg.exe exports and adds values on its own. This checks where
 * values land and what other programs' values look like to the store. The tests cover exact round
 * trips, case-insensitive lookup, concurrent update calls that must not pick the same slot, and a
 * failing update that writes nothing and releases its hold.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "Win32TestSupport.h"
#include "platform/win32/RegistrySettingsStore.h"
#include "platform/win32/Wide.h"
#include "start/Failure.h"

using namespace tolvane;
using namespace tolvane::test;

namespace {

// The system's own registry tool, run as a separate process.
const std::wstring kRegExe = L"C:\\windows\\system32\\reg.exe";
// reg.exe's spelling of the same key the fixture deletes with RegDeleteTreeW.
const std::wstring kAppKey = L"HKCU\\Software\\VB and VBA Program Settings\\Tolvane-Rechner";

struct RegistryStoreTest : ::testing::Test {
    RegistrySettingsStore store;
    TempFolder temp;
    // Clears the key first, so values left by an earlier run or test cannot satisfy a read.
    RegistryStoreTest() {
        RegDeleteTreeW(HKEY_CURRENT_USER,
                       L"Software\\VB and VBA Program Settings\\Tolvane-Rechner");
    }
    ~RegistryStoreTest() override {
        RegDeleteTreeW(HKEY_CURRENT_USER,
                       L"Software\\VB and VBA Program Settings\\Tolvane-Rechner");
    }

    // The application's key as the system's own tool exports it (UTF-16, so every character
    // comes back as stored).
    std::wstring exported() {
        // /y lets reg.exe overwrite an earlier export without asking.
        const std::string file = temp / "export.reg";
        EXPECT_EQ(
            runAndWait(kRegExe + L" export \"" + kAppKey + L"\" \"" + wide::from(file) + L"\" /y"),
            0u);
        const std::string bytes = readFile(file);
        // reg.exe writes UTF-16, so every two bytes are one wchar_t. An odd trailing byte is
        // dropped.
        std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
        // Removes the byte-order mark so searches start at real text.
        if (!text.empty() && text.front() == 0xFEFF) text.erase(0, 1);
        return text;
    }

    void regAdd(const std::wstring& section, const std::wstring& name, const std::wstring& type,
                const std::wstring& data) {
        // /f makes reg.exe replace an existing value without a prompt. A non-zero exit code fails
        // the test here.
        ASSERT_EQ(runAndWait(kRegExe + L" add \"" + kAppKey + L"\\" + section + L"\" /v \"" + name +
                             L"\" /t " + type + L" /d \"" + data + L"\" /f"),
                  0u);
    }
};

TEST_F(RegistryStoreTest, ValuesLandWhereTheSuiteLooksAndComeBackExactly) {
    store.write("Tolvane-Rechner", "Settings", "Language", "SG");
    store.write("Tolvane-Rechner", "Settings", "MailAddress", "");
    store.write("Tolvane-Rechner", "Quarnel", "zins.cls", "Zinsrechnung für Größen");
    // Brackets, quotes, equals signs and backslashes are the characters a .reg export escapes or
    // treats specially.
    store.write("Tolvane-Rechner", "Quarnel", "calc1", "a=b [c] \"d\" \\e");

    const std::wstring reg = exported();
    EXPECT_NE(reg.find(L"[HKEY_CURRENT_USER\\Software\\VB and VBA Program "
                       L"Settings\\Tolvane-Rechner\\Settings]"),
              std::wstring::npos)
        << wide::to(reg);
    EXPECT_NE(reg.find(L"\"Language\"=\"SG\""), std::wstring::npos) << wide::to(reg);
    EXPECT_NE(reg.find(L"\"MailAddress\"=\"\""), std::wstring::npos) << wide::to(reg);
    EXPECT_NE(reg.find(L"\"zins.cls\"=\"Zinsrechnung f\u00fcr Gr\u00f6\u00dfen\""),
              std::wstring::npos)
        << wide::to(reg);

    // An empty value reads back as an empty string, not as absent.
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "MailAddress"),
              std::optional<std::string>(""));
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "zins.cls"), "Zinsrechnung für Größen");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "calc1"), "a=b [c] \"d\" \\e");
    // A missing name and a missing section both read as nullopt.
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "SendMail"), std::nullopt);
    EXPECT_EQ(store.read("Tolvane-Rechner", "Nothing", "Language"), std::nullopt);
}

TEST_F(RegistryStoreTest, WhatOtherProgramsWroteIsFoundWhateverTheCase) {
    // The section is written in lower case, so the store must match "Quarnel" to it.
    regAdd(L"quarnel", L"Path", L"REG_SZ", L"C:\\Programme\\Tolvane Rechner");
    regAdd(L"Settings", L"Version", L"REG_SZ", L"2.5");
    // A number value, which the store does not read as text.
    regAdd(L"Settings", L"Count", L"REG_DWORD", L"7");
    store.write("Tolvane-Rechner", "quarnel", "zins.cls", "Zins");

    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "Path"), "C:\\Programme\\Tolvane Rechner");
    EXPECT_EQ(store.read("tolvane-rechner", "QUARNEL", "PATH"), "C:\\Programme\\Tolvane Rechner");
    // A value name differing only in case still matches.
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "version"), "2.5");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "Zins.CLS"), "Zins");
    // Not a text: the caller's default applies.
    EXPECT_EQ(store.read("Tolvane-Rechner", "Settings", "Count"), std::nullopt);

    // A rewrite in other capitals replaces the value; the name keeps its first spelling.
    store.write("Tolvane-Rechner", "Quarnel", "ZINS.CLS", "neu");
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "zins.cls"), "neu");
    const std::wstring reg = exported();
    EXPECT_NE(reg.find(L"\"zins.cls\"=\"neu\""), std::wstring::npos) << wide::to(reg);
}

// Each taker finds the first free slot and fills it, with time between the look and the
// write for another to come between, were the hold not there.
TEST_F(RegistryStoreTest, UpdatesNeverTakeTheSameSlot) {
    // Eight takers must end up in calc1 to calc8, one each.
    constexpr int kTakers = 8;
    std::vector<std::thread> takers;
    for (int i = 0; i < kTakers; ++i) {
        takers.emplace_back([this, i] {
            RegistrySettingsStore own;
            // Each thread uses its own store, so any exclusion between them must come from
            // update's hold.
            own.update("Tolvane-Rechner", "Quarnel", [&](SettingsSection& s) {
                // In an empty section calc1 reads as "NO", so the first taker stops at slot 1. The
                // next finds calc1 filled and takes calc2.
                int slot = 1;
                while (s.read("calc" + std::to_string(slot)).value_or("NO") != "NO") ++slot;
                // Widens the gap between finding a free slot and filling it.
                Sleep(20);
                s.write("calc" + std::to_string(slot), "def" + std::to_string(i) + ".cls");
                // A change sees its own writes.
                EXPECT_EQ(s.read("CALC" + std::to_string(slot)),
                          "def" + std::to_string(i) + ".cls");
            });
        });
    }
    for (auto& t : takers) t.join();
    std::set<std::string> taken;
    for (int slot = 1; slot <= kTakers; ++slot) {
        auto v = store.read("Tolvane-Rechner", "Quarnel", "calc" + std::to_string(slot));
        ASSERT_TRUE(v) << "slot " << slot;
        taken.insert(*v);
    }
    // Eight different values in eight slots means no two takers wrote the same slot.
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(kTakers));
    // A ninth slot would mean some taker skipped one.
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "calc" + std::to_string(kTakers + 1)),
              std::nullopt);
}

TEST_F(RegistryStoreTest, AChangeThatFailsWritesNothing) {
    // The write to calc1 happens before the throw, so only update can keep it from landing.
    EXPECT_THROW(store.update("Tolvane-Rechner", "Quarnel",
                              [](SettingsSection& s) {
                                  s.write("calc1", "a.cls");
                                  throw Failure(err::PermissionDenied);
                              }),
                 Failure);
    // The earlier write was dropped along with the failed change.
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "calc1"), std::nullopt);
    // The hold was given back.
    store.update("Tolvane-Rechner", "Quarnel",
                 [](SettingsSection& s) { s.write("calc1", "b.cls"); });
    // A second update succeeds, so the failed one did not keep the hold.
    EXPECT_EQ(store.read("Tolvane-Rechner", "Quarnel", "calc1"), "b.cls");
}

}  // namespace
