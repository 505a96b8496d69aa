/*
 * Drives CurlHttpClient through its WinINet-style calls against a VendorServerProcess. Each test
 * places files with putFile, sets misbehaviour with fault, and reads back the requests the server
 * logged. The fixture's open makes a new session and then a URL handle. readAllFrom reads until a
 * zero count or a failed read and records every count. The tests cover exact bodies, handle rules,
 * redirects, TLS checks, escaping, connection reuse, stall and trickle timing, resuming by Range
 * after cuts, and memory on a 100 MiB body.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "VendorServerProcess.h"
#include "platform/posix/CurlHttpClient.h"
#include "start/Failure.h"

namespace tolvane {
namespace {

using testing::VendorServerProcess;
using namespace std::chrono_literals;

// Seeded mt19937, so the same seed gives the same bytes. The size test seeds with the size, so
// each size gets different content.
std::string randomBytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// What the server generates for a "huge" body.
char generatedByte(long long i) { return static_cast<char>((i * 7 + i / 251) % 256); }

// The figure is read from the VmRSS line of /proc/self/status. substr(6) drops "VmRSS:", and stol
// skips the blanks and stops at " kB". The result is -1 when no such line is found.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct Outcome {
    std::string body;
    std::vector<std::uint32_t> counts;  // of every read, the last one included
    bool failed = false;
};

// The body is appended even on a failing read, so a failure that still delivered bytes would show
// in the body and fail the EXPECT below.
Outcome readAllFrom(HttpClient& client, HINTERNET url, std::uint32_t piece) {
    Outcome out;
    std::vector<char> buffer(piece);
    for (;;) {
        // n starts at a value no read here returns, so a read that leaves n unset cannot pass the
        // checks on counts.
        std::uint32_t n = 12345;
        bool ok = client.InternetReadFile(url, buffer.data(), piece, n);
        out.counts.push_back(n);
        out.body.append(buffer.data(), n);
        if (!ok) {
            EXPECT_EQ(n, 0u) << "a failing read delivers nothing";
            out.failed = true;
            break;
        }
        if (n == 0) break;
    }
    return out;
}

class CurlHttpClientTest : public ::testing::Test {
protected:
    // The second timeout, 1 s, is the stall timeout that the stall tests measure against.
    CurlHttpClientTest() : client(CurlHttpClient::Timeouts{2000ms, 1s}) {}

    // Each call replaces session with a new one, so a test that opens twice only has the last
    // session in session.
    HINTERNET open(const std::string& path, const std::string& agent = "test agent",
                   std::uint32_t flags = INTERNET_FLAG_EXISTING_CONNECT) {
        session = client.InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, 0);
        return client.InternetOpenUrlA(session, server.base() + path, flags);
    }

    Outcome readAll(HINTERNET url, std::uint32_t piece) { return readAllFrom(client, url, piece); }

    // Declared before client, so the server is built first and destroyed last.
    VendorServerProcess server;
    CurlHttpClient client;
    HINTERNET session = 0;
};

TEST_F(CurlHttpClientTest, BodiesArriveExactInEveryPieceSize) {
    // The sizes are empty, under one piece, exactly one 4096 piece, one byte over it, and many
    // pieces.
    for (std::size_t size : {0u, 7u, 4096u, 4097u, 70000u}) {
        std::string bytes = randomBytes(size, static_cast<unsigned>(size));
        server.putFile("f.bin", bytes);
        for (std::uint32_t piece : {8u, 4096u}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", pieces of " + std::to_string(piece));
            HINTERNET url = open("/money/f.bin");
            ASSERT_NE(url, 0u);
            EXPECT_EQ(client.contentLength(url), static_cast<std::int64_t>(size));
            Outcome out = readAll(url, piece);
            EXPECT_FALSE(out.failed);
            EXPECT_EQ(out.body, bytes);
            // Every read but the last is full: the client waits for the bytes asked for.
            for (std::size_t i = 0; i + 2 < out.counts.size(); ++i) EXPECT_EQ(out.counts[i], piece);
            // A body of exactly one piece gives one full read and then a zero read to mark the
            // end, with no short read between them.
            if (size == 4096 && piece == 4096) {
                EXPECT_EQ(out.counts, (std::vector<std::uint32_t>{4096, 0}));
            }
            // An empty body ends at the first read, which returns 0 and succeeds.
            if (size == 0) {
                EXPECT_EQ(out.counts, std::vector<std::uint32_t>{0});
            }
            EXPECT_TRUE(client.InternetCloseHandle(url));
            // Once a handle is closed, contentLength treats it like any unknown handle and gives
            // -1.
            EXPECT_EQ(client.contentLength(url), -1) << "a closed handle";
            EXPECT_EQ(client.contentLength(session), -1) << "a session has no body";
            EXPECT_TRUE(client.InternetCloseHandle(session));
        }
    }
}

// /software/ serves the software folder and /money/ serves the top folder, so the same file name
// under /money is not found.
TEST_F(CurlHttpClientTest, SoftwarePathServesItsOwnFolder) {
    server.putFile("software/TolvaneSudokuResolver.exe", "solver");
    HINTERNET url = open("/software/TolvaneSudokuResolver.exe");
    ASSERT_NE(url, 0u);
    EXPECT_EQ(readAll(url, 4096).body, "solver");
    EXPECT_EQ(open("/money/TolvaneSudokuResolver.exe"), 0u);
}

// Each open here must give 0: a missing file, a 500 answer, a path climbing out with "..", a
// refused port, a non-HTTP scheme, and a zero session.
TEST_F(CurlHttpClientTest, FailedOpensGiveZeroAndReadsOnZeroDeliverNothing) {
    server.putFile("error.txt", "an error page is not a file");
    server.fault("/money/error.txt", "status 500");
    EXPECT_EQ(open("/money/missing.txt"), 0u);
    EXPECT_EQ(open("/money/error.txt"), 0u);
    EXPECT_EQ(open("/money/../CMakeLists.txt"), 0u);

    const HINTERNET s = client.InternetOpenA("a", 0, 0);
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(VendorServerProcess::unusedPort()) + "/money/x";
    EXPECT_EQ(client.InternetOpenUrlA(s, refused, 0), 0u);
    EXPECT_EQ(client.InternetOpenUrlA(s, "ftp://127.0.0.1/x", 0), 0u);
    EXPECT_EQ(client.InternetOpenUrlA(0, server.base() + "/money/error.txt", 0), 0u);

    // The buffer is filled first, so the final check proves that failing reads wrote nothing into
    // it.
    char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // 0 is never a handle, 999 was never issued, and s is a session with no body.
    for (HINTERNET h : {HINTERNET{0}, HINTERNET{999}, s}) {
        std::uint32_t n = 77;
        EXPECT_FALSE(client.InternetReadFile(h, buffer, 8, n));
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
    EXPECT_FALSE(client.InternetCloseHandle(0));
    EXPECT_FALSE(client.InternetCloseHandle(999));
}

// libcurl is loaded by the first session, not with the program; when it cannot be, every
// session says why, as a missing library does at each call, and nothing else happens.
TEST(CurlLibrary, AMissingLibraryFailsEverySessionWithItsName) {
    // The third constructor argument names the library to load. The load is tried again at each
    // InternetOpenA, so both rounds must throw.
    CurlHttpClient client(CurlHttpClient::Timeouts{}, {}, "libtolvane-absent-curl.so.4");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            client.InternetOpenA("agent", INTERNET_OPEN_TYPE_PRECONFIG, 0);
            ADD_FAILURE() << "a session without libcurl";
        } catch (const Failure& f) {
            EXPECT_EQ(f.number(), err::FileNotFound);
            EXPECT_EQ(f.description().rfind("The HTTP client could not be loaded: "
                                            "libtolvane-absent-curl.so.4",
                                            0),
                      0u)
                << f.description();
        }
    }
    std::uint32_t n = 5;
    char buffer[8];
    // After the failed load, opening a URL and reading give 0 and false without throwing, and n is
    // still zeroed.
    EXPECT_EQ(client.InternetOpenUrlA(1, "http://127.0.0.1:1/money/x", 0), 0u);
    EXPECT_FALSE(client.InternetReadFile(1, buffer, 8, n));
    EXPECT_EQ(n, 0u);
}

// seen collects six handles over the three rounds, so any reuse after a close, or a URL handle
// equal to a session, fails an insert.
TEST_F(CurlHttpClientTest, HandlesAreNeverZeroNorReused) {
    server.putFile("a.txt", "a");
    std::set<HINTERNET> seen;
    for (int i = 0; i < 3; ++i) {
        HINTERNET url = open("/money/a.txt");
        ASSERT_NE(url, 0u);
        ASSERT_NE(session, 0u);
        EXPECT_TRUE(seen.insert(url).second);
        EXPECT_TRUE(seen.insert(session).second);
        EXPECT_TRUE(client.InternetCloseHandle(url));
        EXPECT_TRUE(client.InternetCloseHandle(session));
        std::uint32_t n = 0;
        char c;
        EXPECT_FALSE(client.InternetReadFile(url, &c, 1, n)) << "a closed handle is gone";
    }
    // Closing a session closes what was opened through it.
    HINTERNET url = open("/money/a.txt");
    // Closing the session also closes url, so the second close finds nothing and returns false.
    EXPECT_TRUE(client.InternetCloseHandle(session));
    EXPECT_FALSE(client.InternetCloseHandle(url));
}

TEST_F(CurlHttpClientTest, RedirectsAreFollowedAFewTimes) {
    server.putFile("target.txt", "arrived");
    // This builds the chain r1 → r2 → … → r6 → target.txt. Opening r2 takes five redirects and
    // must succeed; r1 takes six and must fail, so the limit is five.
    for (int i = 1; i <= 6; ++i)
        server.fault("/money/r" + std::to_string(i),
                     "redirect " + (i == 6 ? std::string("/money/target.txt")
                                           : "/money/r" + std::to_string(i + 1)));
    HINTERNET five = open("/money/r2");  // r2 .. r6: five redirects
    ASSERT_NE(five, 0u);
    EXPECT_EQ(readAll(five, 4096).body, "arrived");
    EXPECT_EQ(open("/money/r1"), 0u) << "six redirects are one too many";
    // An absolute redirect to the same server.
    server.fault("/money/abs", "redirect " + server.base() + "/money/target.txt");
    HINTERNET abs = open("/money/abs");
    ASSERT_NE(abs, 0u);
    EXPECT_EQ(readAll(abs, 8).body, "arrived");
}

// The plain server's port does not speak TLS, so an https URL to it must fail rather than fall
// back to plain http.
TEST_F(CurlHttpClientTest, HttpsIsNeverDowngraded) {
    server.putFile("a.txt", "plain");
    HINTERNET s = client.InternetOpenA("a", 0, 0);
    std::string https = "https://127.0.0.1:" + std::to_string(server.port()) + "/money/a.txt";
    EXPECT_EQ(client.InternetOpenUrlA(s, https, 0), 0u);
}

TEST_F(CurlHttpClientTest, TlsIsVerifiedAndNeverDowngraded) {
    // A fresh temporary folder holds the self-signed certificate, its key and a faults file for
    // the TLS server. Without the openssl command the test is skipped.
    char dir[] = "/tmp/tolvane-tls-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string cert = std::string(dir) + "/cert.pem", key = std::string(dir) + "/key.pem";
    const std::string faults = std::string(dir) + "/faults";
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "openssl is needed to make a certificate";
    }
    // /money/down redirects to the plain-http server, and /money/up redirects by path and so stays
    // on https.
    std::ofstream(faults) << "/money/down redirect " << server.base() << "/money/a.txt\n"
                          << "/money/up redirect /money/a.txt\n";
    VendorServerProcess tls({"--tls-cert", cert, "--tls-key", key, "--faults", faults});
    tls.putFile("a.txt", "secure");
    server.putFile("a.txt", "plain");

    // Only this client gets the certificate as its second argument, so it accepts the TLS server
    // while the fixture's client must refuse it.
    CurlHttpClient trusting(CurlHttpClient::Timeouts{2000ms, 1s}, cert);
    HINTERNET s = trusting.InternetOpenA("a", 0, 0);
    HINTERNET url = trusting.InternetOpenUrlA(s, tls.base() + "/money/a.txt", 0);
    ASSERT_NE(url, 0u);
    EXPECT_EQ(readAllFrom(trusting, url, 8).body, "secure");
    url = trusting.InternetOpenUrlA(s, tls.base() + "/money/up", 0);
    ASSERT_NE(url, 0u);
    EXPECT_EQ(readAllFrom(trusting, url, 8).body, "secure");

    EXPECT_EQ(trusting.InternetOpenUrlA(s, tls.base() + "/money/down", 0), 0u)
        << "https never redirects to http";
    const std::string byName = "https://localhost:" + std::to_string(tls.port()) + "/money/a.txt";
    EXPECT_EQ(trusting.InternetOpenUrlA(s, byName, 0), 0u) << "the certificate names 127.0.0.1";
    HINTERNET untrusted = client.InternetOpenA("a", 0, 0);
    EXPECT_EQ(client.InternetOpenUrlA(untrusted, tls.base() + "/money/a.txt", 0), 0u)
        << "a certificate nobody vouches for";
    std::filesystem::remove_all(dir);
}

TEST_F(CurlHttpClientTest, AgentAndQueryArriveAsGiven) {
    server.putFile("a.txt", "a");
    ASSERT_NE(open("/money/a.txt", "Tolvane DownloadManager v.3.2"), 0u);
    // Characters that cannot stand in a URL are escaped; the rest, '&' included, is kept.
    HINTERNET url =
        open("/cgi/rechner/newsletter.pl?value=1&mail=jo doe@example.org&version=R_B_SG",
             "Tolvane Rechner/quarnel v.3.2", 0);
    ASSERT_NE(url, 0u);
    EXPECT_EQ(readAll(url, 8).body, "YES");

    // Each logged request is a map of field names to strings, in the order the server received
    // them.
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["user_agent"], "Tolvane DownloadManager v.3.2");
    EXPECT_EQ(log[1]["user_agent"], "Tolvane Rechner/quarnel v.3.2");
    EXPECT_EQ(log[1]["path"], "/cgi/rechner/newsletter.pl");
    // The space becomes %20 while '&' and '@' pass unescaped, and the server decodes the
    // parameters back to the given text.
    EXPECT_EQ(log[1]["query"], "value=1&mail=jo%20doe@example.org&version=R_B_SG");
    EXPECT_EQ(log[1]["params.mail"], "jo doe@example.org");
    EXPECT_EQ(log[1]["params.value"], "1");
}

// In these cases an escaped address with '@' is answered YES, and an empty or '@'-less mail is
// answered NO. A newsletter-answer file placed on the server replaces the answer.
TEST_F(CurlHttpClientTest, NewsletterAnswersByTheMailAddress) {
    struct Case {
        std::string query;
        std::string answer;
    } cases[] = {{"value=1&mail=a%40b.de&version=R2.1_B1.3_SG", "YES"},
                 {"value=0&mail=&version=R_B_EN", "NO"},
                 {"value=1&mail=nobody&version=R_B_EN", "NO"}};
    for (const auto& c : cases) {
        HINTERNET url = open("/cgi/rechner/newsletter.pl?" + c.query);
        ASSERT_NE(url, 0u);
        EXPECT_EQ(readAll(url, 8).body, c.answer) << c.query;
    }
    server.putFile("newsletter-answer", "MAYBE");
    EXPECT_EQ(readAll(open("/cgi/rechner/newsletter.pl?mail=a%40b"), 8).body, "MAYBE");
}

// Equal remote_port values in both log entries mean both requests came over one connection, with
// or without INTERNET_FLAG_EXISTING_CONNECT.
TEST_F(CurlHttpClientTest, ConnectionsAreReusedWhateverTheFlags) {
    server.putFile("a.txt", "a");
    HINTERNET s = client.InternetOpenA("a", 0, 0);
    for (std::uint32_t flags : {INTERNET_FLAG_EXISTING_CONNECT, 0u}) {
        HINTERNET url = client.InternetOpenUrlA(s, server.base() + "/money/a.txt", flags);
        ASSERT_NE(url, 0u);
        EXPECT_EQ(readAll(url, 8).body, "a");
        client.InternetCloseHandle(url);
    }
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["remote_port"], log[1]["remote_port"]);
}

// The headers arrive but the body stalls, so the open succeeds and the read must fail within 5 s
// because of the 1 s stall timeout.
TEST_F(CurlHttpClientTest, StallEndsTheReadWithinTheStallTimeout) {
    server.putFile("slow.bin", randomBytes(1000));
    server.fault("/money/slow.bin", "stall 10");
    HINTERNET url = open("/money/slow.bin");
    ASSERT_NE(url, 0u) << "the headers came";
    auto start = std::chrono::steady_clock::now();
    Outcome out = readAll(url, 4096);
    EXPECT_TRUE(out.failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the stall timeout is 1 s";
}

// The body is 1 MiB and only 8192 bytes are taken before the sleep. The rest is waiting on the
// client's side, so a pause by the caller must not count as a stall.
TEST_F(CurlHttpClientTest, ACallerSlowerThanTheStallTimeoutIsNoStall) {
    std::string bytes = randomBytes(1 << 20);
    server.putFile("big.bin", bytes);
    HINTERNET url = open("/money/big.bin");
    ASSERT_NE(url, 0u);
    std::string body(8192, '\0');
    std::uint32_t n = 0;
    ASSERT_TRUE(client.InternetReadFile(url, body.data(), 8192, n));
    ASSERT_EQ(n, 8192u);
    std::this_thread::sleep_for(1500ms);  // longer than the stall timeout, data waiting
    Outcome rest = readAll(url, 4096);
    EXPECT_FALSE(rest.failed);
    EXPECT_TRUE(body + rest.body == bytes);
}

TEST_F(CurlHttpClientTest, TrickleStillCompletes) {
    std::string bytes = randomBytes(3000);
    server.putFile("slow.bin", bytes);
    server.fault("/money/slow.bin", "trickle 200 20");
    HINTERNET url = open("/money/slow.bin");
    ASSERT_NE(url, 0u);
    Outcome out = readAll(url, 4096);
    EXPECT_FALSE(out.failed);
    EXPECT_EQ(out.body, bytes);
    // The counts {3000, 0} show that one 4096 read waits through the trickle until the body ends
    // rather than returning early with part of it.
    EXPECT_EQ(out.counts, (std::vector<std::uint32_t>{3000, 0}));
}

TEST_F(CurlHttpClientTest, CutBodyFailsAfterDeliveringWhatCame) {
    std::string bytes = randomBytes(10000);
    server.putFile("cut.bin", bytes);

    // No way to resume: what came, then failure.
    server.fault("/money/cut.bin", "cut 1000 no-ranges");
    // open's handle goes straight into readAll, so the log below also holds this request.
    Outcome plain = readAll(open("/money/cut.bin"), 4096);
    EXPECT_TRUE(plain.failed);
    EXPECT_EQ(plain.body, bytes.substr(0, 1000));

    // Every answer is cut: three resumes, then failure.
    server.fault("/money/cut.bin", "cut 1000");
    Outcome resumed = readAll(open("/money/cut.bin"), 4096);
    EXPECT_TRUE(resumed.failed);
    // Each answer brings 1000 bytes. The first request and three resumes give 4000 bytes before
    // the failure.
    EXPECT_EQ(resumed.body, bytes.substr(0, 4000));
    auto log = server.requests();
    // The log has one request from the no-ranges case and four from the resumed one, so log[2] to
    // log[4] are the three resumes.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[2]["range"], "bytes=1000-");
    EXPECT_EQ(log[3]["range"], "bytes=2000-");
    EXPECT_EQ(log[4]["range"], "bytes=3000-");
    EXPECT_FALSE(log[4]["if_range"].empty());
}

TEST_F(CurlHttpClientTest, DroppedConnectionIsResumedByRange) {
    std::string bytes = randomBytes(300000);
    server.putFile("big.bin", bytes);
    // The connection drops once, after 65536 bytes. The one resume must ask for a range that
    // starts at or below that point.
    server.fault("/money/big.bin", "reset-once 65536");
    HINTERNET url = open("/money/big.bin");
    Outcome out = readAll(url, 4096);
    EXPECT_FALSE(out.failed);
    EXPECT_TRUE(out.body == bytes) << "got " << out.body.size() << " bytes";
    // The size stays the whole body's, not the resumed part's.
    EXPECT_EQ(client.contentLength(url), 300000);
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["range"], "");
    ASSERT_EQ(log[1]["range"].rfind("bytes=", 0), 0u);
    EXPECT_LE(std::stol(log[1]["range"].substr(6)), 65536);
    // front() needs a non-empty value, and the ASSERT on the range above already stopped the test
    // if the resume was missing.
    EXPECT_EQ(log[1]["if_range"].front(), '"') << "the ETag, a strong validator";
}

TEST_F(CurlHttpClientTest, ResumeRefusedByTheServerFailsTheRead) {
    std::string bytes = randomBytes(300000);
    server.putFile("big.bin", bytes);
    // With ignore-range the server answers the resume with the whole body, so the read fails. The
    // bytes delivered before that must still be an exact prefix.
    server.fault("/money/big.bin", "reset-once 65536 ignore-range");
    Outcome out = readAll(open("/money/big.bin"), 4096);
    EXPECT_TRUE(out.failed) << "a 200 in answer to a range is not the rest of the body";
    EXPECT_LE(out.body.size(), 65536u);
    EXPECT_EQ(out.body, bytes.substr(0, out.body.size()));
}

TEST_F(CurlHttpClientTest, HugeBodyKeepsMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed blocks back in quarantine, so VmRSS grows with every
    // allocation however short-lived: the measure means nothing there.
    GTEST_SKIP() << "resident memory is not measurable under AddressSanitizer";
#endif
    // The size is 100 MiB (100 × 2^20 bytes) of bytes the server generates, so no file is placed
    // and every byte can be checked against generatedByte.
    constexpr long long size = 100LL << 20;
    server.fault("/money/huge.bin", "huge " + std::to_string(size));
    HINTERNET url = open("/money/huge.bin");
    ASSERT_NE(url, 0u);
    std::vector<char> buffer(4096);
    long long offset = 0;
    long before = 0;
    bool exact = true;
    for (;;) {
        std::uint32_t n = 0;
        ASSERT_TRUE(client.InternetReadFile(url, buffer.data(), 4096, n));
        if (n == 0) break;
        // exact stays false after the first mismatch, and the loop stops comparing from then on.
        for (std::uint32_t i = 0; i < n && exact; ++i)
            exact = buffer[i] == generatedByte(offset + i);
        offset += n;
        // Every read but the last is full, so offset moves in 4096 steps and hits 2^20 exactly
        // after 256 reads.
        if (offset == (1 << 20)) before = residentKiB();  // settled after the first MiB
    }
    const long after = residentKiB();
    std::printf(
        "100 MiB in 4096-byte reads: VmRSS %ld KiB after the first MiB, %ld KiB at the end\n",
        before, after);
    EXPECT_EQ(offset, size);
    EXPECT_TRUE(exact);
    // Resident memory may grow by less than 4 MiB, given in KiB, between the first MiB and the
    // end.
    EXPECT_LT(after - before, 4 * 1024) << "VmRSS " << before << " KiB -> " << after << " KiB";
}

}  // namespace
}  // namespace tolvane
