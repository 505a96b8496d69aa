/*
 * Checks the HTTP rules one at a time, each on hand-built Answer values rather than live traffic.
 * It covers the status, location and framing headers that sort an answer into body, redirect or
 * refused, and header reading and Content-Range parsing. It also covers redirect resolution with
 * its https-only ratchet and the handle table's numbering. BodyCount is tested on counting bytes
 * against an announced length or cap and on validating resumes, and RateGuard on measuring
 * throughput only while waiting. The answer() and first() helpers give each case a baseline so a
 * row states only what it varies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "remote/HttpRules.h"

namespace tolvane::http {
namespace {

using namespace std::chrono_literals;

// Only status and location are set; every other field keeps Answer's default, so length and range
// headers play no part unless a case adds them.
Answer answer(int status, std::string location = {}) {
    Answer a;
    a.status = status;
    a.location = std::move(location);
    return a;
}

// A 206 is a body only when a range was asked for; other 2xx codes are refused. A 3xx is a
// redirect only with a location, and even with one, 300 is refused. Status 0 is refused.
TEST(HttpRulesTest, OnlyA200OrAnAskedFor206IsABody) {
    struct Case {
        Answer a;
        bool askedRange;
        Kind kind;
    } cases[] = {
        {answer(200), false, Kind::Body},
        {answer(200), true, Kind::Body},
        {answer(206), true, Kind::Body},
        {answer(206), false, Kind::Refused},
        {answer(204), false, Kind::Refused},
        {answer(299), false, Kind::Refused},
        {answer(300, "/x"), false, Kind::Refused},
        {answer(304), false, Kind::Refused},
        {answer(302), false, Kind::Refused},
        {answer(302, "/x"), false, Kind::Redirect},
        {answer(308, "/x"), false, Kind::Redirect},
        {answer(404), false, Kind::Refused},
        {answer(500), false, Kind::Refused},
        {answer(0), false, Kind::Refused},
    };
    // The message prints status, location and the range flag so a failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(classify(c.a, c.askedRange), c.kind)
            << c.a.status << " " << c.a.location << " asked " << c.askedRange;
}

TEST(HttpRulesTest, HeadersAreReadWithoutRegardToCase) {
    Answer a;
    // The unknown header and the line without a colon are fed in to show they leave the tracked
    // fields alone. The location value loses its surrounding spaces, "  /next " giving "/next".
    for (const char* line :
         {"content-length: 42\r\n", "ETAG: \"x\"\r\n", "Accept-Ranges: bytes\r\n",
          "location:  /next \r\n", "Content-Range: bytes 1-2/3\r\n", "X: y\r\n", "no colon\r\n"})
        readHeader(a, line);
    EXPECT_EQ(a.contentLength, 42);
    EXPECT_EQ(a.etag, "\"x\"");
    EXPECT_TRUE(a.acceptRanges);
    EXPECT_EQ(a.location, "/next");
    EXPECT_EQ(a.contentRange, "bytes 1-2/3");
    // A later header replaces the earlier value: 42 is overwritten, and a signed value yields -1,
    // not -5.
    readHeader(a, "Content-Length: -5\r\n");
    EXPECT_EQ(a.contentLength, -1) << "no number is no length";
}

// A length is one or more decimal digits; anything else, or two that differ, makes the
// answer one whose body cannot be framed, and it is refused. Under a Transfer-Encoding the
// length means nothing at all.
TEST(HttpRulesTest, OnlyPlainAgreeingDigitsAreALength) {
    struct Case {
        std::vector<const char*> values;
        bool chunked;
        std::int64_t length;  // -1: none to count against
        Kind kind;
    } cases[] = {
        {{"9000"}, false, 9000, Kind::Body},
        {{"0"}, false, 0, Kind::Body},
        {{"000042"}, false, 42, Kind::Body},
        {{"9223372036854775807"}, false, INT64_MAX, Kind::Body},
        {{"20326", "20326"}, false, 20326, Kind::Body},
        {{"20326, 20326"}, false, 20326, Kind::Body},
        {{}, false, -1, Kind::Body},
        {{"0x4f66"}, false, -1, Kind::Refused},
        {{"99999999999999999999999"}, false, -1, Kind::Refused},
        {{"9223372036854775808"}, false, -1, Kind::Refused},
        {{"-5"}, false, -1, Kind::Refused},
        {{"+9000"}, false, -1, Kind::Refused},
        {{"9 000"}, false, -1, Kind::Refused},
        {{"9000;"}, false, -1, Kind::Refused},
        {{""}, false, -1, Kind::Refused},
        {{"20326", "100"}, false, -1, Kind::Refused},
        {{"100", "20326"}, false, -1, Kind::Refused},
        {{"100, 20326"}, false, -1, Kind::Refused},
        {{"20326", "x", "20326"}, false, -1, Kind::Refused},
        {{"20326", "100"}, true, -1, Kind::Body},
        {{"0x4f66"}, true, -1, Kind::Body},
        {{"9000"}, true, -1, Kind::Body},
    };
    // Each row starts from a fresh 200 answer. The Transfer-Encoding line, when present, is read
    // first. Each value becomes its own Content-Length line, and the trace joins them as
    // "[20326][100]".
    for (const auto& c : cases) {
        Answer a = answer(200);
        std::string trace;
        if (c.chunked) readHeader(a, "Transfer-Encoding: chunked\r\n");
        for (const char* v : c.values) {
            readHeader(a, std::string("Content-Length: ") + v + "\r\n");
            trace += std::string("[") + v + "]";
        }
        SCOPED_TRACE(trace + (c.chunked ? " chunked" : ""));
        // Equal repeats, whether as separate headers or a comma list, agree on one length.
        // INT64_MAX is accepted but one more overflows and is refused. Under chunked framing the
        // length is -1 whatever was sent.
        EXPECT_EQ(a.bodyLength(), c.length);
        EXPECT_EQ(classify(a, false), c.kind);
    }
    // A bad length is no body, whatever the status says it is.
    Answer redirect = answer(302, "/x");
    // A Redirect without this header, the same status and location turn Refused because the length
    // cannot be read.
    readHeader(redirect, "Content-Length: 0x10\r\n");
    EXPECT_EQ(classify(redirect, false), Kind::Refused);
}

// Closing a session closes what was opened through it and nothing else; a closed number is
// never given out again, so it cannot reach a later transfer.
TEST(HttpRulesTest, HandleTableClosesASessionWithItsTransfersAndNeverReusesANumber) {
    // Transfer records its session number so the table can find the transfers to close along with
    // a session.
    struct Session {};
    struct Transfer {
        std::uint32_t session = 0;
    };
    HandleTable<std::unique_ptr<Session>, std::unique_ptr<Transfer>> table;
    const auto s1 = table.addSession(std::make_unique<Session>());
    const auto s2 = table.addSession(std::make_unique<Session>());
    auto transferOf = [](std::uint32_t session) {
        auto t = std::make_unique<Transfer>();
        t->session = session;
        return t;
    };
    const auto a = table.addTransfer(transferOf(s1));
    const auto b = table.addTransfer(transferOf(s1));
    const auto c = table.addTransfer(transferOf(s2));
    EXPECT_NE(s1, 0u);
    // Five distinct numbers show that sessions and transfers are drawn from one shared numbering.
    EXPECT_EQ(std::set<std::uint32_t>({s1, s2, a, b, c}).size(), 5u);
    EXPECT_TRUE(table.close(s1));
    EXPECT_FALSE(table.session(s1));
    EXPECT_FALSE(table.transfer(a));
    EXPECT_FALSE(table.transfer(b));
    ASSERT_TRUE(table.transfer(c));
    EXPECT_TRUE(table.session(s2));
    EXPECT_FALSE(table.close(a)) << "closed with its session";
    // 0 is never a handle, matching the check that s1 is non-zero.
    EXPECT_FALSE(table.close(0));
    const auto d = table.addTransfer(transferOf(s2));
    // d is above c even though a, b and c were freed, so numbers keep rising instead of being
    // reused.
    EXPECT_GT(d, c);
    EXPECT_FALSE(table.transfer(s2)) << "a session is no URL handle";
    EXPECT_TRUE(table.close(c));
    EXPECT_TRUE(table.transfer(d));
}

TEST(HttpRulesTest, ContentRangeNeedsFirstLastAndTotalInOrder) {
    // Last is the final byte index, so 100-199 of 200 ends exactly at the total.
    auto r = parseContentRange("bytes 100-199/200");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 100);
    EXPECT_EQ(r->last, 199);
    EXPECT_EQ(r->total, 200);
    auto star = parseContentRange("bytes 0-9/*");
    ASSERT_TRUE(star);
    EXPECT_EQ(star->total, -1);
    // Rejected are: last below first, last equal to total, a "*" range, a missing total, a unit
    // other than bytes, a negative start, a non-numeric total and an empty string.
    for (const char* bad : {"bytes 100-99/200", "bytes 0-200/200", "bytes */200", "bytes 1-2",
                            "items 0-1/2", "bytes -1-2/3", "bytes 0-1/x", ""})
        EXPECT_FALSE(parseContentRange(bad)) << bad;
}

TEST(HttpRulesTest, RedirectsResolveAndNeverLeaveHttps) {
    const std::string here = "http://h:1/money/a.txt?q=1";
    // An absolute path keeps scheme, host and port. A relative name replaces the last segment and
    // drops the query. A scheme-relative location borrows the base's scheme, and a blank location
    // resolves to an empty string.
    EXPECT_EQ(resolveLocation(here, "/x/y"), "http://h:1/x/y");
    EXPECT_EQ(resolveLocation(here, "b.txt"), "http://h:1/money/b.txt");
    EXPECT_EQ(resolveLocation(here, "//other/z"), "http://other/z");
    EXPECT_EQ(resolveLocation(here, "https://s/z"), "https://s/z");
    EXPECT_EQ(resolveLocation("http://h", "z"), "http://h/z");
    EXPECT_EQ(resolveLocation(here, " "), "");

    // httpsOnly is in/out state across a redirect chain. The first https hop sets it, and from
    // then on plain http is refused. Scheme matching ignores case, and schemes other than http and
    // https are never allowed.
    bool httpsOnly = false;
    EXPECT_TRUE(redirectAllowed("http://a/", httpsOnly));
    EXPECT_TRUE(redirectAllowed("HTTPS://a/", httpsOnly));
    EXPECT_TRUE(httpsOnly);
    EXPECT_FALSE(redirectAllowed("http://a/", httpsOnly)) << "never back to http";
    EXPECT_FALSE(redirectAllowed("ftp://a/", httpsOnly));
    EXPECT_FALSE(redirectAllowed("file:///etc/passwd", httpsOnly));
}

// Models the first full answer: ranges accepted, a strong ETag and a Last-Modified date, for a
// later resume to be matched against.
Answer first(std::int64_t length) {
    Answer a = answer(200);
    a.contentLength = length;
    a.acceptRanges = true;
    a.etag = "\"v1\"";
    a.lastModified = "Mon, 01 Jan 2024 00:00:00 GMT";
    return a;
}

TEST(HttpRulesTest, ResumeMustContinueTheSameVersionToItsEnd) {
    Limits limits;
    // A 206 that carries first()'s validators; only the range and length vary from case to case.
    auto resume = [](std::string range, std::int64_t length = -1) {
        Answer a = first(length);
        a.status = 206;
        a.contentRange = std::move(range);
        return a;
    };
    Answer changedTag = resume("bytes 1000-9999/10000");
    changedTag.etag = "\"v2\"";
    Answer changedDate = resume("bytes 1000-9999/10000");
    changedDate.lastModified = "Tue, 02 Jan 2024 00:00:00 GMT";
    Answer whole200 = first(10000);
    struct Case {
        const char* what;
        Answer a;
        bool accepted;
    } cases[] = {
        {"the rest", resume("bytes 1000-9999/10000"), true},
        {"the rest, with its length", resume("bytes 1000-9999/10000", 9000), true},
        {"a length shorter than the range", resume("bytes 1000-9999/10000", 500), false},
        {"ends early", resume("bytes 1000-4999/10000"), false},
        {"starts elsewhere", resume("bytes 0-9999/10000"), false},
        {"another total", resume("bytes 1000-10999/11000"), false},
        {"no range", resume(""), false},
        {"another ETag", changedTag, false},
        {"another date", changedDate, false},
        {"a 200", whole200, false},
    };
    // With 1000 of 10000 bytes received, only bytes 1000-9999/10000 continues the file. A
    // Content-Length other than the range's 9000 bytes is rejected, and so is a different total,
    // ETag or date, or a plain 200. Every rejection leaves a failure text.
    for (const auto& c : cases) {
        BodyCount count(limits);
        count.begin(first(10000));
        EXPECT_EQ(count.validator(), "\"v1\"");
        ASSERT_TRUE(count.add(1000));
        EXPECT_FALSE(count.whole());
        ASSERT_TRUE(count.canResume());
        EXPECT_EQ(count.acceptResume(c.a), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_FALSE(count.failure().empty()) << c.what;
        }
    }
    BodyCount count(limits);
    count.begin(first(10000));
    count.add(1000);
    ASSERT_TRUE(count.acceptResume(resume("bytes 1000-9999/10000")));
    // 1000 + 9000 reaches the announced 10000, so the count is whole; any further byte is an
    // overrun.
    EXPECT_TRUE(count.add(9000));
    EXPECT_TRUE(count.whole());
    EXPECT_FALSE(count.add(1)) << "past the announced end";
    EXPECT_EQ(count.failure(), why::kOverrun);
}

TEST(HttpRulesTest, ResumesNeedAStrongValidatorAndStopAfterThree) {
    Limits limits;
    Answer weak = first(100);
    // A W/ prefix marks the ETag as weak, so the validator falls back to Last-Modified.
    weak.etag = "W/\"v1\"";
    BodyCount byDate(limits);
    byDate.begin(weak);
    EXPECT_EQ(byDate.validator(), weak.lastModified);
    Answer none = first(100);
    none.acceptRanges = false;
    BodyCount cannot(limits);
    cannot.begin(none);
    byDate.add(10);
    cannot.add(10);
    EXPECT_FALSE(cannot.canResume());

    BodyCount count(limits);
    count.begin(first(100));
    // With nothing counted yet, bytes 0-99/100 is the continuation each time. After kMaxResumes
    // accepted resumes, canResume turns false.
    for (int i = 0; i < kMaxResumes; ++i) {
        ASSERT_TRUE(count.canResume());
        Answer a = first(-1);
        a.status = 206;
        a.contentRange = "bytes 0-99/100";
        count.acceptResume(a);
    }
    EXPECT_FALSE(count.canResume());
}

TEST(HttpRulesTest, BodyWithoutLengthStopsAtTheCap) {
    Limits limits;
    limits.bodyCap = 5000;
    BodyCount count(limits);
    // Without a length, bodyCap acts as the end: exactly 5000 bytes is whole and the 5001st fails
    // with a byte-count message.
    count.begin(first(-1));
    EXPECT_TRUE(count.add(5000));
    EXPECT_TRUE(count.whole());
    EXPECT_FALSE(count.add(1));
    EXPECT_EQ(count.failure(), "the file is larger than the limit of 5000 bytes");
    // 2 << 30 is 2147483648 bytes, which the message shows as 2048 MiB rather than bytes.
    limits.bodyCap = 2LL << 30;
    EXPECT_EQ(why::tooLarge(limits), "the file is larger than the limit of 2048 MiB");
}

// Only time between startWaiting and stopWaiting fills the 1 s window. 900 ms are spent waiting
// and the 59.1 s gap is not counted. After 50 ms more (950 ms) there is no verdict yet, and at 100
// ms the window is full with 1000 bytes, below 1024, so it stalls.
TEST(HttpRulesTest, MinimumRateCountsOnlyTimeSpentWaiting) {
    Limits limits;
    limits.window = 1000ms;
    limits.minBytes = 1024;
    RateGuard rate(limits);
    const auto t0 = RateGuard::Clock::time_point{} + 1h;
    rate.startWaiting(t0);
    rate.add(1000);
    EXPECT_FALSE(rate.stalled(t0 + 900ms));
    rate.stopWaiting(t0 + 900ms);
    // The caller is busy for a long time: no stall.
    rate.startWaiting(t0 + 60s);
    EXPECT_FALSE(rate.stalled(t0 + 60s + 50ms));
    EXPECT_TRUE(rate.stalled(t0 + 60s + 100ms)) << "1000 bytes in a 1 s window";

    RateGuard living(limits);
    living.startWaiting(t0);
    // At 1100 bytes per second every window clears 1024 bytes; the eleventh second brings none and
    // stalls.
    for (int i = 1; i <= 10; ++i) {
        living.add(1100);
        EXPECT_FALSE(living.stalled(t0 + i * 1000ms)) << "window " << i;
    }
    EXPECT_TRUE(living.stalled(t0 + 11000ms)) << "a window without a byte";
    EXPECT_EQ(why::stalled(limits),
              "the server sent less than 1 KiB in 1 s; the line is too "
              "slow or stalled");
}

}  // namespace
}  // namespace tolvane::http
