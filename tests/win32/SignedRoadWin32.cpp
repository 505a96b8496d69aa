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

class SignedRoad : public ::testing::TestWithParam<std::optional<SignedFileCase>> {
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
        ctx.reset();
        SetEnvironmentVariableW(L"ProgramFiles(x86)",
                                savedProgramFiles ? savedProgramFiles->c_str() : nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, kRegistryRoot);
    }

    std::string folder() const { return temp / "tolvane"; }

    // The vendor's list of `files`, signed, and the files themselves on the server.
    void publish() {
        std::string text = "tolvane-release 1\nserial 1\n";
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

    // Whether this test asked for the path (the server's log holds the earlier tests' too).
    bool requested(const std::string& path) const {
        const auto log = server->requests();
        for (std::size_t i = requestsBefore; i < log.size(); ++i)
            if (log[i].at("path") == path) return true;
        return false;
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

// Without a row: the vendor's own file, which is installed and registered.
TEST_P(SignedRoad, OnlyTheVendorsBytesAreInstalledAndRegistered) {
    const auto& c = GetParam();
    if (c && !c->listed) files.erase("money/zins.cls");
    publish();
    if (c) server->putFile("zins.cls", c->served);

    Main(*ctx);
    fake::pickAndRun(windows, {"DEF: Interest"});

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
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide::from(folder() + "\\*").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    do {
        const std::string name = wide::to(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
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

}  // namespace
}  // namespace tolvane::contract
