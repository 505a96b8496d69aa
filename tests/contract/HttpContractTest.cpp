/*
 * Checks, against a vendor server that injects faults per path, what any HttpClient of the program
 * must do: deliver bodies exactly, refuse non-file answers, bound redirects, resume by range and
 * refuse bad resumes, cap endless bodies, fail stalls, run a wait hook and reuse one connection.
 * The fixture starts the server, or skips when none is named, sets tight limits and builds the
 * client. Each test uses paths beginning with its own name. open makes a session and URL handle,
 * readAll drains it while recording counts, and checks look at bytes, failure flags, failureText
 * and the request log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HttpContract.h"

namespace tolvane::contract {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Produces deterministic bytes: the same size and seed always give the same string, so what is put
// on the server and what is expected agree. Each byte is taken from bits 16 and up of a linear
// congruential state.
std::string patterned(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

struct Outcome {
    std::string body;
    // counts keeps the n of every read in order, including the final empty or failing one.
    std::vector<std::uint32_t> counts;
    bool failed = false;
};

Outcome readAll(HttpClient& client, HINTERNET url, std::uint32_t piece) {
    Outcome out;
    std::vector<char> buffer(piece);
    for (;;) {
        // n starts above any piece size used here, so a failing read that leaves n untouched is
        // caught by the check below.
        std::uint32_t n = 12345;
        const bool ok = client.InternetReadFile(url, buffer.data(), piece, n);
        out.counts.push_back(n);
        // std::min keeps a reported count larger than the buffer from appending bytes past its
        // end.
        out.body.append(buffer.data(), std::min(n, piece));
        if (!ok) {
            EXPECT_EQ(n, 0u) << "a failing read delivers nothing";
            out.failed = true;
            break;
        }
        // A successful read of zero bytes marks the end of the body.
        if (n == 0) break;
    }
    return out;
}

class HttpContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = startServer();
        // GTEST_SKIP in SetUp skips the test body as well.
        if (!server) GTEST_SKIP() << "no vendor-server was named to this run";
        // With these limits, a read fails as a stall when less than 1 KiB arrives within a 1 s
        // window, and a body may not grow past 1 MiB; the tests below look for both in
        // failureText.
        limits.connect = 2000ms;
        limits.window = 1000ms;
        limits.minBytes = 1024;
        limits.bodyCap = 1 << 20;
        client = makeClient(limits);
        // Paths of this test alone, so that one server can serve a whole run.
        name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    std::string file(std::string suffix) const {
        // Spaces become underscores, so file("a b") in a test named X is "X-a_b".
        std::replace(suffix.begin(), suffix.end(), ' ', '_');
        return name + "-" + suffix;
    }

    HINTERNET open(const std::string& relative, std::uint32_t flags = 0) {
        // Every call opens a new session and stores it in session, replacing the previous one. A
        // result of 0 means the open failed.
        session = client->InternetOpenA("contract", INTERNET_OPEN_TYPE_PRECONFIG, 0);
        return client->InternetOpenUrlA(session, server->base() + "/money/" + relative, flags);
    }

    // The requests of this test.
    std::vector<std::map<std::string, std::string>> requests() const {
        auto all = server->requests();
        std::vector<std::map<std::string, std::string>> mine;
        // Matching on the test's name keeps other tests' requests out when one server serves the
        // whole run.
        for (auto& r : all)
            if (r["path"].find(name) != std::string::npos) mine.push_back(r);
        return mine;
    }

    std::unique_ptr<Server> server;
    http::Limits limits;
    std::unique_ptr<HttpClient> client;
    std::string name;
    HINTERNET session = 0;
};

TEST_F(HttpContractTest, BodyArrivesExactInEveryPieceSize) {
    for (std::size_t size : {0u, 7u, 4096u, 70000u}) {
        const std::string f = file(std::to_string(size));
        const std::string bytes = patterned(size, static_cast<unsigned>(size));
        server->putFile(f, bytes);
        for (std::uint32_t piece : {8u, 4096u}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", pieces of " + std::to_string(piece));
            HINTERNET url = open(f);
            ASSERT_NE(url, 0u);
            Outcome out = readAll(*client, url, piece);
            EXPECT_FALSE(out.failed);
            EXPECT_TRUE(out.body == bytes) << out.body.size() << " bytes";
            // Every read but the last two is full; the last is the empty one.
            for (std::size_t i = 0; i + 2 < out.counts.size(); ++i) EXPECT_EQ(out.counts[i], piece);
            EXPECT_EQ(out.counts.back(), 0u);
            EXPECT_TRUE(client->InternetCloseHandle(url));
            EXPECT_TRUE(client->InternetCloseHandle(session));
        }
    }
}

TEST_F(HttpContractTest, OnlyA200OrAnAskedFor206IsABody) {
    server->putFile(file("page"), "an error page is not a file");
    // Any status other than 200, and a 206 nobody asked for, must make the open fail, as must a
    // missing file.
    for (const char* rule : {"status 204", "status 299", "status 300", "status 302", "status 304",
                             "status 404", "status 500", "unasked-206"}) {
        server->fault("/money/" + file("page"), rule);
        EXPECT_EQ(open(file("page")), 0u) << rule;
    }
    EXPECT_EQ(open(file("missing")), 0u);
    // A read on handle 0 must fail, report 0 bytes and leave the buffer untouched.
    char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    std::uint32_t n = 77;
    EXPECT_FALSE(client->InternetReadFile(0, buffer, 8, n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
}

TEST_F(HttpContractTest, RedirectsAreFollowedFiveTimesAtMost) {
    server->putFile(file("target"), "arrived");
    // r1 to r5 each point to the next and r6 points to the target, so opening r2 takes five
    // redirects and opening r1 takes six.
    for (int i = 1; i <= 6; ++i)
        server->fault("/money/" + file("r" + std::to_string(i)),
                      "redirect " + (i == 6 ? "/money/" + file("target")
                                            : "/money/" + file("r" + std::to_string(i + 1))));
    HINTERNET five = open(file("r2"));
    ASSERT_NE(five, 0u);
    EXPECT_EQ(readAll(*client, five, 8).body, "arrived");
    EXPECT_EQ(open(file("r1")), 0u) << "six redirects are one too many";
}

TEST_F(HttpContractTest, CutBodyWithoutResumeDeliversWhatCameThenFails) {
    const std::string bytes = patterned(10000, 1);
    server->putFile(file("cut"), bytes);
    server->fault("/money/" + file("cut"), "cut 1000 no-ranges");
    // A client that reads ahead may meet the cut while it opens, and fail the open: fair, but
    // what is checked here is the read.
    HINTERNET url = 0;
    for (int i = 0; i < 5 && url == 0; ++i) url = open(file("cut"));
    ASSERT_NE(url, 0u);
    Outcome out = readAll(*client, url, 4096);
    EXPECT_TRUE(out.failed);
    // Exactly the 1000 bytes before the cut are delivered, and the failure must say the transfer
    // was interrupted.
    EXPECT_EQ(out.body, bytes.substr(0, 1000));
    EXPECT_NE(client->failureText().find("interrupted"), std::string::npos)
        << client->failureText();
}

// A length is digits, one number however often it is said, and nothing at all under a
// Transfer-Encoding. An answer framed any other way is refused: its body cannot be told from
// a cut one, and a client library's own guess at it made a cut file look whole.
TEST_F(HttpContractTest, LengthThatIsNotOnePlainNumberFailsTheOpen) {
    const std::string bytes = patterned(9000, 7);
    server->putFile(file("len"), bytes);
    struct Case {
        const char* rule;
        bool opens;
    } cases[] = {{"length 0x4f66", false},       {"length 99999999999999999999999", false},
                 {"length -9000", false},        {"length +9000", false},
                 {"length 9000 100", false},     {"length 100 9000", false},
                 {"length 9000 9000", true},     {"chunked", true},
                 {"chunked 100", true},          {"chunked 0x10 20326", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // All cases share one file, and each new rule replaces the last on the same path. Only a
        // single plain decimal, even one stated twice, or a chunked body may open, and those must
        // then deliver all 9000 bytes.
        server->fault("/money/" + file("len"), c.rule);
        HINTERNET url = open(file("len"));
        if (!c.opens) {
            EXPECT_EQ(url, 0u);
            continue;
        }
        ASSERT_NE(url, 0u);
        Outcome out = readAll(*client, url, 4096);
        EXPECT_FALSE(out.failed) << client->failureText();
        EXPECT_TRUE(out.body == bytes) << out.body.size() << " bytes";
    }
}

// A chunked body that ends without its last chunk was cut. Where the server offers ranges the
// rest is fetched; where it does not, the read fails, on every client that can see the cut.
TEST_F(HttpContractTest, ChunkedBodyCutBeforeItsLastChunkIsNeverWhole) {
    const std::string bytes = patterned(20000, 8);
    server->putFile(file("chunks"), bytes);
    server->fault("/money/" + file("chunks"), "chunked-cut 5000");
    // With ranges offered, the client must fetch the rest itself: the whole body arrives, and the
    // last request asks from byte 5000, just after what came first.
    Outcome resumed = readAll(*client, open(file("chunks")), 4096);
    EXPECT_FALSE(resumed.failed) << client->failureText();
    EXPECT_TRUE(resumed.body == bytes) << resumed.body.size() << " bytes";
    ASSERT_FALSE(requests().empty());
    EXPECT_EQ(requests().back()["range"], "bytes=5000-");

    server->fault("/money/" + file("chunks"), "chunked-cut 5000 no-ranges");
    HINTERNET url = open(file("chunks"));
    ASSERT_NE(url, 0u);
    // A chunked answer declares no length, so contentLength reports -1.
    EXPECT_EQ(client->contentLength(url), -1);
    Outcome cut = readAll(*client, url, 4096);
    EXPECT_EQ(cut.body, bytes.substr(0, 5000)) << "only what came";
    // Only a client that can see the cut must fail and say interrupted. The body check above holds
    // for every client.
    if (seesChunkedCut()) {
        EXPECT_TRUE(cut.failed);
        EXPECT_NE(client->failureText().find("interrupted"), std::string::npos)
            << client->failureText();
    }
}

// An HTTP/1.0 answer ends with its connection. With a length, a cut shows; without one, HTTP
// cannot tell a cut from the end: what came is delivered, and no length is claimed for it.
TEST_F(HttpContractTest, Http10BodyIsCountedAgainstItsLengthWhenItHasOne) {
    const std::string bytes = patterned(20000, 9);
    server->putFile(file("old"), bytes);
    // Here the answer carries a length, so stopping after the first 5000 bytes must fail as
    // interrupted.
    server->fault("/money/" + file("old"), "http10 5000 20000 no-ranges");
    Outcome cut = readAll(*client, open(file("old")), 4096);
    EXPECT_TRUE(cut.failed);
    EXPECT_EQ(cut.body, bytes.substr(0, 5000));
    EXPECT_NE(client->failureText().find("interrupted"), std::string::npos)
        << client->failureText();

    server->fault("/money/" + file("old"), "http10 5000 no-ranges");
    HINTERNET url = open(file("old"));
    ASSERT_NE(url, 0u);
    // Without a length, the end of the connection is the end of the body: no length is claimed,
    // and the 5000 bytes count as success.
    EXPECT_EQ(client->contentLength(url), -1);
    Outcome unframed = readAll(*client, url, 4096);
    EXPECT_FALSE(unframed.failed);
    EXPECT_EQ(unframed.body, bytes.substr(0, 5000));
}

TEST_F(HttpContractTest, DroppedConnectionIsResumedByRangeWithTheValidator) {
    const std::string bytes = patterned(300000, 2);
    server->putFile(file("big"), bytes);
    // The connection is dropped once, partway through the 300000 bytes, and the client must still
    // hand over the whole body.
    server->fault("/money/" + file("big"), "reset-once 65536");
    Outcome out = readAll(*client, open(file("big")), 4096);
    EXPECT_FALSE(out.failed);
    EXPECT_TRUE(out.body == bytes) << "got " << out.body.size() << " bytes";
    // The last request asked for the rest (a client may first retry a request that failed on
    // a kept connection).
    auto log = requests();
    ASSERT_GE(log.size(), 2u);
    // The first request asks for the whole file. The last must be a range request whose If-Range
    // value begins with a quote.
    EXPECT_EQ(log[0]["range"], "");
    ASSERT_EQ(log.back()["range"].rfind("bytes=", 0), 0u);
    EXPECT_EQ(log.back()["if_range"].front(), '"') << "the ETag, a strong validator";
}

// A resume answered by something other than the rest of the same body: what arrived before is
// delivered, never a byte of the bad answer, and the read fails.
TEST_F(HttpContractTest, ResumeThatIsShortChangedOrUnaskedForIsRefused) {
    const std::string bytes = patterned(20000, 3);
    struct Case {
        const char* rule;
        const char* why;
    } cases[] = {{"short-resume 1000", "did not continue"},
                 {"changed-resume 1000", "changed on the server"},
                 {"reset-once 1000 ignore-range", "did not continue"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // The first five characters of each rule name its file ("short", "chang" and "reset"), so
        // the three cases never share a path.
        const std::string f = file(std::string(c.rule).substr(0, 5));
        server->putFile(f, bytes);
        server->fault("/money/" + f, c.rule);
        Outcome out = readAll(*client, open(f), 4096);
        EXPECT_TRUE(out.failed);
        // Only the 1000 bytes from before the resume reach the caller; nothing of the bad answer
        // is appended.
        EXPECT_EQ(out.body, bytes.substr(0, 1000));
        EXPECT_NE(client->failureText().find(c.why), std::string::npos) << client->failureText();
    }
}

TEST_F(HttpContractTest, EndlessBodyStopsAtTheCap) {
    server->fault("/money/" + file("endless"), "endless");
    HINTERNET url = open(file("endless"));
    ASSERT_NE(url, 0u);
    const auto t0 = Clock::now();
    Outcome out = readAll(*client, url, 4096);
    EXPECT_TRUE(out.failed);
    EXPECT_LE(out.body.size(), static_cast<std::size_t>(limits.bodyCap));
    // The body may stop short of the 1 MiB cap by at most 256 KiB, and the whole read must end
    // within 10 s.
    EXPECT_GE(out.body.size(), static_cast<std::size_t>(limits.bodyCap) - 256 * 1024);
    EXPECT_LT(Clock::now() - t0, 10s);
    EXPECT_NE(client->failureText().find("larger than the limit of 1 MiB"), std::string::npos)
        << client->failureText();
}

TEST_F(HttpContractTest, BodyBelowTheMinimumRateFailsAsAStall) {
    const std::string bytes = patterned(20000, 4);
    struct Case {
        const char* rule;
        bool completes;
    } cases[] = {{"trickle 2000 20", true},  // about 100 KiB/s: slow but living
                 {"trickle 10 50", false},   // 200 bytes/s, under 1 KiB/s
                 {"stall 10", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Nine characters of the rule name the file, which after file's spacing gives "trickle_2",
        // "trickle_1" and "stall_10".
        const std::string f = file(std::string(c.rule).substr(0, 9));
        server->putFile(f, bytes);
        // no-ranges keeps the client from resuming, so each slow line must complete or fail on its
        // own.
        server->fault("/money/" + f, std::string(c.rule) + " no-ranges");
        HINTERNET url = open(f);
        ASSERT_NE(url, 0u);
        const auto t0 = Clock::now();
        Outcome out = readAll(*client, url, 4096);
        const auto took = Clock::now() - t0;
        EXPECT_EQ(out.failed, !c.completes);
        if (c.completes) {
            EXPECT_TRUE(out.body == bytes);
        } else {
            // The failing cases must stop within 4 s and name the rate limit in failureText.
            EXPECT_LT(took, 4s) << "the window is 1 s";
            EXPECT_NE(client->failureText().find("less than 1 KiB in 1 s"), std::string::npos)
                << client->failureText();
        }
    }
}

TEST_F(HttpContractTest, ACallerSlowerThanTheWindowIsNoStall) {
    // The body is exactly the 1 MiB cap, so a body of that size must still be accepted whole.
    const std::string bytes = patterned(1 << 20, 5);
    server->putFile(file("big"), bytes);
    HINTERNET url = open(file("big"));
    ASSERT_NE(url, 0u);
    std::string body(8192, '\0');
    std::uint32_t n = 0;
    ASSERT_TRUE(client->InternetReadFile(url, body.data(), 8192, n));
    ASSERT_EQ(n, 8192u);
    // The caller sleeps 1.5 s between two reads, longer than the 1 s window; that pause must not
    // be judged a stall.
    std::this_thread::sleep_for(1500ms);
    Outcome rest = readAll(*client, url, 4096);
    EXPECT_FALSE(rest.failed);
    EXPECT_TRUE(body + rest.body == bytes);
}

TEST_F(HttpContractTest, WaitingReadRunsTheHookAndStopsWhenItSaysSo) {
    const std::string bytes = patterned(4000, 6);
    server->putFile(file("slow"), bytes);
    server->fault("/money/" + file("slow"), "trickle 1000 400 no-ranges");

    // While the body trickles, the hook runs at least every 50 ms; the bytes are unchanged.
    std::vector<Clock::time_point> calls;
    // The hook records when it runs and returns true, which lets the read go on.
    client->setWaitHook([&] {
        calls.push_back(Clock::now());
        return true;
    });
    HINTERNET url = open(file("slow"));
    ASSERT_NE(url, 0u);
    // Reads of 8 bytes keep the client waiting on the trickle many times over.
    Outcome out = readAll(*client, url, 8);
    EXPECT_FALSE(out.failed);
    EXPECT_TRUE(out.body == bytes);
    ASSERT_GT(calls.size(), 10u);
    Clock::duration longest{};
    for (std::size_t i = 1; i < calls.size(); ++i)
        longest = std::max(longest, calls[i] - calls[i - 1]);
    std::printf("wait hook: %zu runs over a 1.6 s trickle, longest gap %lld ms\n", calls.size(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    EXPECT_LE(longest, 500ms) << "50 ms, with slack for a busy machine";

    // A stop asked during a wait ends the read at once: nothing delivered, and the handle is
    // finished.
    server->fault("/money/" + file("slow"), "stall 10 no-ranges");
    url = open(file("slow"));
    ASSERT_NE(url, 0u);
    // The old hook is cleared before the new one is set. The new one returns false from 200 ms on,
    // which asks for a stop.
    client->setWaitHook(nullptr);
    const auto stopAt = Clock::now() + 200ms;
    client->setWaitHook([&] { return Clock::now() < stopAt; });
    char buffer[4096];
    std::uint32_t n = 99;
    // The read must fail with nothing delivered, end within 750 ms of the stop, and have
    // failureText say cancelled rather than report a stall.
    EXPECT_FALSE(client->InternetReadFile(url, buffer, sizeof buffer, n));
    const auto latency = Clock::now() - stopAt;
    EXPECT_EQ(n, 0u);
    std::printf("stop asked by the wait hook: the read ended %lld ms later\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
    EXPECT_LT(latency, 750ms) << "at once, with slack for a busy machine";
    EXPECT_NE(client->failureText().find("cancelled"), std::string::npos)
        << "stopped by the hook, not by the stall: " << client->failureText();
    client->setWaitHook(nullptr);
    // After a cancel the handle stays finished: a further read fails and delivers 0 bytes.
    EXPECT_FALSE(client->InternetReadFile(url, buffer, sizeof buffer, n));
    EXPECT_EQ(n, 0u);
}

// A read waits until its piece is full; meanwhile what the line brings is counted, so that a
// slow line's progress moves while the read waits.
TEST_F(HttpContractTest, BytesAreCountedAsTheyArriveWhileAReadWaits) {
    const std::string bytes = patterned(6000, 10);
    server->putFile(file("slow"), bytes);
    server->fault("/money/" + file("slow"), "trickle 500 100 no-ranges");
    HINTERNET url = open(file("slow"));
    ASSERT_NE(url, 0u);
    std::vector<std::int64_t> seen;
    client->setWaitHook([&] {
        // Each run of the hook notes how many bytes have arrived on this handle so far.
        seen.push_back(client->bytesArrived(url));
        return true;
    });
    std::string piece(8192, '\0');
    std::uint32_t n = 0;
    // One read of 8192 over a 6000-byte body waits until the end and returns all of it.
    ASSERT_TRUE(client->InternetReadFile(url, piece.data(), 8192, n));
    client->setWaitHook(nullptr);
    EXPECT_EQ(n, 6000u) << "the whole body, in one read";
    const auto between = std::count_if(seen.begin(), seen.end(),
                                       [](std::int64_t a) { return a > 0 && a < 6000; });
    EXPECT_GE(between, 3) << "the count moved while the read waited";
    // The count never falls, ends at the full 6000, and is -1 for handle 0.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(client->bytesArrived(url), 6000);
    EXPECT_EQ(client->bytesArrived(0), -1);
}

TEST_F(HttpContractTest, SessionsOfARunShareOneConnection) {
    server->putFile(file("a"), "a");
    server->putFile(file("b"), "bb");
    // Two sessions, one after the other, as the wait window's two fetches.
    for (const char* f : {"a", "b"}) {
        HINTERNET url = open(file(f));
        ASSERT_NE(url, 0u);
        readAll(*client, url, 8);
        client->InternetCloseHandle(url);
        client->InternetCloseHandle(session);
    }
    auto log = requests();
    // Exactly two requests belong to this test, and both must come from the same client port,
    // meaning one connection served both sessions.
    ASSERT_EQ(log.size(), 2u);
    std::set<std::string> ports;
    for (auto& r : log) ports.insert(r["remote_port"]);
    std::printf("two sessions, two fetches: %zu connection(s)\n", ports.size());
    EXPECT_EQ(ports.size(), 1u);
}

TEST_F(HttpContractTest, CertificateNobodyVouchesForIsRefused) {
    const std::string tls = server->untrustedTlsBase();
    // A missing TLS server is a failure here, not a skip.
    ASSERT_FALSE(tls.empty()) << "the ring's harness has no TLS server";
    server->putFile(file("a"), "secure");
    HINTERNET s = client->InternetOpenA("contract", INTERNET_OPEN_TYPE_PRECONFIG, 0);
    // Opening the address must fail outright, since nobody vouches for the server's certificate.
    EXPECT_EQ(client->InternetOpenUrlA(s, tls + "/money/" + file("a"), 0), 0u);
}

}  // namespace
}  // namespace tolvane::contract
