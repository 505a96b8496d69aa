// The signed release list on the Windows road as the user meets it: WinINet against
// tools/vendor-server, CNG, real files in a temporary folder that stands in for the program
// files folder, and the settings in the registry (the prefix's HKEY_CURRENT_USER, under a key
// of the test's own). Only the user and the started programs are scripted.
// (Its rows are named HttpContractRoad/..., so that they run where the server is.)
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>

#include "../contract/CryptoContract.h"
#include "../contract/HttpContract.h"
#include "../contract/SignedFileCases.h"
#include "../contract/SignedStartCases.h"
#include "Win32TestSupport.h"
#include "fakes/Fakes.h"
#include "fakes/Road.h"
#include "platform/win32/RegistrySettingsStore.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32Services.h"
#include "start/modService.h"

namespace tolvane::contract {
namespace {

const wchar_t kRegistryRoot[] = L"Software\\Tolvane Signed Road Test";
const char kOld[] = "ZINS-OLD, kept byte for byte";

// The real services, started without a keyword; programs they would start are noted instead.
// The run installs for all users, into the program files folder the test makes (and alone
// writes).
class RoadServices : public Win32Services {
  public:
    std::string commandLine() override { return ""; }
    void startProgram(const std::string& program, const std::vector<std::string>&, int,
                      const std::string&) override {
        started.push_back(program);
    }
    bool forAllUsers() override { return true; }
    bool othersMayChange(const std::string&) override { return false; }
    std::vector<std::string> started;
};

// The road of a keyed start and run; its rows are the files a server may send instead.
class SignedRoadBase : public ::testing::Test {
  protected:
    void SetUp() override {
        server = startServer();
        if (!server) GTEST_SKIP() << "no vendor-server for this ring";
        requestsBefore = server->requests().size();
        RegDeleteTreeW(HKEY_CURRENT_USER, kRegistryRoot);
        // The program files folder, as the services find it.
        const DWORD n = GetEnvironmentVariableW(L"ProgramFiles(x86)", nullptr, 0);
        if (n > 0) {
            std::wstring value(n, L'\0');
            value.resize(GetEnvironmentVariableW(L"ProgramFiles(x86)", value.data(), n));
            savedProgramFiles = value;
        }
        SetEnvironmentVariableW(L"ProgramFiles(x86)", wide::from(temp.path()).c_str());
        CreateDirectoryW(wide::from(folder()).c_str(), nullptr);
        test::writeFile(folder() + "\\zins.cls", kOld);
        store.write(kApp, "Settings", "Language", "EN");

        crypto = makeCrypto();
        signer = makeSigner();
        http = makeClient(http::Limits{});
        ctx = std::make_unique<Context>(sys, windows, store, *http, shell, server->base());
        ctx->signing.crypto = crypto.get();
        ctx->signing.publicKeyPem = publicKeyPem(*signer);
    }

    void TearDown() override {
        if (server) server->fault("/money/zins.cls", "");  // the server serves the whole run
        ctx.reset();
        SetEnvironmentVariableW(L"ProgramFiles(x86)",
                                savedProgramFiles ? savedProgramFiles->c_str() : nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, kRegistryRoot);
    }

    std::string folder() const { return temp / "tolvane"; }

    // The vendor's list of `files`, signed, and the files themselves on the server.
    void publish(std::int64_t serial = 1, const std::string& times = "") {
        std::string text = "tolvane-release 1\nserial " + std::to_string(serial) + "\n" + times;
        for (const auto& [name, bytes] : files) {
            auto h = crypto->sha256();
            h->update(bytes);
            text += "file " + std::to_string(bytes.size()) + " " + release::hex(h->finish()) +
                    " " + name + "\n";
            server->putFile(name.substr(name.find('/') + 1), bytes);
        }
        server->putFile("release.txt", text);
        server->putFile("release.txt.sig", signer->sign(text));
    }

    const fake::MessageBoxCall* box(const std::string& title) const {
        return fake::box(windows, title);
    }
    std::string boxes() const { return fake::boxes(windows); }

    // How often this test asked for the path (the server's log holds the earlier tests' too).
    long requests(const std::string& path) const {
        const auto log = server->requests();
        long n = 0;
        for (std::size_t i = requestsBefore; i < log.size(); ++i) n += log[i].at("path") == path;
        return n;
    }
    bool requested(const std::string& path) const { return requests(path) > 0; }

    // The names in the installation folder, hidden part files included.
    std::vector<std::pair<std::string, std::uint64_t>> folderFiles() const {
        std::vector<std::pair<std::string, std::uint64_t>> names;
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW(wide::from(folder() + "\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return names;
        do {
            const std::string name = wide::to(found.cFileName);
            if (name != "." && name != "..")
                names.emplace_back(name, (std::uint64_t{found.nFileSizeHigh} << 32) |
                                             found.nFileSizeLow);
        } while (FindNextFileW(h, &found));
        FindClose(h);
        return names;
    }

    std::unique_ptr<Server> server;
    std::size_t requestsBefore = 0;
    test::TempFolder temp;
    std::optional<std::wstring> savedProgramFiles;
    RoadServices sys;
    fake::FakeWindowSystem windows;
    RegistrySettingsStore store{kRegistryRoot};
    fake::FakeShellFactory shell;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<Crypto> crypto;
    std::unique_ptr<Signer> signer;
    std::unique_ptr<Context> ctx;
    std::map<std::string, std::string> files = {
        {"money/rechnerversion.txt", "2.1 1.3"},
        {"money/deflist.txt", "zins.cls:Interest:Zinsen\r\n"},
        {"money/zins.cls", kListedZins}};
};

class SignedRoad : public SignedRoadBase,
                   public ::testing::WithParamInterface<std::optional<SignedFileCase>> {};

// Without a row: the vendor's own file, which is installed and registered.
TEST_P(SignedRoad, OnlyTheVendorsBytesAreInstalledAndRegistered) {
    const auto& c = GetParam();
    if (c && !c->listed) files.erase("money/zins.cls");
    publish();
    if (c) server->putFile("zins.cls", c->served);
    if (c && c->rule) server->fault("/money/zins.cls", c->rule);

    Main(*ctx);
    // The download yields at every chunk: the part file as it grows.
    std::uint64_t largestPart = 0;
    windows.onYield = [&](int) {
        for (const auto& [name, size] : folderFiles())
            if (name.rfind(".zins.cls.part", 0) == 0) largestPart = std::max(largestPart, size);
    };
    fake::pickAndRun(windows, {"DEF: Interest"});
    EXPECT_LE(largestPart, static_cast<std::uint64_t>(kListedZinsSize));

    const auto* done = box("Tolvane Download-Manager");
    ASSERT_NE(done, nullptr) << boxes();
    EXPECT_EQ(sys.started.size(), 1u) << "the file manager on the folder";
    if (!c) {
        EXPECT_EQ(test::readFile(folder() + "\\zins.cls"), kListedZins) << boxes();
        EXPECT_EQ(box("Error in download"), nullptr) << boxes();
        EXPECT_EQ(store.read(kApp, "Quarnel", "zins.cls"), "Interest");
        EXPECT_EQ(store.read(kApp, "Settings", "ReleaseSerial"), "1");
        return;
    }
    EXPECT_EQ(test::readFile(folder() + "\\zins.cls"), kOld) << boxes();
    const auto* error = box("Error in download");
    ASSERT_NE(error, nullptr) << boxes();
    EXPECT_NE(error->prompt.find("zins.cls"), std::string::npos) << error->prompt;
    EXPECT_NE(error->prompt.find(c->why), std::string::npos) << error->prompt;
    EXPECT_NE(done->prompt.find("could not be downloaded and were not installed:\r\nzins.cls"),
              std::string::npos)
        << done->prompt;
    EXPECT_EQ(store.read(kApp, "Quarnel", "zins.cls"), std::nullopt) << "registered";
    EXPECT_EQ(store.read(kApp, "Quarnel", "calc1"), std::nullopt) << "registered";
    EXPECT_EQ(requested("/money/zins.cls"), c->listed);
    // Nothing else is left in the folder, no part file either (they are hidden).
    std::vector<std::string> names;
    for (const auto& file : folderFiles()) names.push_back(file.first);
    EXPECT_EQ(names, std::vector<std::string>{"zins.cls"});
}

std::vector<std::optional<SignedFileCase>> roadCases() {
    std::vector<std::optional<SignedFileCase>> all = {std::nullopt};
    for (const auto& c : signedFileCases()) all.push_back(c);
    return all;
}

INSTANTIATE_TEST_SUITE_P(HttpContractRoad, SignedRoad, ::testing::ValuesIn(roadCases()),
                         [](const auto& info) {
                             return info.param ? signedFileCaseName(*info.param)
                                               : std::string("the_vendors_file");
                         });

// (Named HttpContract..., so that they run where the server is.)
using HttpContractSignedRoad = SignedRoadBase;

// What the start says of each list, and the serial the registry keeps, read back by a second
// start as the next run reads it.
TEST_F(HttpContractSignedRoad, SerialsAndTimesAsTheRegistryKeepsThem) {
    for (const auto& c : signedStartCases()) {
        SCOPED_TRACE(c.what);
        RegDeleteTreeW(HKEY_CURRENT_USER, kRegistryRoot);
        store.write(kApp, "Settings", "Language", "EN");
        if (c.stored) store.write(kApp, "Settings", "ReleaseSerial", c.stored);
        publish(c.serial, listTimes(c));
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            if (auto open = windows.find("frmDownload")) windows.unload(*open);
            windows.boxes.clear();
            Main(*ctx);
            if (*c.why == '\0') {
                EXPECT_NE(windows.find("frmDownload"), nullptr) << boxes();
                EXPECT_TRUE(windows.boxes.empty()) << boxes();
            } else {
                EXPECT_EQ(windows.find("frmDownload"), nullptr);
                ASSERT_EQ(windows.boxes.size(), 1u) << boxes();
                EXPECT_NE(windows.boxes[0].prompt.find(c.why), std::string::npos) << boxes();
            }
            EXPECT_EQ(store.read(kApp, "Settings", "ReleaseSerial").value_or(""), c.after);
        }
        if (c.stored && std::string(c.why) == "ReleaseSerial")
            EXPECT_NE(windows.boxes.at(0).prompt.find(
                          "HKEY_CURRENT_USER\\Software\\Tolvane Signed Road Test\\Tolvane-Rechner"
                          "\\Settings, value ReleaseSerial"),
                      std::string::npos)
                << "names the setting where it is kept";
    }
}

// The checked bytes of the list, its signature, the version file and the definitions list are
// the bytes used: each is asked for once in a whole run.
TEST_F(HttpContractSignedRoad, EachCheckedTextIsFetchedOnceInAWholeRun) {
    publish(7);
    Main(*ctx);
    fake::pickAndRun(windows, {"DEF: Interest"});
    EXPECT_EQ(test::readFile(folder() + "\\zins.cls"), kListedZins) << boxes();
    for (const char* path : {"/money/release.txt", "/money/release.txt.sig",
                             "/money/rechnerversion.txt", "/money/deflist.txt", "/money/zins.cls"})
        EXPECT_EQ(requests(path), 1) << path;
}

// A definition whose name holds a letter of the system's code page: the list names it as the
// program asks for it, the server finds it under its UTF-8 name, and it is installed and
// registered.
TEST_F(HttpContractSignedRoad, ADefinitionWithAnUmlautInItsNameIsInstalled) {
    files["money/deflist.txt"] = "W\xE4rme.cld:Heat:W\xE4rme\r\nzins.cls:Interest:Zinsen\r\n";
    files["money/W%E4rme.cld"] = "WAERME-NEW";
    publish();
    server->putFile("W\xC3\xA4rme.cld", files["money/W%E4rme.cld"]);  // the vendor's disk: UTF-8
    Main(*ctx);
    fake::pickAndRun(windows, {"DEF: Heat"});

    EXPECT_EQ(box("Error in download"), nullptr) << boxes();
    EXPECT_EQ(test::readFile(folder() + "\\W\xC3\xA4rme.cld"), "WAERME-NEW") << boxes();
    EXPECT_EQ(store.read(kApp, "Quarnel", "w\xC3\xA4rme.cld").value_or(""), "Heat");
    EXPECT_EQ(requests("/money/W\xE4rme.cld"), 1);
}

}  // namespace
}  // namespace tolvane::contract
