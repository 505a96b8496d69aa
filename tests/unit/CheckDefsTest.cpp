/*
 * Feeds definition lists to `clsRechner::CheckDefs` through the fake HTTP client and checks the 30
 * slots of `arrDefs` that it fills from slot 1. The cases cover lines split only at CR LF and
 * fields split at the first two colons. They also cover Windows-1252 text, the cap of 30 entries,
 * and names dropped because they leave the folder, hold wildcards or name a device. A dropped line
 * still uses up its slot. Further tests cover the installed flag from the store, a server that
 * gives no response, and a thrown `Failure` reported in one message box.
 */
#include <gtest/gtest.h>

#include "fakes/Fakes.h"
#include "start/Failure.h"
#include "start/clsRechner.h"

using namespace tolvane;
using namespace tolvane::fake;

namespace {

// The only URL given a response. Any other request finds none.
const std::string kListUrl = "http://vendor.test/money/deflist.txt";

struct Def {
    std::string name, en, de;
    bool installed = false;
};

// `expected[i]` is slot i + 1. A default `Def` means that slot must stay empty and not installed.
struct ListCase {
    std::string what;
    std::string list;  // raw bytes
    std::vector<Def> expected;  // entries 1..n; the rest must stay empty
};

// For example, `lines(2, false)` gives `"d1.cls:E1:G1\r\nd2.cls:E2:G2"`. With `true`, a closing CR
// LF follows the last line too.
std::string lines(int n, bool closingCrLf) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
        s += "d" + std::to_string(i) + ".cls:E" + std::to_string(i) + ":G" + std::to_string(i);
        if (i < n || closingCrLf) s += "\r\n";
    }
    return s;
}

// The entries `lines(n, …)` should produce, none marked installed.
std::vector<Def> defs(int n) {
    std::vector<Def> v;
    for (int i = 1; i <= n; ++i) {
        auto k = std::to_string(i);
        v.push_back({"d" + k + ".cls", "E" + k, "G" + k});
    }
    return v;
}

// Checks all 30 slots, so anything written beyond the expected entries also fails.
void check(const Context& ctx, const std::vector<Def>& expected, const std::string& what) {
    for (int i = 1; i <= 30; ++i) {
        const DefEntry& e = ctx.arrDefs[i];
        Def want = i <= static_cast<int>(expected.size()) ? expected[i - 1] : Def{};
        EXPECT_EQ(e.strDefName, want.name) << what << " entry " << i;
        EXPECT_EQ(e.strTextEN, want.en) << what << " entry " << i;
        EXPECT_EQ(e.strTextDE, want.de) << what << " entry " << i;
        EXPECT_EQ(e.bolInstalled, want.installed) << what << " entry " << i;
    }
}

TEST(CheckDefs, ParsesListsWellFormedAndBroken) {
    // Only the first two colons split a line; the rest stay in the German text. `"C:\\x.cls"`
    // therefore yields the name `"C"`. An empty line keeps its slot, empty.
    const std::vector<ListCase> cases = {
        {"three lines", "a.cls:Rate:Zins\r\nb.cld:Loan:Kredit\r\nc.cls:Tax:Steuer",
         {{"a.cls", "Rate", "Zins"}, {"b.cld", "Loan", "Kredit"}, {"c.cls", "Tax", "Steuer"}}},
        {"German text keeps its colons", "a.cls:Time:Zeit: 12:00", {{"a.cls", "Time", "Zeit: 12:00"}}},
        {"one line", "a.cls:E:G", {{"a.cls", "E", "G"}}},
        {"empty English text", "a.cls::Nur deutsch", {{"a.cls", "", "Nur deutsch"}}},
        {"spaces belong to the fields", "a.cls: E : G ", {{"a.cls", " E ", " G "}}},
        {"umlauts from Windows-1252", "z.cls:Interest:Zins f\xFCr Gr\xF6\xDF" "e",
         {{"z.cls", "Interest", "Zins für Größe"}}},
        {"a lone CR or LF does not end a line", "a.cls:E\rx:G\ny", {{"a.cls", "E\rx", "G\ny"}}},
        {"exactly 30 lines", lines(30, false), defs(30)},
        {"a closing CR LF adds no entry", "a.cls:E:G\r\n", {{"a.cls", "E", "G"}}},
        {"30 lines and a closing CR LF", lines(30, true), defs(30)},
        {"more than 30 lines keeps the first 30", lines(45, false), defs(30)},
        {"fewer than two colons", "a.cls:Only\r\nb.cls\r\nc.cls:E:G",
         {{"a.cls", "Only", ""}, {"b.cls", "", ""}, {"c.cls", "E", "G"}}},
        {"an empty line in the middle", "a.cls:E:G\r\n\r\nc.cls:E:G",
         {{"a.cls", "E", "G"}, {}, {"c.cls", "E", "G"}}},
        {"names that leave the folder are dropped",
         "..\\..\\x.cls:E:G\r\n/etc/x.cls:E:G\r\nC:\\x.cls:E:G\r\n..:E:G\r\nok.cls:E:G\r\n"
         "a\x01" "b.cls:E:G",
         // "C:\\x.cls" splits at its drive colon into the plain name "C".
         {{}, {}, {"C", "\\x.cls", "E:G"}, {}, {"ok.cls", "E", "G"}, {}}},
        {"names with wildcards are dropped: a clean-up would take other files",
         "*:E:G\r\n*.cls:E:G\r\na?.cls:E:G\r\nok.cls:E:G",
         {{}, {}, {}, {"ok.cls", "E", "G"}}},
        {"names Windows would write as another file or a device are dropped",
         "quarnel.exe.:E:G\r\nZins.cls. .:E:G\r\nCON:E:G\r\nnul.txt:E:G\r\ncom1.cls:E:G\r\n"
         "LPT9:E:G\r\nAux .cls:E:G\r\na<b.cls:E:G\r\na>b:E:G\r\na|b:E:G\r\na\"b:E:G\r\n"
         "console.cls:E:G\r\ncom10.cls:E:G\r\n.hidden.cls:E:G",
         {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
          {"console.cls", "E", "G"}, {"com10.cls", "E", "G"}, {".hidden.cls", "E", "G"}}},
    };
    // A fresh World for each case, so no slot carries over. No case may open a box or set
    // `strResult`.
    for (const auto& c : cases) {
        World w;
        w.http.responses[kListUrl] = {c.list};
        clsRechner(w.ctx).CheckDefs();
        check(w.ctx, c.expected, c.what);
        EXPECT_TRUE(w.windows.boxes.empty()) << c.what;
        EXPECT_EQ(w.ctx.strResult, "") << c.what;
    }
}

TEST(CheckDefs, MarksWhatTheStoreRecordsAsInstalled) {
    World w;
    w.http.responses[kListUrl] = {"Zins.CLS:E:G\r\nb.cls:E:G\r\nc.cls:E:G\r\nd.cls:E:G\r\ne.cls:E:G"};
    // `"Zins.CLS"` is found under its lower-case key. A definition counts as installed when a
    // value is stored and is not exactly `"NO"`. So slot 3 (`"no"`) and slot 5 (empty) are
    // installed, while slot 4 (nothing stored) and slot 2 (`"NO"`) are not.
    w.store.set("Quarnel", "zins.cls", "Zinsen");  // registered under the lower-case name
    w.store.set("Quarnel", "b.cls", "NO");
    w.store.set("Quarnel", "c.cls", "no");  // exact comparison: this is not "NO"
    w.store.set("Quarnel", "e.cls", "");
    clsRechner(w.ctx).CheckDefs();
    auto& d = w.ctx.arrDefs;
    EXPECT_TRUE(d[1].bolInstalled);
    EXPECT_FALSE(d[2].bolInstalled);
    EXPECT_TRUE(d[3].bolInstalled);
    EXPECT_FALSE(d[4].bolInstalled);
    EXPECT_TRUE(d[5].bolInstalled);
}

// Without a response the table stays empty and no box appears, yet the request was still sent with
// the program's user agent.
TEST(CheckDefs, UnreachableServerLeavesTheTableUntouchedSilently) {
    World w;
    clsRechner(w.ctx).CheckDefs();
    check(w.ctx, {}, "unreachable");
    EXPECT_TRUE(w.windows.boxes.empty());
    EXPECT_EQ(w.http.opens.at(0).agent, "Tolvane DownloadManager v.3.2");
}

// A `Failure` thrown while the URL opens leaves the table empty. It is reported in exactly one
// box, style 16, whose German and English prompt ends with the failure's message.
TEST(CheckDefs, FailureWhileFetchingIsReported) {
    World w;
    w.http.responses[kListUrl] = {"a.cls:E:G"};
    w.http.onOpenUrl = [](const std::string&) { throw Failure(429, "Cannot load the client"); };
    clsRechner(w.ctx).CheckDefs();
    check(w.ctx, {}, "failure");
    ASSERT_EQ(w.windows.boxes.size(), 1u);
    EXPECT_EQ(w.windows.boxes[0].style, 16);
    EXPECT_EQ(w.windows.boxes[0].title, "CheckDefs-Function");
    EXPECT_EQ(w.windows.boxes[0].prompt,
              "Wenn Sie diesen Fehler sehen, melden Sie diesen bitte an Tolvane: \r\n\r\n"
              "If you see this error, please notify Tolvane\r\n\r\nCannot load the client");
}

}  // namespace
