#include <gtest/gtest.h>

#include "fakes/Fakes.h"
#include "remote/RemoteText.h"
#include "start/frmWait.h"
#include "start/modService.h"

using namespace tolvane;
using namespace tolvane::fake;

namespace {

const std::string kUrl = "http://vendor.test/x";

TEST(RemoteText, CountedSingleReadTakesAtMostEightBytes) {
    for (auto [body, expected] : std::vector<std::pair<std::string, std::string>>{
             {"1234567", "1234567"}, {"123456789012", "12345678"}, {"", ""}}) {
        World w;
        w.http.responses[kUrl] = {body};
        remote::readCountedSingle(w.ctx, "agent", kUrl);
        EXPECT_EQ(w.ctx.strResult, expected);
        EXPECT_EQ(w.ctx.lngBytesRead, static_cast<int>(expected.size()));
        EXPECT_EQ(w.http.closes.size(), 2u);  // URL first, then the session
    }
}

TEST(RemoteText, ReadUntilEmptyCollectsEightByteReadsAndYields) {
    World w;
    w.http.responses[kUrl] = {"abcdefghijklmnopqrst"};
    std::string text = remote::readUntilEmpty(w.ctx, "agent", kUrl);
    EXPECT_EQ(text, "abcdefghijklmnopqrst");
    EXPECT_EQ(w.http.reads, (std::vector<std::uint32_t>{8, 8, 4, 0}));
    EXPECT_EQ(w.ctx.strResult, "");
    EXPECT_EQ(w.ctx.lngBytesRead, 0);
    EXPECT_EQ(w.windows.yields, 3 + 4);  // three around the opens, one before each read
    ASSERT_EQ(w.http.closes.size(), 2u);
    EXPECT_EQ(w.http.closes[0], w.ctx.hUrl);
    EXPECT_EQ(w.http.closes[1], w.ctx.hSession);
}

TEST(RemoteText, ReadUntilEmptyCopesWithShortPiecesAndStopsAtItsCap) {
    World w;
    w.http.responses[kUrl] = {"abcdefghij", {3, 1, 8}};
    EXPECT_EQ(remote::readUntilEmpty(w.ctx, "agent", kUrl), "abcdefghij");

    World big;
    big.http.responses[kUrl] = {std::string(remote::kTextCap * 4, 'x')};
    EXPECT_EQ(remote::readUntilEmpty(big.ctx, "agent", kUrl).size(), remote::kTextCap);
}

TEST(RemoteText, BytesAreWindows1252) {
    World w;
    w.http.responses[kUrl] = {"Gr\xFC\xDF" "e"};
    EXPECT_EQ(remote::readUntilEmpty(w.ctx, "agent", kUrl), "Grüße");
}

// The system's code page decides, and a character of a multi-byte one survives being split
// between two 8-byte reads.
TEST(RemoteText, BytesAreTheSystemCodePage) {
    World w;
    w.sys.codePage = [](std::string_view b) {
        std::string out;
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (b.substr(i, 2) == "\x82\xA0") out += "あ", ++i;
            else if (b[i] == '\xE4') out += "д";
            else out += b[i];
        }
        return out;
    };
    w.http.responses[kUrl] = {"1234567\x82\xA0\xE4"};
    EXPECT_EQ(remote::readUntilEmpty(w.ctx, "agent", kUrl), "1234567あд");
    w.http.responses[kUrl] = {"\xE4"};
    remote::readCountedSingle(w.ctx, "agent", kUrl);
    EXPECT_EQ(w.ctx.strResult, "д");
}

TEST(RemoteText, UnreachableServerDeliversNothing) {
    World w;  // no response for the URL: the open fails
    EXPECT_EQ(remote::readUntilEmpty(w.ctx, "agent", kUrl), "");
    EXPECT_EQ(w.ctx.hUrl, 0u);
    remote::readCountedSingle(w.ctx, "agent", kUrl);
    EXPECT_EQ(w.ctx.strResult, "");
    World s;
    s.http.failSessions = true;
    EXPECT_EQ(remote::readUntilEmpty(s.ctx, "agent", kUrl), "");
    EXPECT_EQ(s.ctx.hSession, 0u);
}

TEST(RemoteText, BufferKeepsOlderBytesBetweenExchanges) {
    World w;
    w.http.responses[kUrl] = {"1234567"};
    w.http.responses["http://vendor.test/y"] = {"YES"};
    remote::readCountedSingle(w.ctx, "agent", kUrl);
    auto r = remote::readOnce(w.ctx, "agent", "http://vendor.test/y");
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.delivered, "YES");
    EXPECT_EQ(w.ctx.strBuffer, std::string("YES4567") + '\0');
}

TEST(RemoteText, WaitsYieldButTheReadsStayAsTheyWere) {
    World w;
    w.http.responses[kUrl] = {"abcdefghijklmnopqrst"};
    w.http.responses[kUrl].waitAt = 8;
    EXPECT_EQ(remote::readUntilEmpty(w.ctx, "agent", kUrl), "abcdefghijklmnopqrst");
    EXPECT_EQ(w.http.reads, (std::vector<std::uint32_t>{8, 8, 4, 0}));
    EXPECT_EQ(w.windows.yields, 3 + 4 + 3);
    EXPECT_FALSE(w.http.waitHook);

    // The version fetch waits before its only read: the 8 bytes are the same.
    World v;
    v.http.responses[kUrl] = {"123456789012"};
    v.http.responses[kUrl].waitAt = 0;
    remote::readCountedSingle(v.ctx, "agent", kUrl);
    EXPECT_EQ(v.ctx.strResult, "12345678");
    EXPECT_EQ(v.ctx.lngBytesRead, 8);
    EXPECT_EQ(v.windows.yields, 3);
    EXPECT_FALSE(v.http.waitHook);
}

// A text exchange has its time in all: a wait past it is given up, and what came before counts
// as a failed read leaves it. The windows stay alive meanwhile, so a click on Cancel acts.
TEST(RemoteText, AnExchangeEndsAtItsTimeAndTheWindowsStayAliveMeanwhile) {
    World w;
    w.ctx.textTimeLimitMs = 5000;
    w.http.responses[kUrl] = {"abcdefghijklmnopqrst"};
    w.http.responses[kUrl].waitAt = 8;
    w.http.responses[kUrl].waitRounds = 100;
    w.windows.onYield = [&](int) { w.sys.ticks += 1000; };  // each yield a second
    EXPECT_EQ(remote::readUntilEmpty(w.ctx, "agent", kUrl), "abcdefgh");
    EXPECT_LT(w.http.waits, 10) << "the wait was given up at the limit";
    EXPECT_EQ(w.http.reads.back(), 0u);
    EXPECT_FALSE(w.http.waitHook);

    // A fast server is never cut, however long the exchange's yields take in all.
    World fast;
    fast.ctx.textTimeLimitMs = 5000;
    fast.http.responses[kUrl] = {"abcdefghijklmnopqrst"};
    fast.windows.onYield = [&](int) { fast.sys.ticks += 100; };
    EXPECT_EQ(remote::readUntilEmpty(fast.ctx, "agent", kUrl), "abcdefghijklmnopqrst");

    // Cancel clicked on the wait window while the exchange waits ends the program there.
    World c;
    c.store.set("Settings", "Language", "EN");
    c.http.responses["http://vendor.test/money/deflist.txt"] = {"zins.cls:I:Z"};
    c.http.responses["http://vendor.test/money/deflist.txt"].waitAt = 0;
    c.http.responses["http://vendor.test/money/deflist.txt"].waitRounds = 100;
    c.windows.onYield = [&](int) {
        if (c.http.waits > 2)
            FakeWindowSystem::click(static_cast<frmWait&>(*c.windows.find("frmWait")).cmdCancel);
    };
    EXPECT_THROW(Main(c.ctx), ProgramEnded);
    EXPECT_EQ(c.http.waits, 3);
}

}  // namespace
