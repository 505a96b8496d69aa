// The shell headers build on windows.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Win32TestSupport.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32Errors.h"
#include "platform/win32/Win32Services.h"
#include "start/Failure.h"

using namespace tolvane;
using namespace tolvane::test;

namespace {

template <typename F>
std::int32_t failureNumber(F f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.number();
    }
    return 0;
}

// What the standard parser makes of a command line, from the second word on.
std::vector<std::wstring> parsed(const std::wstring& line) {
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &n);
    std::vector<std::wstring> out(argv + 1, argv + n);
    LocalFree(argv);
    return out;
}

const std::vector<std::string> kHardArguments = {
    "plain",
    "with space",
    "",
    "quote\"inside",
    "\"quoted\"",
    "trailing\\",
    "C:\\Program Files\\tolvane\\",
    "back\\\\\"slashes",
    "a\\b\\c",
    "tab\there",
    "Größe ü",
};

TEST(Win32Services, ArgumentsSurviveTheStandardParser) {
    std::wstring line = L"prog.exe";
    for (const auto& a : kHardArguments) line += L" " + Win32Services::quoteArgument(wide::from(a));
    auto back = parsed(line);
    ASSERT_EQ(back.size(), kHardArguments.size()) << wide::to(line);
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(wide::to(back[i]), kHardArguments[i]);
}

TEST(Win32Services, AStartedProgramReceivesItsArgumentsExactly) {
    TempFolder temp;
    // The program itself lies in a folder whose name holds a space.
    const std::string folder = temp / "mit Leer zeichen";
    CreateDirectoryW(wide::from(folder).c_str(), nullptr);
    const std::string program = folder + "\\echo copy.exe";
    ASSERT_TRUE(CopyFileW(wide::from(programFolder() + "argv-echo.exe").c_str(),
                          wide::from(program).c_str(), FALSE));
    const std::string out = temp / "out with space.bin";
    std::vector<std::string> args = {out};
    args.insert(args.end(), kHardArguments.begin(), kHardArguments.end());

    Win32Services sys;
    for (int style : {winstyle::Hidden, winstyle::NormalFocus}) {
        DeleteFileW(wide::from(out).c_str());
        sys.startProgram(program, args, style);
        for (int i = 0; i < 600 && !exists(out); ++i) Sleep(50);
        std::string expected;
        for (const auto& a : kHardArguments) expected += a + '\0';
        EXPECT_EQ(readFile(out), expected) << "style " << style;
    }
    // Quotes around the program's path, as callers may give it.
    DeleteFileW(wide::from(out).c_str());
    sys.startProgram("\"" + program + "\"", {out, "x"}, winstyle::Hidden);
    for (int i = 0; i < 600 && !exists(out); ++i) Sleep(50);
    EXPECT_EQ(readFile(out), std::string("x") + '\0');
}

TEST(Win32Services, AProgramThatIsNotThereFails) {
    TempFolder temp;
    Win32Services sys;
    EXPECT_EQ(failureNumber([&] { sys.startProgram(temp / "quarnel.exe", {"SILENTINSTALL"}, 0); }),
              err::FileNotFound);
}

TEST(Win32Services, TheCommandLineLosesOnlyTheProgramsName) {
    struct Case {
        std::wstring line, arguments;
    };
    for (const Case& c : std::vector<Case>{
             {L"prog.exe", L""},
             {L"prog.exe   ", L""},
             {L"prog.exe RECHNER", L"RECHNER"},
             // Blanks at the end belong to the arguments: "RECHNER " is not the keyword.
             {L"\"C:\\Program Files\\t\\prog.exe\" rechner ", L"rechner "},
             {L"prog.exe RECHNER ", L"RECHNER "},
             {L"\"C:\\Program Files\\t\\prog.exe\"RECHNER", L"RECHNER"},
             {L"C:\\t\\prog.exe \t two words", L"two words"},
         })
        EXPECT_EQ(Win32Services::argumentsOf(c.line), c.arguments) << wide::to(c.line);
}

TEST(Win32Services, EnvironmentAndProgramFacts) {
    Win32Services sys;
    SetEnvironmentVariableW(L"TolvaneTestVariable", L"Wert ü");
    EXPECT_EQ(sys.environment("TOLVANETESTVARIABLE"), "Wert ü");
    EXPECT_EQ(sys.environment("tolvanetestvariable"), "Wert ü");
    SetEnvironmentVariableW(L"TolvaneTestVariable", nullptr);
    EXPECT_EQ(sys.environment("TolvaneTestVariable"), "");
    EXPECT_FALSE(sys.environment("ALLUSERSPROFILE").empty());
    const ProgramFacts facts = sys.programFacts();
    EXPECT_EQ(facts.exeName, "win32_tests");
    EXPECT_EQ(facts.major, 3);
    EXPECT_EQ(facts.minor, 2);
}

TEST(Win32Services, FoldersMatchesCopiesAndDeletes) {
    TempFolder temp;
    Win32Services sys;
    const std::string f = temp / "Zins.cls";
    writeFile(f, "zins");
    writeFile(temp / "b.cld", "b");
    sys.makeFolder(temp / "Unter");

    EXPECT_EQ(sys.firstMatch(temp / "*.CLS", attr::Normal), "Zins.cls");
    EXPECT_EQ(sys.firstMatch(temp / "z?ns.cls", attr::Normal), "Zins.cls");
    EXPECT_EQ(sys.firstMatch(temp / "unter", attr::Normal), "");
    EXPECT_EQ(sys.firstMatch(temp / "unter", attr::Directory), "Unter");
    EXPECT_EQ(sys.firstMatch(temp.path(), attr::Directory).empty(), false);
    EXPECT_EQ(sys.firstMatch(temp / "nothing\\*.*", attr::Directory), "");

    EXPECT_EQ(failureNumber([&] { sys.makeFolder(temp / "Unter"); }), err::PathFileAccess);
    EXPECT_EQ(failureNumber([&] { sys.makeFolder(temp / "no\\such"); }), err::PathNotFound);

    sys.copyFile(f, temp / "Unter\\copy.cls");
    EXPECT_EQ(readFile(temp / "Unter\\copy.cls"), "zins");
    writeFile(temp / "other", "longer content");
    sys.copyFile(temp / "other", temp / "Unter\\copy.cls");  // replaces
    EXPECT_EQ(readFile(temp / "Unter\\copy.cls"), "longer content");
    EXPECT_EQ(failureNumber([&] { sys.copyFile(temp / "missing", temp / "x"); }),
              err::FileNotFound);
    EXPECT_EQ(failureNumber([&] { sys.copyFile(f, temp / "no\\such\\x"); }), err::PathNotFound);

    sys.moveFile(temp / "other", f);  // replaces
    EXPECT_EQ(readFile(f), "longer content");
    EXPECT_FALSE(exists(temp / "other"));
    EXPECT_EQ(failureNumber([&] { sys.moveFile(temp / "other", f); }), err::FileNotFound);

    sys.deleteFiles(temp / "*.c*");
    EXPECT_FALSE(exists(f));
    EXPECT_FALSE(exists(temp / "b.cld"));
    EXPECT_TRUE(exists(temp / "Unter"));
    EXPECT_EQ(failureNumber([&] { sys.deleteFiles(temp / "*.cls"); }), err::FileNotFound);
}

TEST(Win32Services, BinaryFilesAppendByNumber) {
    TempFolder temp;
    Win32Services sys;
    const std::string path = temp / "data.bin";
    writeFile(path, "old|");
    const int n = sys.freeFile();
    sys.openBinary(path, n);
    EXPECT_NE(sys.freeFile(), n);
    EXPECT_EQ(failureNumber([&] { sys.openBinary(path, n); }), err::FileAlreadyOpen);
    std::string big(200000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    sys.writeBytes(n, std::string_view("\0\xfc\r\n", 4));
    sys.writeBytes(n, big);  // larger than the write buffer: goes straight through
    sys.writeBytes(n, "end");
    sys.closeFile(n);
    EXPECT_EQ(readFile(path), "old|" + std::string("\0\xfc\r\n", 4) + big + "end");
    EXPECT_EQ(failureNumber([&] { sys.writeBytes(n, "x"); }), err::BadFileNumber);
    EXPECT_EQ(failureNumber([&] { sys.openBinary(temp / "no\\such\\f", n); }), err::PathNotFound);
    EXPECT_EQ(failureNumber([&] { sys.openBinary(path, 0); }), err::BadFileNumber);
}

// Run by the ctest entry win32_write_limit with the file size limit at 1 MiB.
TEST(Win32Services, AWriteThatFailsLeavesTheFileAsItWas) {
    if (GetEnvironmentVariableW(L"TOLVANE_TEST_FILE_LIMIT", nullptr, 0) == 0)
        GTEST_SKIP() << "needs a file size limit of 1 MiB";
    TempFolder temp;
    Win32Services sys;
    const std::string path = temp / "download.bin";
    sys.openBinary(path, 1);
    sys.writeBytes(1, std::string(300000, 'a'));
    EXPECT_NE(failureNumber([&] { sys.writeBytes(1, std::string(900000, 'b')); }), 0);
    // The retry of a smaller piece adds exactly it.
    sys.writeBytes(1, std::string(100000, 'c'));
    sys.closeFile(1);
    EXPECT_EQ(readFile(path), std::string(300000, 'a') + std::string(100000, 'c'));
}

// Beside the ring guarantees (tests/contract): a part is hidden while it is written, and is held
// by a handle that shares no deletion from its making until its commit, its close included.
TEST(Win32Services, PartFilesAreHiddenAndHeldUntilCommitted) {
    TempFolder temp;
    Win32Services sys, other;
    const std::string target = temp / "Handbuch Größe.pdf";
    writeFile(target, "old version");
    const std::string part = sys.openPartFile(target, 1);
    EXPECT_TRUE(attributes(part) & FILE_ATTRIBUTE_HIDDEN);
    sys.writeBytes(1, "new version");
    sys.closeFile(1);

    // Closed and not yet committed: neither another copy's clean-up nor a plain delete takes it.
    other.removeStaleParts(target);
    EXPECT_FALSE(DeleteFileW(wide::from(part).c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(exists(part));
    // A plain search does not find it; the clean-up's does.
    EXPECT_EQ(sys.firstMatch(temp / "*", attr::Normal), "Handbuch Größe.pdf");

    sys.commitFile(part, target);
    EXPECT_EQ(readFile(target), "new version");
    EXPECT_FALSE(exists(part));
    EXPECT_FALSE(attributes(target) & FILE_ATTRIBUTE_HIDDEN);
    // The finished file is free for anyone.
    EXPECT_TRUE(DeleteFileW(wide::from(target).c_str()));
}

TEST(Win32Services, HiddenAndSystemFilesAreNotFoundByPlainSearches) {
    TempFolder temp;
    Win32Services sys;
    for (const char* name : {"a-hidden.cls", "b-system.cls", "c-plain.cls"})
        writeFile(temp / name, "x");
    SetFileAttributesW(wide::from(temp / "a-hidden.cls").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(wide::from(temp / "b-system.cls").c_str(), FILE_ATTRIBUTE_SYSTEM);
    EXPECT_EQ(sys.firstMatch(temp / "*.cls", attr::Normal), "c-plain.cls");
    EXPECT_EQ(sys.firstMatch(temp / "a-hidden.cls", attr::Normal), "");
    EXPECT_EQ(sys.firstMatch(temp / "b-system.cls", attr::Directory), "");
}

TEST(Win32Services, TheSuitesFoldersAreTheOnesItsUserSees) {
    Win32Services sys;
    // The 32-bit program files folder, where the system has one.
    const std::string x86 = sys.environment("ProgramFiles(x86)");
    if (!x86.empty()) {
        EXPECT_EQ(sys.environment("programfiles"), x86);
        EXPECT_EQ(sys.environment("PROGRAMFILES"), x86);
    }
    EXPECT_FALSE(sys.environment("programfiles").empty());

    // The desktop the logic names under the home folder is the shell's, also when the home
    // folder points elsewhere.
    wchar_t* known = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &known)));
    const std::string desktop = wide::to(known);
    CoTaskMemFree(known);
    TempFolder elsewhere;
    const std::string oldDrive = sys.environment("HOMEDRIVE"), oldPath = sys.environment("HOMEPATH");
    SetEnvironmentVariableW(L"HOMEDRIVE", wide::from(elsewhere.path().substr(0, 2)).c_str());
    SetEnvironmentVariableW(L"HOMEPATH", wide::from(elsewhere.path().substr(2)).c_str());
    const std::string named = elsewhere / "Desktop\\Handbuch.pdf";
    EXPECT_EQ(sys.displayPath(named), desktop + "\\Handbuch.pdf");
    EXPECT_EQ(sys.firstMatch(elsewhere / "Desktop\\", attr::Directory), ".");
    EXPECT_EQ(sys.displayPath(elsewhere / "Desktopia\\x"), elsewhere / "Desktopia\\x");
    SetEnvironmentVariableW(L"HOMEDRIVE", wide::from(oldDrive).c_str());
    SetEnvironmentVariableW(L"HOMEPATH", wide::from(oldPath).c_str());
}

TEST(Win32Services, AProgramNamedWithoutAFolderIsNeverTakenFromBesideUs) {
    TempFolder temp;
    const std::string planted = temp / "tolvane-planted.exe";
    ASSERT_TRUE(CopyFileW(wide::from(programFolder() + "argv-echo.exe").c_str(),
                          wide::from(planted).c_str(), FALSE));
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    SetCurrentDirectoryW(wide::from(temp.path()).c_str());
    Win32Services sys;
    const std::string out = temp / "started";
    EXPECT_EQ(failureNumber([&] {
                  sys.startProgram("tolvane-planted.exe", {out, "x"}, winstyle::Hidden);
              }),
              err::FileNotFound);
    SetCurrentDirectoryW(before);
    Sleep(200);
    EXPECT_FALSE(exists(out));
}

TEST(Win32Services, SystemTextsNameWhatFailedInsteadOfTheirInserts) {
    for (unsigned long code : {ERROR_BAD_EXE_FORMAT, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                               ERROR_DISK_FULL, ERROR_WRONG_DISK, ERROR_EXE_MACHINE_TYPE_MISMATCH}) {
        const std::string anonymous = win32::systemMessage(code);
        const std::string named = win32::systemMessage(code, "C:\\x\\quarnel.exe");
        for (const std::string& text : {anonymous, named})
            for (char digit = '1'; digit <= '9'; ++digit)
                EXPECT_EQ(text.find(std::string("%") + digit), std::string::npos) << code << ": " << text;
        // Where the system's text has a place for the name, the name is there.
        if (named != anonymous) {
            EXPECT_NE(named.find("\"C:\\x\\quarnel.exe\""), std::string::npos) << named;
        }
    }
}

TEST(Win32Services, PathsAndTicks) {
    Win32Services sys;
    EXPECT_EQ(sys.displayPath("C:\\Program Files\\tolvane\\"), "C:\\Program Files\\tolvane\\");
    // Milliseconds, in the system's steps of about 16.
    const auto a = sys.tickCount();
    Sleep(100);
    const auto b = sys.tickCount();
    EXPECT_GE(b - a, 50);
    EXPECT_GE(sys.tickCount(), b);
}

// The server's bytes read as this system's code page has them (Wine's is the one its locale
// gives; a fixed western table or the console's code page would read them otherwise).
TEST(Win32Services, ServerTextIsReadInTheSystemCodePage) {
    const std::map<UINT, std::string> kE4And80 = {
        {1250, "ä€"}, {1251, "дЂ"}, {1252, "ä€"}, {1253, "δ€"}, {1254, "ä€"}, {1257, "ä€"}};
    Win32Services sys;
    EXPECT_EQ(sys.fromCodePage(""), "");
    const auto expected = kE4And80.find(GetACP());
    if (expected == kE4And80.end()) GTEST_SKIP() << "code page " << GetACP();
    EXPECT_EQ(sys.fromCodePage("Gr\xE4\x80t"), "Gr" + expected->second + "t");
    // What is sent goes back the same way: every byte of these one-byte code pages survives,
    // a letter the code page lacks is '?', never a look-alike.
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::string back = sys.toCodePage(sys.fromCodePage(all));
    for (std::size_t i = 0; i < all.size(); ++i)
        if (sys.fromCodePage(all.substr(i, 1)) != "\xEF\xBF\xBD")  // bytes it leaves undefined
            EXPECT_EQ(back.substr(i, 1), all.substr(i, 1)) << "byte " << i + 1;
    EXPECT_EQ(sys.toCodePage("Gr" + expected->second + "t"), "Gr\xE4\x80t");
    EXPECT_EQ(sys.toCodePage("\xE6\xBC\xA2"), "?");  // a CJK letter
}

}  // namespace
