// The download and its progress window through the real HTTP client and the real file
// services, against tools/vendor-server; only the user is scripted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "VendorServerProcess.h"
#include "fakes/Fakes.h"
#include "platform/posix/CurlHttpClient.h"
#include "platform/posix/OpenSslCrypto.h"
#include "platform/posix/PosixServices.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::VendorServerProcess;
using namespace std::chrono_literals;

// Separates the parts of the error box prompt that message builds.
const std::string kCrLf = "\r\n";
// Written to the target before each run; finding it intact shows a failed download left the target
// untouched.
const std::string kOld = "the old file, which must survive anything but a whole download";

// Deterministic bytes that do not repeat every 256: byte 1 is 131, byte 2 is 262 & 0xFF = 6, and
// i/4099 shifts the pattern every 4099 bytes, so a misplaced or repeated chunk changes the
// content.
std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return s;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The real client, with the count of every read and the handles it gave.
class CountingClient : public HttpClient {
public:
    explicit CountingClient(HttpClient& inner) : inner_(inner) {}
    std::vector<std::uint32_t> reads;
    std::vector<HINTERNET> sessions;

    HINTERNET InternetOpenA(const std::string& agent, std::uint32_t accessType,
                            std::uint32_t flags) override {
        sessions.push_back(inner_.InternetOpenA(agent, accessType, flags));
        return sessions.back();
    }
    HINTERNET InternetOpenUrlA(HINTERNET session, const std::string& url,
                               std::uint32_t flags) override {
        return inner_.InternetOpenUrlA(session, url, flags);
    }
    bool InternetReadFile(HINTERNET handle, char* buffer, std::uint32_t wanted,
                          std::uint32_t& delivered) override {
        bool ok = inner_.InternetReadFile(handle, buffer, wanted, delivered);
        // Recorded even when the read fails, so a partial or failed read shows in the list.
        reads.push_back(delivered);
        return ok;
    }
    bool InternetCloseHandle(HINTERNET handle) override {
        return inner_.InternetCloseHandle(handle);
    }
    void setWaitHook(std::function<bool()> hook) override { inner_.setWaitHook(std::move(hook)); }
    std::string failureText() const override { return inner_.failureText(); }
    std::int64_t contentLength(HINTERNET h) override { return inner_.contentLength(h); }

private:
    HttpClient& inner_;
};

// The program path given to PosixServices; its bare name without folder and extension becomes the
// user agent.
char arg0[] = "/opt/tolvane/tolvane-download-manager";
char* argv0[] = {arg0, nullptr};

// Order matters: curl is built before http wraps it, and ctx takes references to sys, windows,
// store, http and shell plus the server's base URL, so those are declared above it.
struct DownloadRealTest : ::testing::Test {
    VendorServerProcess server;
    fs::path folder;
    PosixServices sys{1, argv0};
    CurlHttpClient curl{CurlHttpClient::Timeouts{2000ms, 5s}};
    CountingClient http{curl};
    fake::FakeWindowSystem windows;
    fake::FakeSettingsStore store;
    fake::FakeShellFactory shell;
    Context ctx{sys, windows, store, http, shell, server.base()};
    std::shared_ptr<clsDownload> download;
    std::shared_ptr<frmShowDownload> window;

    DownloadRealTest() {
        // mkdtemp rewrites the XXXXXX in this writable array.
        char pattern[] = "/tmp/tolvane-download-XXXXXX";
        folder = mkdtemp(pattern);
        ctx.strLanguage = "EN";
    }
    ~DownloadRealTest() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(folder, ignored);
    }

    fs::path target() const { return folder / "a.cls"; }
    std::string url() const { return server.base() + "/money/a.cls"; }
    // The download takes its file name in Windows form, as the program passes it.
    static std::string win(const fs::path& p) { return PosixServices::toWindowsPath(p.string()); }

    // What the run does for one file.
    void run(const std::string& from, const fs::path& to) {
        // A fresh download and window for each run, linked both ways; the window is shown
        // non-modal before CopyURLToFile drives the transfer and closes it.
        download = std::make_shared<clsDownload>(ctx);
        download->URL = from;
        download->FileName = win(to);
        window = std::make_shared<frmShowDownload>();
        window->objDownload = download;
        download->frmShowDownload = window;
        windows.show(window, false);
        download->CopyURLToFile();
    }
    void run() { run(url(), target()); }

    // Unsorted; it is only compared against a one-name list.
    std::vector<std::string> namesInFolder() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        return names;
    }

    // The window is gone and nothing but the target is left in the folder.
    void expectTidy() {
        EXPECT_FALSE(window->loaded);
        EXPECT_EQ(windows.find("frmShowDownload"), nullptr);
        EXPECT_EQ(namesInFolder(), std::vector<std::string>{"a.cls"});
    }

    std::string message(const std::string& first, std::int32_t number,
                        const std::string& description) const {
        const std::string host = server.base().substr(std::string("http://").size());
        return "Error in download: (" + first + ") " + kCrLf + std::to_string(number) + kCrLf +
               kCrLf + description + kCrLf + kCrLf + "Please go to " + host +
               "/money/rechneren.htm to download the requested files manually.";
    }
};

TEST_F(DownloadRealTest, BodiesArriveByteExactAndReplaceTheOldFile) {
    struct Case {
        std::size_t size;
        std::vector<std::uint32_t> reads;  // empty: 4096 each, the rest, then 0
    };
    // Reads of 0 bytes give just the closing 0; 4096 gives one full read then 0; 4097 leaves one
    // byte for a second read; 1 MiB takes its default from kChunkSize.
    for (const Case& c :
         std::vector<Case>{{0, {0}}, {4096, {4096, 0}}, {4097, {4096, 1, 0}}, {1 << 20, {}}}) {
        SCOPED_TRACE(c.size);
        const std::string body = bytes(c.size);
        server.putFile("a.cls", body);
        std::ofstream(target(), std::ios::binary) << kOld;
        http.reads.clear();
        const int yieldsBefore = windows.yields;

        run();

        EXPECT_EQ(readFile(target()), body);
        EXPECT_TRUE(download->bolComplete);
        EXPECT_TRUE(windows.boxes.empty());
        std::vector<std::uint32_t> expected = c.reads;
        if (expected.empty()) {
            // For 1 MiB this is 1048576 / kChunkSize full reads followed by the closing 0.
            expected.assign(c.size / kChunkSize, kChunkSize);
            expected.push_back(0);
        }
        EXPECT_EQ(http.reads, expected);
        // One yield a pass; a read that waits on the network yields more.
        EXPECT_GE(windows.yields - yieldsBefore, static_cast<int>(expected.size()));
        // The caption shows the POSIX path, although FileName was set in Windows form.
        EXPECT_EQ(window->lblDownload.caption, target().string());  // as a Linux user reads it
        expectTidy();
    }
    // The agent is the program's name without folder and extension.
    auto log = server.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["user_agent"], "tolvane-download-manager");
}

TEST_F(DownloadRealTest, CancelStopsAtTheNextYieldAndKeepsTheOldFile) {
    server.putFile("a.cls", bytes(1 << 20));
    std::ofstream(target(), std::ios::binary) << kOld;
    // The third pass's yield; reads that wait on the network may yield in between.
    windows.onYield = [&](int) {
        if (http.reads.size() == 2) fake::FakeWindowSystem::click(window->cmdCancel);
    };

    run();

    EXPECT_TRUE(download->bolCancel);
    EXPECT_EQ(http.reads, (std::vector<std::uint32_t>{kChunkSize, kChunkSize}));
    EXPECT_GE(windows.yields, 3);
    EXPECT_FALSE(download->bolComplete);
    EXPECT_TRUE(windows.boxes.empty());
    EXPECT_EQ(readFile(target()), kOld);
    expectTidy();
}

TEST_F(DownloadRealTest, UnreachableServerNamesSessionAndUrl) {
    // unusedPort gives a port with nothing listening, so the connection is refused before any
    // read.
    const std::string nowhere =
        "http://127.0.0.1:" + std::to_string(VendorServerProcess::unusedPort()) + "/money/a.cls";
    std::ofstream(target(), std::ios::binary) << kOld;

    run(nowhere, target());

    ASSERT_EQ(http.sessions.size(), 1u);
    // The single session handle appears in the description by number, which is why CountingClient
    // records it.
    const std::string description =
        "An error occurred calling InternetOpenUrl function. InternetSession=" +
        std::to_string(http.sessions[0]) + ", URL=" + nowhere;
    ASSERT_EQ(windows.boxes.size(), 1u);
    EXPECT_EQ(windows.boxes[0].prompt, message(description, -2147220504, description));
    EXPECT_EQ(windows.boxes[0].title, "Error in download");
    EXPECT_EQ(windows.boxes[0].style, 16);
    // After this failure FileName holds the path wrapped in quotes.
    EXPECT_EQ(download->FileName, "\"" + win(target()) + "\"");
    EXPECT_TRUE(http.reads.empty());
    EXPECT_EQ(readFile(target()), kOld);
    expectTidy();
}

TEST_F(DownloadRealTest, ErrorStatusIsNoFileAndKeepsTheOldOne) {
    std::ofstream(target(), std::ios::binary) << kOld;  // nothing to serve: a 404
    // An empty rule means no fault, and with no file served the server answers 404; then a 500 is
    // tried; both fail before any read.
    for (const std::string rule : {"", "status 500"}) {
        SCOPED_TRACE(rule);
        windows.boxes.clear();
        server.fault("/money/a.cls", rule);
        run();
        ASSERT_EQ(windows.boxes.size(), 1u);
        EXPECT_NE(windows.boxes[0].prompt.find("\r\n-2147220504\r\n"), std::string::npos);
        EXPECT_NE(windows.boxes[0].prompt.find(", URL=" + url() + ") "), std::string::npos);
        EXPECT_TRUE(http.reads.empty());
        EXPECT_EQ(readFile(target()), kOld);
        expectTidy();
    }
}

TEST_F(DownloadRealTest, BodyCutShortWithoutRangesFailsAndKeepsTheOldFile) {
    server.putFile("a.cls", bytes(100000));
    // The body is cut after 10000 bytes and the server refuses ranges, so no resume is possible.
    server.fault("/money/a.cls", "cut 10000 no-ranges");
    std::ofstream(target(), std::ios::binary) << kOld;

    run();

    const std::string readFailed =
        "An error occurred calling InternetReadFile function: the connection was interrupted "
        "before the whole file arrived";
    ASSERT_EQ(windows.boxes.size(), 1u);
    EXPECT_EQ(windows.boxes[0].prompt, message(readFailed, -2147220504, readFailed));
    EXPECT_FALSE(download->bolComplete);
    // What arrived before the cut was delivered; then the read and its retry failed.
    std::uint32_t delivered = 0;
    // The reads add up to exactly what arrived before the cut.
    for (auto n : http.reads) delivered += n;
    EXPECT_EQ(delivered, 10000u);
    EXPECT_EQ(readFile(target()), kOld);
    expectTidy();
}

TEST_F(DownloadRealTest, DroppedConnectionIsResumedByRangeAndArrivesWhole) {
    const std::string body = bytes(300000);
    server.putFile("a.cls", body);
    // The connection drops after 50000 bytes; the server allows ranges, so the download resumes.
    server.fault("/money/a.cls", "reset-once 50000");
    std::ofstream(target(), std::ios::binary) << kOld;

    run();

    EXPECT_TRUE(windows.boxes.empty());
    EXPECT_TRUE(download->bolComplete);
    EXPECT_EQ(readFile(target()), body);
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    // The first request asks for the whole file; the second carries a Range from "bytes=" and an
    // If-Range, making the resume conditional.
    EXPECT_EQ(log[0]["range"], "");
    EXPECT_EQ(log[1]["range"].rfind("bytes=", 0), 0u);
    EXPECT_FALSE(log[1]["if_range"].empty());
    expectTidy();
}

TEST_F(DownloadRealTest, FolderThatCannotBeWrittenGivesBothFailures) {
    // A regular file where the folder should be: no user, root included, can create in it.
    server.putFile("a.cls", bytes(5000));
    // The target's parent is this regular file, so the target cannot be created.
    const fs::path notAFolder = folder / "a.cls";
    std::ofstream(notAFolder, std::ios::binary) << kOld;

    run(url(), notAFolder / "b.cls");

    ASSERT_EQ(windows.boxes.size(), 1u);
    const std::string& prompt = windows.boxes[0].prompt;
    // " (first failure) " CR LF, then number, blank line, second description.
    const std::string head = "Error in download: (";
    ASSERT_EQ(prompt.rfind(head, 0), 0u);
    // ") \r\n" closes the first description; the number starts 4 characters later and ends at the
    // blank line, and the second description must begin with the first.
    const auto close = prompt.find(") \r\n");
    ASSERT_NE(close, std::string::npos);
    const std::string first = prompt.substr(head.size(), close - head.size());
    EXPECT_FALSE(first.empty());
    const auto afterNumber = prompt.find("\r\n\r\n", close + 4);
    ASSERT_NE(afterNumber, std::string::npos);
    const std::string number = prompt.substr(close + 4, afterNumber - close - 4);
    EXPECT_EQ(number, "76");  // path not found
    EXPECT_EQ(prompt.substr(afterNumber + 4, first.size()), first);
    EXPECT_EQ(download->FileName, "\"" + win(notAFolder / "b.cls") + "\"");
    EXPECT_TRUE(http.reads.empty());
    EXPECT_EQ(readFile(notAFolder), kOld);
    expectTidy();
}

// Each entry in /proc/self/task is one of this process's threads.
std::size_t threadCount() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// With the vendor's list the body is hashed on a thread beside the download. However the
// download ends, that thread is gone when it returns, and only a whole, matching body
// replaces the old file.
TEST_F(DownloadRealTest, WithHashingOnOnlyAWholeBodyReplacesTheFileAndNoThreadStays) {
    // The list entry holds the path, the 2 MiB size and the SHA-256 computed here with the same
    // crypto object.
    const std::string body = bytes(2 << 20);
    OpenSslCrypto crypto;
    auto hash = crypto.sha256();
    hash->update(body);
    ctx.signing.crypto = &crypto;
    ctx.signing.publicKeyPem = "verified";
    ctx.signing.list = release::List{1, {{"money/a.cls", static_cast<std::int64_t>(body.size()),
                                          hash->finish()}}};
    struct Case {
        const char* what;
        std::string served;
        std::string fault;
        std::size_t cancelAfterReads;  // 0: no cancel
        const char* why;               // in the box; empty: no box
        bool replaced;
    };
    // A whole body replaces the file; a cut without ranges, a cancel after 300 reads, or a last
    // byte changed at the same size (so only the hash differs) all keep the old file.
    const std::vector<Case> cases = {
        {"whole", body, "", 0, "", true},
        {"cut mid-way", body, "cut 1100000 no-ranges", 0, "the connection was interrupted",
         false},
        {"cancelled mid-way", body, "", 300, "", false},
        {"one byte changed at the end", body.substr(0, body.size() - 1) + "\x7f", "", 0,
         "a.cls: the file's SHA-256 differs", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.putFile("a.cls", c.served);
        server.fault("/money/a.cls", c.fault);
        std::ofstream(target(), std::ios::binary) << kOld;
        windows.boxes.clear();
        http.reads.clear();
        // The lambda holds c by reference, and it is replaced on the next pass before c changes.
        windows.onYield = [&](int) {
            if (c.cancelAfterReads && http.reads.size() == c.cancelAfterReads)
                fake::FakeWindowSystem::click(window->cmdCancel);
        };
        // Counted before the run; an equal count afterwards shows the hashing thread has ended.
        const std::size_t threadsBefore = threadCount();

        run();

        EXPECT_EQ(threadCount(), threadsBefore);
        EXPECT_EQ(download->bolComplete, c.replaced);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both multi-megabyte strings.
        EXPECT_TRUE(readFile(target()) == (c.replaced ? body : kOld)) << "the target changed";
        if (*c.why == '\0') {
            EXPECT_TRUE(windows.boxes.empty());
        } else {
            ASSERT_EQ(windows.boxes.size(), 1u);
            EXPECT_NE(windows.boxes[0].prompt.find(c.why), std::string::npos)
                << windows.boxes[0].prompt;
        }
        expectTidy();
    }
}

}  // namespace
}  // namespace tolvane
