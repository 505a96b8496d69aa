// The signed release list through each ring's own HTTP client and cryptography against
// tools/vendor-server; the vendor's key is made by the test with the ring's cryptography.
// Files and windows are the fakes: what reaches the disk is the file services' own contract.
#include <gtest/gtest.h>

#include <algorithm>

#include "CryptoContract.h"
#include "HttpContract.h"
#include "fakes/Fakes.h"
#include "remote/ReleaseGate.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"

namespace tolvane::contract {
namespace {

class HttpContractSignedRelease : public ::testing::Test {
  protected:
    void SetUp() override {
        server = startServer();
        if (!server) GTEST_SKIP() << "no vendor-server for this ring";
        http = makeClient(http::Limits{});
        crypto = makeCrypto();
        signer = makeSigner();
        ctx = std::make_unique<Context>(sys, windows, store, *http, shell, server->base());
        ctx->strLanguage = "EN";
        ctx->signing.crypto = crypto.get();
        ctx->signing.publicKeyPem = publicKeyPem(*signer);
        files = {{"money/rechnerversion.txt", "2.1 1.3"},
                 {"money/deflist.txt", "sig-a.cls:A:A\r\n"},
                 {"money/sig-a.cls", "SIG-A-NEW"}};
        for (const auto& [name, bytes] : files) server->putFile(name.substr(6), bytes);
    }

    std::string listText(std::uint64_t serial) const {
        std::string text = "tolvane-release 1\nserial " + std::to_string(serial) + "\n";
        for (const auto& [name, bytes] : files) {
            auto h = crypto->sha256();
            h->update(bytes);
            text += "file " + std::to_string(bytes.size()) + " " + release::hex(h->finish()) +
                    " " + name + "\n";
        }
        return text;
    }

    void publish(std::uint64_t serial, const Signer& by) {
        const std::string text = listText(serial);
        server->putFile("release.txt", text);
        server->putFile("release.txt.sig", by.sign(text));
    }

    // The download of one file into a folder that holds its old version.
    std::string download(const std::string& name) {
        const std::string target = "C:\\tolvane\\" + name;
        sys.addFolder("C:\\tolvane");
        sys.addFile(target, "OLD");
        auto d = std::make_shared<clsDownload>(*ctx);
        d->URL = server->base() + "/money/" + name;
        d->FileName = target;
        d->frmShowDownload = std::make_shared<frmShowDownload>();
        d->CopyURLToFile();
        EXPECT_EQ(d->bolComplete, sys.content(target) != "OLD");
        return sys.content(target);
    }

    std::unique_ptr<Server> server;
    fake::FakeServices sys;
    fake::FakeWindowSystem windows;
    fake::FakeSettingsStore store;
    fake::FakeShellFactory shell;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<Crypto> crypto;
    std::unique_ptr<Signer> signer;
    std::unique_ptr<Context> ctx;
    std::map<std::string, std::string> files;
};

TEST_F(HttpContractSignedRelease, AVerifiedListLetsItsFilesInAndNoOthers) {
    files["money/sig-b.cls"] = "SIG-B-NEW";
    publish(3, *signer);
    server->putFile("sig-b.cls", "SIG-B-BAD");  // same size, other bytes
    server->putFile("sig-c.cls", "SIG-C");      // not in the list
    ASSERT_EQ(remote::checkRelease(*ctx), "");
    EXPECT_EQ(store.get("Settings", "ReleaseSerial"), "3");

    EXPECT_EQ(download("sig-a.cls"), "SIG-A-NEW");
    EXPECT_TRUE(windows.boxes.empty());
    EXPECT_EQ(download("sig-b.cls"), "OLD");
    ASSERT_EQ(windows.boxes.size(), 1u);
    EXPECT_NE(windows.boxes[0].prompt.find("sig-b.cls: the file's SHA-256 differs"),
              std::string::npos)
        << windows.boxes[0].prompt;
    EXPECT_EQ(download("sig-c.cls"), "OLD");
    ASSERT_EQ(windows.boxes.size(), 2u);
    EXPECT_NE(windows.boxes[1].prompt.find("sig-c.cls: the file is not in the vendor's signed"),
              std::string::npos)
        << windows.boxes[1].prompt;
    for (const auto& r : server->requests()) EXPECT_NE(r.at("path"), "/money/sig-c.cls");
}

TEST_F(HttpContractSignedRelease, AListThatCannotBeTrustedIsRefused) {
    struct Case {
        const char* what;
        std::function<void()> serve;
        const char* why;
    };
    auto other = makeSigner();
    const std::vector<Case> cases = {
        {"tampered list",
         [&] {
             publish(6, *signer);
             server->putFile("release.txt", listText(7));
         },
         "is not signed with the vendor's key"},
        {"wrong key", [&] { publish(6, *other); }, "is not signed with the vendor's key"},
        {"replayed older list", [&] { publish(4, *signer); }, "has serial 4, older than serial 5"},
        {"empty signature",
         [&] {
             publish(6, *signer);
             server->putFile("release.txt.sig", "");
         },
         "is malformed"},
        {"tampered version file",
         [&] {
             publish(6, *signer);
             server->putFile("rechnerversion.txt", "9.9 9.9");
         },
         "money/rechnerversion.txt: the file's SHA-256 differs"},
    };
    for (const auto& c : cases) {
        store.set("Settings", "ReleaseSerial", "5");
        c.serve();
        const std::string why = remote::checkRelease(*ctx);
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ(store.get("Settings", "ReleaseSerial"), "5") << c.what;
        EXPECT_FALSE(ctx->signing.list) << c.what;
        server->putFile("rechnerversion.txt", files["money/rechnerversion.txt"]);
    }
}

}  // namespace
}  // namespace tolvane::contract
