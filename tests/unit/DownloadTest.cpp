/*
 * Tests clsDownload::CopyURLToFile through a Harness that links a download to its frmShowDownload
 * window and runs it against fake HTTP, files and windows. The body is read chunk by chunk into a
 * part file beside the target, with one window yield for each read. The part replaces the target
 * only after the body is whole and the part is closed. A failure shows one message box, keeps the
 * old file, and closes every handle, file and the window. Retries leave a trace: each one used
 * wraps FileName in another pair of quotes, and the tests count retries by that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

#include "fakes/Fakes.h"
#include "remote/ReleaseList.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/Failure.h"

using namespace tolvane;
using namespace tolvane::fake;

namespace {

// Its path "money/a.cls" is also the entry named in the signing list of the keyed test.
const std::string kUrl = "http://vendor.test/money/a.cls";
const std::string kFolder = "C:\\Programme\\tolvane";
const std::string kTarget = kFolder + "\\a.cls";
const std::string kQuoted = "\"" + kTarget + "\"";
// The old content is longer than most bodies, so a partial overwrite of the target could not pass
// for the old file.
const std::string kOld = std::string(6000, 'O');  // longer than most bodies below
const std::string kCrLf = "\r\n";
const std::string kReadFailed =
    "An error occurred calling InternetReadFile function: the connection was interrupted "
    "before the whole file arrived";

// A fixed pattern that includes zero bytes. A body mangled as text, or chunks put in the wrong
// order, would fail the byte comparison.
std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return s;
}

// Builds the English error box text: the first description in parentheses, the error number, the
// description, then the hint for a manual download.
std::string englishMessage(const std::string& first, std::int32_t number,
                           const std::string& description) {
    return "Error in download: (" + first + ") " + kCrLf + std::to_string(number) + kCrLf + kCrLf +
           description + kCrLf + kCrLf +
           "Please go to vendor.test/money/rechneren.htm to download the requested files "
           "manually.";
}

// One download as the run makes it, against a fresh world with an old target file.
struct Harness {
    World w;
    // Set by run. The download and its window point at each other before the window is shown.
    std::shared_ptr<clsDownload> download;
    std::shared_ptr<frmShowDownload> window;

    explicit Harness(const std::string& language = "EN") {
        w.ctx.strLanguage = language;
        // Every harness starts with an old target file, so keeping or replacing it can be checked.
        w.sys.addFile(kTarget, kOld);
    }

    // pieces gives the sizes of the first arrivals. failReadAfter makes a read fail once that many
    // bytes have been delivered.
    void serve(std::string body, std::vector<std::size_t> pieces = {},
               std::optional<std::size_t> failReadAfter = std::nullopt) {
        FakeResponse& r = w.http.responses[kUrl];
        r.body = std::move(body);
        r.pieces = std::move(pieces);
        r.failReadAfter = failReadAfter;
    }

    void run(const std::string& url = kUrl, const std::string& fileName = kTarget) {
        download = std::make_shared<clsDownload>(w.ctx);
        download->URL = url;
        download->FileName = fileName;
        window = std::make_shared<frmShowDownload>();
        window->objDownload = download;
        download->frmShowDownload = window;
        // The window is shown without a modal loop. CopyURLToFile then runs the whole download
        // before returning.
        w.windows.show(window, false);
        download->CopyURLToFile();
    }

    Control& cancelButton() {
        // Looks the window up by name, so this throws if the window has already been unloaded.
        return static_cast<frmShowDownload&>(*w.windows.find("frmShowDownload")).cmdCancel;
    }

    // Every handle that was opened is closed, URL first; the file is closed; the window is gone.
    void expectReleased(const std::vector<HINTERNET>& closes) {
        EXPECT_EQ(w.http.closes, closes);
        EXPECT_TRUE(w.sys.openFiles.empty());
        EXPECT_FALSE(window->loaded);
        EXPECT_EQ(w.windows.find("frmShowDownload"), nullptr);
    }

    void expectNoStrayFiles() {
        for (auto& [key, name] : w.sys.fileNames) {
            // A quoted FileName from a retry must never reach the file system, and no part file
            // may be left over.
            EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
            EXPECT_EQ(name.find('"'), std::string::npos) << name;
        }
    }

    void expectOldFileKept() {
        EXPECT_EQ(w.sys.content(kTarget), kOld);
        EXPECT_FALSE(download->bolComplete);
        expectNoStrayFiles();
    }

    const MessageBoxCall& onlyBox() {
        // Throws rather than using ASSERT, because ASSERT cannot be used in a function that
        // returns a reference.
        if (w.windows.boxes.size() != 1) throw std::logic_error("expected exactly one box");
        return w.windows.boxes[0];
    }
};

TEST(Download, BodiesArriveByteExactAndReplaceTheOldFileOnlyAtTheEnd) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> pieces;
        // reads records the size of each read. For 10000 bytes in pieces 1, 4095 and 17 they are
        // 1, 4095, 17, then 4096, then 10000-8209=1791, then the empty read that ends the body.
        std::vector<std::uint32_t> reads;  // expected; empty: only the count is checked
        std::size_t readCount;
        // These cases show the request size: the larger of 4096 and what is held ahead, capped at
        // 1 MiB. A 100-byte lead still reads 4096, and a 6000-byte lead gives 6000, 6000, 6000,
        // 2000.
        std::optional<std::size_t> ahead = std::nullopt;  // what the client holds ahead
    };
    constexpr std::uint32_t MiB = 1 << 20;
    // 1 MiB in 4096-byte reads takes 256 reads plus the empty one, which makes 257.
    for (const Case& c : std::vector<Case>{
             {0, {}, {0}, 1},
             {4096, {}, {4096, 0}, 2},
             {4097, {}, {4096, 1, 0}, 3},
             {10000, {1, 4095, 17}, {1, 4095, 17, 4096, 1791, 0}, 6},
             {1 << 20, {}, {}, 257},
             // What has arrived is taken whole, up to a piece, and a read never asks for more.
             {3 * MiB + 5, {}, {MiB, MiB, MiB, 5, 0}, 5, 3 * MiB + 5},
             {20000, {}, {6000, 6000, 6000, 2000, 0}, 5, 6000},
             {10000, {}, {4096, 4096, 1808, 0}, 4, 100}}) {
        SCOPED_TRACE(c.size);
        Harness h;
        const std::string body = bytes(c.size);
        h.serve(body, c.pieces);
        h.w.http.responses[kUrl].ahead = c.ahead;
        bool oldKeptMeanwhile = true;
        // Checked at every yield, so the target must hold its old content until the last read is
        // done.
        h.w.windows.onYield = [&](int) { oldKeptMeanwhile &= h.w.sys.content(kTarget) == kOld; };
        h.run();
        EXPECT_TRUE(oldKeptMeanwhile);
        EXPECT_TRUE(h.download->bolComplete);
        EXPECT_EQ(h.w.sys.content(kTarget), body);
        if (!c.reads.empty()) {
            EXPECT_EQ(h.w.http.reads, c.reads);
        }
        EXPECT_EQ(h.w.http.reads.size(), c.readCount);
        EXPECT_EQ(h.w.windows.yields, static_cast<int>(c.readCount));  // one per chunk
        EXPECT_TRUE(h.w.windows.boxes.empty());
        EXPECT_EQ(h.download->FileName, kTarget);
        EXPECT_EQ(h.window->lblDownload.caption, kTarget);
        ASSERT_EQ(h.w.http.opens.size(), 1u);
        EXPECT_EQ(h.w.http.opens[0].agent, "tolvane-download-manager");
        EXPECT_EQ(h.w.http.opens[0].url, kUrl);
        EXPECT_EQ(h.w.http.opens[0].flags, INTERNET_FLAG_EXISTING_CONNECT);
        // Both the URL handle and the session are closed, the URL handle first.
        h.expectReleased({101, 100});
        h.expectNoStrayFiles();
    }
}

TEST(Download, NewFileIsCreatedInAPartOfItsOwnAndOnlyLeftoverPartsGo) {
    Harness h;
    // No target exists here, so the download creates a new file.
    h.w.sys.files.clear();
    h.w.sys.fileNames.clear();
    const std::string leftover = kFolder + "\\.a.cls.part-killed";
    h.w.sys.addFile(leftover, "left by an interrupted program");
    // Another copy of the program is writing the same file right now.
    const int other = h.w.sys.freeFile();
    const std::string othersPart = h.w.sys.openPartFile(kTarget, other);
    h.w.sys.writeBytes(other, "the other copy's bytes");
    const std::string body = bytes(5000);
    h.serve(body);
    int partsWhileCopying = 0;
    // Counted at the first yield, before any read. By then this download's part already exists
    // next to the other writer's.
    h.w.windows.onYield = [&](int n) {
        if (n != 1) return;
        for (auto& [key, name] : h.w.sys.fileNames)
            partsWhileCopying += name.find("\\.a.cls.part-") != std::string::npos;
    };
    h.w.sys.slashDisplay = true;
    h.run();
    EXPECT_EQ(h.w.sys.content(kTarget), body);
    EXPECT_TRUE(h.download->bolComplete);
    EXPECT_FALSE(h.w.sys.exists(leftover));
    EXPECT_EQ(h.w.sys.content(othersPart), "the other copy's bytes");
    EXPECT_EQ(partsWhileCopying, 2);  // the other copy's and this one's
    h.w.sys.closeFile(other);
    h.w.sys.deleteFiles(othersPart);
    h.expectNoStrayFiles();
    // The label shows the path with forward slashes while the file itself is still written at the
    // backslashed path.
    EXPECT_EQ(h.window->lblDownload.caption, "C:/Programme/tolvane/a.cls");  // as the user reads it
}

TEST(Download, BarStepsOncePerChunkAndWraps) {
    Harness h;
    // Eleven chunks plus the empty read give twelve yields.
    h.serve(bytes(11 * 4096));
    std::vector<double> widths;
    h.w.windows.onYield = [&](int) {
        widths.push_back(
            static_cast<frmShowDownload&>(*h.w.windows.find("frmShowDownload")).lblPercent.width);
    };
    h.run();
    // Eleven chunks and the empty read that ends the body.
    EXPECT_EQ(widths, (std::vector<double>{735, 1235, 1735, 2235, 2735, 3235, 3735, 4235, 4735,
                                           5235, 735, 1235}));
}

TEST(Download, LineUnderTheBarSaysWhatArrivedOfHowMuchAndHowFast) {
    struct Case {
        const char* language;
        bool announced;
        std::vector<std::string> lines;  // at each yield
    };
    const std::vector<Case> cases{
        {"EN",
         true,
         {"0.0 of 20.5 kB", "4.0 of 20.5 kB", "8.1 of 20.5 kB", "12.2 of 20.5 kB",
          "16.3 of 20.5 kB — 16.4 kB/s — 1 s left", "20.5 of 20.5 kB — 16.4 kB/s — 0 s left"}},
        {"SG",
         true,
         {"0,0 von 20,5 kB", "4,0 von 20,5 kB", "8,1 von 20,5 kB", "12,2 von 20,5 kB",
          "16,3 von 20,5 kB — 16,4 kB/s — noch 1 s", "20,5 von 20,5 kB — 16,4 kB/s — noch 0 s"}},
        {"EN",
         false,
         {"0 B", "4.0 kB", "8.1 kB", "12.2 kB", "16.3 kB — 16.4 kB/s", "20.4 kB — 16.4 kB/s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.announced ? " announced" : " no size"));
        Harness h(c.language);
        // 5 × 4096 = 20480 bytes, shown as 20.5 kB. Six yields: one before each of the five chunks
        // and one before the empty read.
        h.serve(bytes(5 * 4096));
        h.w.http.responses[kUrl].announceLength = c.announced;
        std::vector<std::string> lines;
        // A chunk every quarter second; the speed shows once a second was seen.
        h.w.sys.ticks = 1000;
        h.w.windows.onYield = [&](int) {
            lines.push_back(
                static_cast<frmShowDownload&>(*h.w.windows.find("frmShowDownload"))
                    .lblProgress.caption);
            h.w.sys.ticks += 250;
        };
        h.run();
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(Download, CancelStopsBeforeTheNextReadAndKeepsTheOldFile) {
    for (int at : {1, 3}) {
        SCOPED_TRACE(at);
        Harness h;
        h.serve(bytes(5 * 4096));
        h.w.windows.onYield = [&](int n) {
            // A click at yield n comes before read n, so exactly n-1 reads happen.
            if (n == at) FakeWindowSystem::click(h.cancelButton());
        };
        h.run();
        EXPECT_EQ(h.w.http.reads.size(), static_cast<std::size_t>(at - 1));
        EXPECT_TRUE(h.download->bolCancel);
        EXPECT_TRUE(h.w.windows.boxes.empty());
        h.expectOldFileKept();
        h.expectReleased({101, 100});

        // A click that reaches the window after the download was released does nothing.
        h.download.reset();
        FakeWindowSystem::click(h.window->cmdCancel);
    }
}

TEST(Download, WaitingReadRunsTheEventsAndACancelThereEndsItAsACancel) {
    // No cancel: the waits yield, and the file arrives whole.
    Harness whole;
    whole.serve(bytes(3 * 4096));
    // The fake makes reads after 4096 bytes wait, running the wait hook. Each run of the hook
    // yields once as well.
    whole.w.http.responses[kUrl].waitAt = 4096;
    whole.run();
    EXPECT_EQ(whole.w.http.waits, 3);
    EXPECT_EQ(whole.w.windows.yields, 4 + 3) << "one per pass, and one per run of the hook";
    EXPECT_EQ(whole.w.sys.content(kTarget), bytes(3 * 4096));
    EXPECT_FALSE(whole.w.http.waitHook) << "the hook ends with the download";

    // A cancel clicked during the wait: no retry, no message, the old file kept.
    Harness h;
    h.serve(bytes(3 * 4096));
    h.w.http.responses[kUrl].waitAt = 4096;
    h.w.windows.onYield = [&](int n) {
        // Yield 3 is the first run of the hook during the second read. That read returns 0 but
        // must end as a cancel, not as the end of the body.
        if (n == 3) FakeWindowSystem::click(h.cancelButton());  // the hook's first yield
    };
    h.run();
    EXPECT_EQ(h.w.http.waits, 1);
    EXPECT_EQ(h.w.http.reads, (std::vector<std::uint32_t>{4096, 0}));
    EXPECT_TRUE(h.w.windows.boxes.empty());
    h.expectOldFileKept();
    h.expectReleased({101, 100});
    EXPECT_FALSE(h.w.http.waitHook);
}

TEST(Download, EmptyUrlOrFileNameFailsTwiceAndTouchesNothing) {
    const std::string invalid = "Invalid procedure call or argument";
    struct Case {
        std::string url, fileName, fileNameAfter;
    };
    // Each failure uses its one retry, so FileName comes back quoted once. An empty name becomes a
    // pair of quotes.
    for (const Case& c : std::vector<Case>{{"", kTarget, kQuoted}, {kUrl, "", "\"\""}}) {
        Harness h;
        h.serve("body");
        h.run(c.url, c.fileName);
        EXPECT_EQ(h.download->FileName, c.fileNameAfter);
        const auto& box = h.onlyBox();
        EXPECT_EQ(box.prompt, englishMessage(invalid, 5, invalid));
        EXPECT_EQ(box.style, 16);
        EXPECT_EQ(box.title, "Error in download");
        // Nothing is contacted and only the old target exists afterwards.
        EXPECT_TRUE(h.w.http.agents.empty());
        EXPECT_EQ(h.w.sys.files.size(), 1u);
        h.expectOldFileKept();
        h.expectReleased({});
    }
}

TEST(Download, UnreachableServerMessageInBothLanguages) {
    const std::string description =
        "An error occurred calling InternetOpenUrl function. InternetSession=100, URL=" + kUrl;
    struct Case {
        std::string language, base, prompt, title;
    };
    for (const Case& c : std::vector<Case>{
             {"EN", "http://vendor.test", englishMessage(description, -2147220504, description),
              "Error in download"},
             {"EN", "http://127.0.0.1:8080",
              "Error in download: (" + description + ") \r\n-2147220504\r\n\r\n" + description +
                  "\r\n\r\nPlease go to 127.0.0.1:8080/money/rechneren.htm to download the "
                  "requested files manually.",
              "Error in download"},
             {"SG", "https://vendor.test",
              "Fehler beim Download: (" + description + ") \r\n-2147220504\r\n\r\n" + description +
                  "\r\n\r\nBitte gehen Sie auf vendor.test/money/rechner.htm um die Dateien von "
                  "Hand herunterzuladen",
              "Fehler beim Download"},
             {"", "http://vendor.test",
              "Fehler beim Download: (" + description + ") \r\n-2147220504\r\n\r\n" + description +
                  "\r\n\r\nBitte gehen Sie auf vendor.test/money/rechner.htm um die Dateien von "
                  "Hand herunterzuladen",
              "Fehler beim Download"}}) {
        SCOPED_TRACE(c.language + " " + c.base);
        Harness h(c.language);
        // The hint takes its host from vendorBase with the scheme dropped and any port kept. EN
        // points to rechneren.htm; SG and an empty language give the German text with rechner.htm.
        h.w.ctx.vendorBase = c.base;
        h.run();  // nothing is served at the URL
        const auto& box = h.onlyBox();
        EXPECT_EQ(box.prompt, c.prompt);
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.style, 16);
        EXPECT_EQ(h.w.http.opens.size(), 1u);
        EXPECT_EQ(h.download->FileName, kQuoted);
        h.expectOldFileKept();
        // Only the session handle was opened, so only 100 is closed.
        h.expectReleased({100});
    }
}

TEST(Download, FailedSession) {
    Harness h;
    h.serve("body");
    // Without a session no URL is opened and no handle needs closing.
    h.w.http.failSessions = true;
    h.run();
    const std::string description = "An error occurred calling InternetOpen function";
    EXPECT_EQ(h.onlyBox().prompt, englishMessage(description, -2147220504, description));
    EXPECT_TRUE(h.w.http.opens.empty());
    h.expectOldFileKept();
    h.expectReleased({});
}

TEST(Download, ReadFailingMidBodyIsRetriedOnceThenReportedNotTakenForTheEnd) {
    for (std::size_t after : {4096u, 5000u}) {
        SCOPED_TRACE(after);
        Harness h;
        // The read fails after 4096 or after 5000 bytes, at a chunk boundary or inside a chunk.
        // Neither may be taken for a complete body.
        h.serve(bytes(10000), {}, after);
        h.run();
        EXPECT_EQ(h.onlyBox().prompt, englishMessage(kReadFailed, -2147220504, kReadFailed));
        // The failed read and its one retry.
        ASSERT_GE(h.w.http.reads.size(), 2u);
        // The failed read and its retry both record 0.
        EXPECT_EQ(h.w.http.reads.back(), 0u);
        EXPECT_EQ(h.w.http.reads[h.w.http.reads.size() - 2], 0u);
        EXPECT_EQ(h.download->FileName, kQuoted);
        h.expectOldFileKept();
        h.expectReleased({101, 100});
    }
}

TEST(Download, EachPassHasOneRetryOfItsOwn) {
    // Numbers of the write calls that fail with a full disk.
    struct Case {
        std::set<int> failing;
        bool complete;
        std::string fileNameAfter;  // wrapped once more for every retry used
    };
    // The body takes four writes. {2} is retried once; {2,4} uses one retry in each of two passes,
    // so FileName is quoted twice; {2,3} fails the retry of the same pass and stops after two
    // reads.
    for (const Case& c : std::vector<Case>{{{2}, true, kQuoted},
                                           {{2, 4}, true, "\"" + kQuoted + "\""},
                                           {{2, 3}, false, kQuoted}}) {
        Harness h;
        const std::string body = bytes(3 * 4096 + 10);
        h.serve(body);
        int writes = 0;
        h.w.sys.failHook = [&](const std::string& op, const std::string&) {
            if (op == "writeBytes" && c.failing.count(++writes)) throw Failure(err::DiskFull);
        };
        h.run();
        EXPECT_EQ(h.download->FileName, c.fileNameAfter);
        EXPECT_EQ(h.download->bolComplete, c.complete);
        if (c.complete) {
            EXPECT_EQ(h.w.sys.content(kTarget), body);  // the retried chunk is written once
            EXPECT_TRUE(h.w.windows.boxes.empty());
            h.expectNoStrayFiles();
        } else {
            EXPECT_EQ(h.onlyBox().prompt, englishMessage("Disk full", 61, "Disk full"));
            EXPECT_EQ(h.w.http.reads.size(), 2u);  // no read after the failed pass
            h.expectOldFileKept();
        }
        h.expectReleased({101, 100});
    }
}

TEST(Download, TargetThatCannotBeOpenedIsRetriedUnderItsOwnNameNeverAQuotedOne) {
    struct Case {
        std::vector<Failure> failures;  // of the successive opens
        std::string prompt;             // empty: the download completes
    };
    for (const Case& c :
         std::vector<Case>{{{Failure(err::PermissionDenied)}, ""},
                           {{Failure(err::PermissionDenied), Failure(err::PathFileAccess)},
                            englishMessage("Permission denied", 75, "Path/File access error")}}) {
        Harness h;
        const std::string body = bytes(100);
        h.serve(body);
        std::vector<std::string> opened;
        h.w.sys.failHook = [&](const std::string& op, const std::string& path) {
            if (op != "openPartFile") return;
            opened.push_back(path);
            if (opened.size() <= c.failures.size()) throw c.failures[opened.size() - 1];
        };
        h.run();
        // A retry opens the plain target name, never the quoted FileName.
        for (auto& p : opened) EXPECT_EQ(p, kTarget);
        EXPECT_EQ(h.download->FileName, kQuoted);
        if (c.prompt.empty()) {
            EXPECT_EQ(opened.size(), 2u);
            EXPECT_EQ(h.w.sys.content(kTarget), body);
            EXPECT_TRUE(h.w.windows.boxes.empty());
            h.expectNoStrayFiles();
        } else {
            EXPECT_EQ(h.onlyBox().prompt, c.prompt);
            EXPECT_TRUE(h.w.http.reads.empty());
            h.expectOldFileKept();
        }
        h.expectReleased({101, 100});
    }
}

TEST(Download, FolderThatDoesNotExist) {
    Harness h;
    h.serve("body");
    // The folder of the target does not exist, so the part cannot be created, and the error is
    // reported with number 76.
    h.run(kUrl, "C:\\nowhere\\a.cls");
    EXPECT_EQ(h.onlyBox().prompt, englishMessage("Path not found", 76, "Path not found"));
    h.expectOldFileKept();
    h.expectReleased({101, 100});
}

TEST(Download, TargetThatCannotBeReplacedKeepsItsOldContent) {
    for (int failures : {1, 2}) {
        Harness h;
        const std::string body = bytes(5000);
        h.serve(body);
        int moves = 0;
        h.w.sys.failHook = [&](const std::string& op, const std::string&) {
            // Replacing the target from the part fails once or twice. One failure is retried; two
            // are reported with number 70.
            if (op == "commitFile" && ++moves <= failures) throw Failure(err::PermissionDenied);
        };
        h.run();
        if (failures == 1) {
            EXPECT_EQ(h.w.sys.content(kTarget), body);
            EXPECT_TRUE(h.download->bolComplete);
            EXPECT_TRUE(h.w.windows.boxes.empty());
            h.expectNoStrayFiles();
        } else {
            EXPECT_EQ(h.onlyBox().prompt,
                      englishMessage("Permission denied", 70, "Permission denied"));
            h.expectOldFileKept();
        }
        h.expectReleased({101, 100});
    }
}

TEST(Download, CloseThatFailsMayHaveLostBytesSoThePartReplacesNothing) {
    Harness h;
    h.serve(bytes(5000));
    h.w.sys.failHook = [&](const std::string& op, const std::string&) {
        // A failing close may have lost bytes, so the part must not replace the target even though
        // every read succeeded.
        if (op == "closeFile") throw Failure(err::DiskFull);
    };
    h.run();
    EXPECT_EQ(h.onlyBox().prompt, englishMessage("Disk full", 61, "Disk full"));
    EXPECT_FALSE(h.download->bolComplete);
    h.expectOldFileKept();
    h.expectReleased({101, 100});
}

// A keyed download flushes its part before the check's verdict; a flush that fails may have
// lost bytes just as a close that fails, whatever the check says of them.
TEST(Download, KeyedFlushThatFailsReplacesNothing) {
    // A crypto whose digest is all zeros and which refuses every signature. In these expectations
    // the outcome rests on the flush alone.
    struct Constant : Crypto {
        std::unique_ptr<Sha256> sha256() const override {
            struct Hash : Sha256 {
                void update(std::string_view) override {}
                Sha256Digest finish() override { return {}; }
            };
            return std::make_unique<Hash>();
        }
        bool verifyP256(std::string_view, std::string_view, std::string_view) const override {
            return false;
        }
    } crypto;
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "flush fails" : "flush works");
        Harness h;
        const std::string body = bytes(5000);
        h.serve(body);
        h.w.ctx.signing.crypto = &crypto;
        h.w.ctx.signing.publicKeyPem = "verified";
        h.w.ctx.signing.list =
            release::List{1, {{"money/a.cls", static_cast<std::int64_t>(body.size()), {}}}};
        std::vector<std::string> ops;
        h.w.sys.failHook = [&](const std::string& op, const std::string&) {
            ops.push_back(op);
            if (fails && op == "flushFile") throw Failure(err::DiskFull);
        };
        h.run();
        const auto flushed = std::find(ops.begin(), ops.end(), "flushFile");
        ASSERT_NE(flushed, ops.end());
        // Finds a close at or after the flush, so the part is flushed before it is closed.
        EXPECT_NE(std::find(flushed, ops.end(), "closeFile"), ops.end()) << "flushed after the close";
        EXPECT_EQ(h.download->bolComplete, !fails);
        if (fails) {
            EXPECT_EQ(h.onlyBox().prompt, englishMessage("Disk full", 61, "Disk full"));
            h.expectOldFileKept();
        } else {
            EXPECT_EQ(h.w.sys.content(kTarget), body);
        }
        h.expectReleased({101, 100});
    }
}

TEST(Download, FaultOfAnyKindFromTheClientNeverReachesTheCaller) {
    Harness h;
    h.serve("body");
    // Every URL open throws a non-Failure exception. It is caught, retried once, and reported with
    // number 51, and the session is still closed.
    h.w.http.onOpenUrl = [](const std::string&) { throw std::runtime_error("socket exploded"); };
    EXPECT_NO_THROW(h.run());
    EXPECT_EQ(h.w.http.opens.size(), 2u);  // the open itself is retried
    EXPECT_EQ(h.onlyBox().prompt, englishMessage("socket exploded", 51, "socket exploded"));
    h.expectOldFileKept();
    h.expectReleased({100});
}

TEST(Download, ProgramEndingDuringTheCopyReleasesEverything) {
    Harness h;
    h.serve(bytes(5 * 4096));
    h.w.windows.onYield = [&](int n) {
        // Ending the program at the third yield must propagate as ProgramEnded after everything
        // has been released, and without a message box.
        if (n == 3) h.w.windows.endProgram();
    };
    EXPECT_THROW(h.run(), ProgramEnded);
    EXPECT_TRUE(h.w.windows.boxes.empty());
    h.expectOldFileKept();
    h.expectReleased({101, 100});
}

TEST(Download, ProgressWindowLayout) {
    for (const char* language : {"EN", "SG"}) {
        World w;
        w.ctx.strLanguage = language;
        auto f = std::make_shared<frmShowDownload>();
        EXPECT_EQ(f->caption, "Tolvane Download Manager");
        EXPECT_EQ(f->width, 5670);
        // The window is one line taller than 1905 for lblProgress, and cmdCancel sits 270 lower to
        // match.
        EXPECT_EQ(f->height, 1905 + 270);  // one line more, for lblProgress
        EXPECT_EQ(f->borderStyle, BorderStyle::FixedDialog);
        EXPECT_FALSE(f->controlBox);
        EXPECT_FALSE(f->minButton);
        EXPECT_FALSE(f->maxButton);
        EXPECT_TRUE(f->showIcon);
        EXPECT_EQ(f->controls().size(), 5u);

        struct Expected {
            Control& c;
            std::string caption;
            double left, top, width, height;
            std::string container;
        };
        // The captions are German before the window loads, in both languages.
        for (const Expected& e : std::vector<Expected>{
                 {f->lblDownload, "Downloade die folgende Datei:", 135, 120, 5400, 570, ""},
                 {f->Frame1, "", 195, 750, 5310, 540, ""},
                 {f->lblPercent, "", 30, 120, 5235, 375, "Frame1"},
                 {f->lblProgress, "", 195, 1335, 5310, 240, ""},
                 {f->cmdCancel, "Abbrechen", 1905, 1350 + 270, 1815, 495, ""}}) {
            SCOPED_TRACE(e.c.name);
            EXPECT_EQ(e.c.caption, e.caption);
            EXPECT_EQ(e.c.left, e.left);
            EXPECT_EQ(e.c.top, e.top);
            EXPECT_EQ(e.c.width, e.width);
            EXPECT_EQ(e.c.height, e.height);
            EXPECT_EQ(e.c.container, e.container);
        }
        EXPECT_EQ(f->Frame1.kind, ControlKind::Frame);
        EXPECT_EQ(f->cmdCancel.kind, ControlKind::Button);
        EXPECT_EQ(f->lblPercent.backColor, (Color{128, 128, 255}));

        w.windows.show(f, false);
        // Loading empties the bar, and the cancel caption stays "Abbrechen" in both languages.
        EXPECT_EQ(f->lblPercent.width, 0);  // the load empties the bar
        EXPECT_EQ(f->cmdCancel.caption, "Abbrechen");
    }
}

}  // namespace
