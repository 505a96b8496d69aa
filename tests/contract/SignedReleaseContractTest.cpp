// The signed release list through each ring's own HTTP client and cryptography against
// tools/vendor-server; the vendor's key is made by the test with the ring's cryptography.
// Files and windows are the fakes: what reaches the disk is the file services' own contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "CryptoContract.h"
#include "HttpContract.h"
#include "SignedStartCases.h"
#include "fakes/Fakes.h"
#include "remote/ReleaseGate.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"

namespace tolvane::contract {
namespace {

// Uses the ring's real HTTP client and cryptography against tools/vendor-server. Disk, windows,
// settings store and shell are the fakes.
class HttpContractSignedRelease : public ::testing::Test {
  protected:
    void SetUp() override {
        server = startServer();
        // Without a server, every test of this fixture is skipped.
        if (!server) GTEST_SKIP() << "no vendor-server for this ring";
        http = makeClient(http::Limits{});
        crypto = makeCrypto();
        signer = makeSigner();
        ctx = std::make_unique<Context>(sys, windows, store, *http, shell, server->base());
        ctx->strLanguage = "EN";
        ctx->signing.crypto = crypto.get();
        // The key comes from the test's own signer, so lists signed with `signer` verify and lists
        // signed with any other signer fail.
        ctx->signing.publicKeyPem = publicKeyPem(*signer);
        files = {{"money/rechnerversion.txt", "2.1 1.3"},
                 {"money/deflist.txt", "sig-a.cls:A:A\r\n"},
                 {"money/sig-a.cls", "SIG-A-NEW"}};
        // Keys carry the "money/" prefix; substr(6) strips its six characters to get the name the
        // server stores. The server then serves the file under /money/.
        for (const auto& [name, bytes] : files) server->putFile(name.substr(6), bytes);
    }

    // The list of `files`; `times` are its lines between the serial and the files.
    std::string listText(std::int64_t serial, const std::string& times = "") const {
        // One line per file: "file", its size, its SHA-256 in hex and its name, in the map's key
        // order. For example, "SIG-A-NEW" gives "file 9 <hash> money/sig-a.cls".
        std::string text = "tolvane-release 1\nserial " + std::to_string(serial) + "\n" + times;
        for (const auto& [name, bytes] : files) {
            auto h = crypto->sha256();
            h->update(bytes);
            text += "file " + std::to_string(bytes.size()) + " " + release::hex(h->finish()) +
                    " " + name + "\n";
        }
        return text;
    }

    void publish(std::int64_t serial, const Signer& by, const std::string& times = "") {
        const std::string text = listText(serial, times);
        server->putFile("release.txt", text);
        server->putFile("release.txt.sig", by.sign(text));
    }

    // The download of one file into a folder that holds its old version.
    std::string download(const std::string& name) {
        // The fake disk already holds "OLD" at the target, so a refused download shows as
        // unchanged content.
        const std::string target = "C:\\tolvane\\" + name;
        sys.addFolder("C:\\tolvane");
        sys.addFile(target, "OLD");
        auto d = std::make_shared<clsDownload>(*ctx);
        d->URL = server->base() + "/money/" + name;
        d->FileName = target;
        d->frmShowDownload = std::make_shared<frmShowDownload>();
        d->CopyURLToFile();
        // bolComplete must be true exactly when the content changed.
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
    // The list names "SIG-B-NEW", and "SIG-B-BAD" has the same size, so only the SHA-256 check can
    // catch the swap.
    server->putFile("sig-b.cls", "SIG-B-BAD");  // same size, other bytes
    server->putFile("sig-c.cls", "SIG-C");      // not in the list
    // checkRelease returns "" on success and stores the serial it took.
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
    // The unlisted file is refused without a request: the server's log holds no request for it.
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
             // The signature covers the serial-6 text, but the list served is the serial-7 text.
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
        {"missing signature",
         [&] {
             publish(6, *signer);
             server->fault("/money/release.txt.sig", "status 404");
         },
         "money/release.txt has no signature"},
        {"signature larger than a signature can be",
         [&] {
             publish(6, *signer);
             // 5000 bytes is over the limit of 1024 bytes named in the expected message.
             server->putFile("release.txt.sig", std::string(5000, '\x30'));
         },
         "the signature money/release.txt.sig is larger than the limit of 1024 bytes"},
        {"list larger than a list can be, without a length",
         [&] {
             publish(6, *signer);
             // The list has more than 1 MiB of '#' added and is sent chunked, with no length
             // announced, so the limit has to be enforced while the list is read.
             server->putFile("release.txt", listText(6) + std::string(1 << 20, '#'));
             server->fault("/money/release.txt", "chunked");
         },
         "the release list money/release.txt is larger than the limit of 1 MiB"},
        {"tampered version file",
         [&] {
             publish(6, *signer);
             server->putFile("rechnerversion.txt", "9.9 9.9");
         },
         "money/rechnerversion.txt: the file's SHA-256 differs"},
        {"version file announced longer than listed",
         [&] {
             publish(6, *signer);
             // The version file "2.1 1.3" is 7 bytes; the server announces 99.
             server->fault("/money/rechnerversion.txt", "length 99");
         },
         "money/rechnerversion.txt: the server announces 99 bytes, the vendor's signed release "
         "list names 7"},
        {"definitions list running on past its entry",
         [&] {
             publish(6, *signer);
             // "sig-a.cls:A:A\r\n" is 15 bytes, the size the list names for the definitions list.
             server->fault("/money/deflist.txt", "endless-after");
         },
         "money/deflist.txt: the server sent more than the 15 bytes the vendor's signed release "
         "list names"},
    };
    for (const auto& c : cases) {
        // Each case starts from a stored serial of 5. A refused list must leave that serial and
        // keep no list.
        store.set("Settings", "ReleaseSerial", "5");
        c.serve();
        const std::string why = remote::checkRelease(*ctx);
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ(store.get("Settings", "ReleaseSerial"), "5") << c.what;
        EXPECT_FALSE(ctx->signing.list) << c.what;
        // Faults are cleared and the version file restored, so the next case starts from a clean
        // server.
        for (const char* path : {"/money/release.txt", "/money/release.txt.sig",
                                 "/money/rechnerversion.txt", "/money/deflist.txt"})
            server->fault(path, "");
        server->putFile("rechnerversion.txt", files["money/rechnerversion.txt"]);
    }
}

// A serial is taken when it is not below the highest seen, compared as a number; a clock a
// little behind the vendor's is no wrong clock.
TEST_F(HttpContractSignedRelease, AListAtOrAboveTheSerialSeenIsTaken) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        std::int64_t serial;
        std::string times;
        const char* after;  // the stored serial afterwards
    };
    const std::vector<Case> cases = {
        {"a longer serial after a shorter one", std::string("9"), 10, "", "10"},
        {"a stored serial with leading zeros", std::string("007"), 7, "", "007"},
        {"signed an hour ahead of this clock", std::nullopt, 3, listTimes(3600, 30 * kDay), "3"},
    };
    for (const auto& c : cases) {
        store.values.clear();
        // The first row stores "9" and is offered 10; taken as text, "10" would sort below "9". A
        // serial equal to the stored one is taken, and the stored text "007" stays as it was.
        if (c.stored) store.set("Settings", "ReleaseSerial", *c.stored);
        ctx->signing = {crypto.get(), publicKeyPem(*signer)};
        publish(c.serial, *signer, c.times);
        EXPECT_EQ(remote::checkRelease(*ctx), "") << c.what;
        EXPECT_EQ(store.get("Settings", "ReleaseSerial").value_or(""), c.after) << c.what;
        ASSERT_TRUE(ctx->signing.list) << c.what;
        EXPECT_EQ(ctx->signing.list->serial, c.serial) << c.what;
    }
}

// The list, its signature, the version file and the definitions list each have their time:
// a server that trickles just above the minimum rate is given up, with a message that says so.
TEST_F(HttpContractSignedRelease, AListTrickledSlowerThanItsTimeEndsWithinItWithAMessage) {
    publish(6, *signer);
    server->fault("/money/release.txt", "trickle 64 500");  // 128 bytes a second
    ctx->textTimeLimitMs = 1500;
    const auto t0 = std::chrono::steady_clock::now();
    // The services' clock is the test's: it runs as the real one does while the windows are
    // kept alive.
    windows.onYield = [&](int) {
        // The program reads its time from the fake services' ticks. Setting those ticks from real
        // elapsed time on each yield lets the time limit run out.
        sys.ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
    };
    const std::string why = remote::checkRelease(*ctx);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_NE(why.find("the server is too slow: money/release.txt did not arrive within 1 s"),
              std::string::npos)
        << why;
    // The refusal must come after roughly the limit, not at once, and it must not hang.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    // The fault is cleared so the trickle does not carry on to the next request.
    server->fault("/money/release.txt", "");
}

}  // namespace
}  // namespace tolvane::contract
