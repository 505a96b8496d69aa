// The shell headers build on windows.h.
// clang-format off
#include <windows.h>
#include <sddl.h>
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
        // It runs in the folder it is given, with or without the closing backslash.
        sys.startProgram(program, args, style, style == winstyle::Hidden ? folder + "\\" : folder);
        for (int i = 0; i < 600 && !exists(out); ++i) Sleep(50);
        std::string expected;
        for (const auto& a : kHardArguments) expected += a + '\0';
        EXPECT_EQ(readFile(out), expected) << "style " << style;
        EXPECT_EQ(readFile(out + ".cwd"), folder) << "style " << style;
    }
    // Quotes around the program's path, as callers may give it; no folder: ours.
    DeleteFileW(wide::from(out).c_str());
    sys.startProgram("\"" + program + "\"", {out, "x"}, winstyle::Hidden, {});
    for (int i = 0; i < 600 && !exists(out); ++i) Sleep(50);
    EXPECT_EQ(readFile(out), std::string("x") + '\0');
    wchar_t ours[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, ours);
    EXPECT_EQ(readFile(out + ".cwd"), wide::to(ours));
}

TEST(Win32Services, AProgramThatIsNotThereFails) {
    TempFolder temp;
    Win32Services sys;
    EXPECT_EQ(
        failureNumber([&] { sys.startProgram(temp / "quarnel.exe", {"SILENTINSTALL"}, 0, {}); }),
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

bool notElevated() { return false; }
bool elevated() { return true; }

std::string knownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::string found;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
        found = wide::to(path);
    CoTaskMemFree(path);
    return found;
}

TEST(Win32Services, ARunInstallsForItsUserUnlessStartedAsAdministrator) {
    Win32Services sys;
    // A token that is not elevated: the user's own program folder, made with its first folder.
    sys.setElevationTest(&notElevated);
    EXPECT_FALSE(sys.forAllUsers());
    std::string own = knownFolder(FOLDERID_UserProgramFiles);
    if (own.empty()) own = knownFolder(FOLDERID_LocalAppData) + "\\Programs";
    EXPECT_EQ(sys.environment("programfiles"), own);
    EXPECT_EQ(sys.environment("PROGRAMFILES"), own);
    RemoveDirectoryW(wide::from(own).c_str());  // only when nothing is in it yet
    const std::string made = own + "\\tolvane-made-" + std::to_string(GetCurrentProcessId());
    sys.makeFolder(made);
    EXPECT_EQ(attributes(made) & FILE_ATTRIBUTE_DIRECTORY, DWORD{FILE_ATTRIBUTE_DIRECTORY});
    RemoveDirectoryW(wide::from(made).c_str());
    // Elsewhere a missing parent is still a missing path.
    TempFolder temp;
    EXPECT_EQ(failureNumber([&] { sys.makeFolder(temp / "no\\tolvane"); }), err::PathNotFound);

    // Elevated: the machine's 32-bit program files folder, where the system has one.
    sys.setElevationTest(&elevated);
    EXPECT_TRUE(sys.forAllUsers());
    const std::string x86 = sys.environment("ProgramFiles(x86)");
    EXPECT_EQ(sys.environment("programfiles"), x86.empty() ? sys.environment("ProgramFiles") : x86);
    EXPECT_FALSE(sys.environment("programfiles").empty());

    // The token itself (Wine gives every process an elevated one).
    Win32Services real;
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
    CloseHandle(token);
    EXPECT_EQ(real.forAllUsers(), elevation.TokenIsElevated != 0);
}

// Security descriptors written in the system's own notation (SDDL).
void* fromSddl(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
        return nullptr;
    return sd;
}

constexpr wchar_t kInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

TEST(Win32Services, OthersMayChangeWhatTheirEntriesOrOwnershipLetThem) {
    const std::wstring ti = kInstaller;
    struct Case {
        std::wstring sddl;
        unsigned long rights;
        bool others;
    };
    const unsigned long write = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC;
    const unsigned long above = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;
    const std::vector<Case> cases{
        // Program Files as Windows makes it: users read and run.
        {L"O:" + ti + L"D:P(A;;FA;;;" + ti + L")(A;OICIIO;GA;;;" + ti +
             L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
             L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)",
         write, false},
        // A folder made by an administrator under C:\: authenticated users may change it.
        {L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;AU)(A;OICI;0x1200a9;;;BU)",
         write, true},
        // C:\ itself: users may make folders in it, which changes nothing above them.
        {L"O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)"
         L"(A;OICIIO;SDGXGWGR;;;AU)",
         above, false},
        {L"O:BAD:(A;;FA;;;BA)(A;;FR;;;WD)", write, false},  // everyone reads
        {L"O:BAD:(A;;FA;;;BA)(A;;FW;;;WD)", write, true},   // everyone writes
        {L"O:BAD:(A;;FA;;;BA)(A;;SD;;;IU)", write, true},   // interactive users delete
        {L"O:BAD:(A;;FA;;;BA)(A;;WD;;;BG)", write, true},   // guests change the entries
        {L"O:BAD:(A;;FA;;;BA)(A;;GA;;;S-1-5-21-1-2-3-1001)", write, true},  // one user
        {L"O:BAD:(D;;FA;;;BU)(A;;FA;;;BA)(A;;FW;;;BU)", write, true},  // a denial is not counted
        {L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;BA)", write, true},         // a user owns it
        {L"O:BAD:", write, false},                                     // an empty list lets nobody
        {L"O:BA", write, true},                                        // no list lets everybody
        {L"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;" + ti + L")", write, false},
    };
    for (const Case& c : cases) {
        void* sd = fromSddl(c.sddl.c_str());
        ASSERT_NE(sd, nullptr) << wide::to(c.sddl);
        EXPECT_EQ(Win32Services::grantsOthers(sd, c.rights), c.others) << wide::to(c.sddl);
        LocalFree(sd);
    }
}

// The descriptors the path walk reads, by path: what the test's machine says about them.
std::map<std::wstring, std::wstring>* g_descriptors = nullptr;
void* describedAs(const std::wstring& path) {
    const auto it = g_descriptors->find(path);
    return it == g_descriptors->end() ? nullptr : fromSddl(it->second.c_str());
}

TEST(Win32Services, OthersMayChangeAFileWhenTheyMayChangeAnyFolderOnItsWay) {
    TempFolder temp;
    const std::string folder = temp / "tolvane";
    CreateDirectoryW(wide::from(folder).c_str(), nullptr);
    writeFile(folder + "\\quarnel.exe", "module");
    const std::wstring adminsOnly = L"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)";
    const std::wstring usersAdd = L"O:BAD:(A;;FA;;;BA)(A;;0x1200af;;;BU)";  // add files
    const std::wstring usersRename = L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;BU)";
    // Every folder from the file to the drive's root, admins only unless a case says.
    std::map<std::wstring, std::wstring> descriptors;
    std::vector<std::wstring> chain;
    for (std::wstring p = wide::from(folder + "\\quarnel.exe");;) {
        chain.push_back(p);
        if (p.size() <= 3) break;
        const auto slash = p.find_last_of(L'\\');
        p = slash <= 2 ? p.substr(0, 3) : p.substr(0, slash);
    }
    for (const auto& p : chain) descriptors[p] = adminsOnly;
    g_descriptors = &descriptors;
    Win32Services sys;
    sys.setSecurityReader(&describedAs);

    const std::string file = folder + "\\quarnel.exe";
    EXPECT_FALSE(sys.othersMayChange(file));
    EXPECT_FALSE(sys.othersMayChange(folder + "\\"));
    // A file not there yet is judged by its folder.
    EXPECT_FALSE(sys.othersMayChange(folder + "\\Tolvane-Rechner.exe"));

    descriptors[chain[1]] = usersAdd;  // a library may be put beside the program
    EXPECT_TRUE(sys.othersMayChange(file));
    EXPECT_TRUE(sys.othersMayChange(folder + "\\Tolvane-Rechner.exe"));
    descriptors[chain[1]] = adminsOnly;
    descriptors[chain[2]] = usersAdd;  // a new folder beside ours changes nothing
    EXPECT_FALSE(sys.othersMayChange(file));
    descriptors[chain[2]] = usersRename;  // ours may be renamed and another put in its place
    EXPECT_TRUE(sys.othersMayChange(file));
    descriptors[chain[2]] = adminsOnly;
    descriptors[chain.back()] = L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;BA)";  // the root's owner
    EXPECT_TRUE(sys.othersMayChange(file));
    descriptors[chain.back()] = adminsOnly;
    descriptors.erase(chain[1]);  // what cannot be read is not trusted
    EXPECT_TRUE(sys.othersMayChange(file));
    descriptors[chain[1]] = adminsOnly;
    EXPECT_FALSE(sys.othersMayChange(file));

    // A share, a relative path: not this machine's to tell.
    for (const char* path : {"\\\\server\\share\\tolvane\\quarnel.exe", "tolvane\\quarnel.exe"})
        EXPECT_TRUE(sys.othersMayChange(path)) << path;

    // What the system itself says of our own temporary folder: under Wine every file is
    // its user's, so others may change it; on Windows a user's temporary folder is theirs too.
    Win32Services real;
    EXPECT_TRUE(real.othersMayChange(file));
}

TEST(Win32Services, TheDesktopTheLogicNamesIsTheShells) {
    Win32Services sys;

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
                  sys.startProgram("tolvane-planted.exe", {out, "x"}, winstyle::Hidden, {});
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
