/*
 * Unit tests for the layout helpers: twip and point conversion to pixels, face substitution per
 * platform, repaint throttling and yield pacing, failure reports, nested handler dispatch, list
 * edits, form unloading, fitting a window into a work area, and controls hidden by an overlapping
 * frame. Each test drives a free function or a small object with chosen inputs and compares the
 * results. Many tests use a table of cases, with SCOPED_TRACE naming the failing row.
 * RecordingDispatch turns the dispatch's virtual hooks into a log so that their order can be
 * checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "start/Failure.h"
#include "start/Layout.h"

using namespace tolvane::layout;

TEST(Layout, TwipsToPixelsRoundsAtAnyDpi) {
    struct Case {
        double twips, dpi;
        int px;
    };
    // Twips are 1/1440 inch, so pixels are twips × dpi / 1440 rounded to nearest. For example,
    // 4230 × 96 / 1440 = 282. Seven twips give 0.47 and so 0, while 8 give 0.53 and so 1. 4230
    // twips at 120 dpi give 352.5, which must round up to 353, and −90 gives exactly −6.
    for (const Case& c : {Case{4230, 96, 282}, Case{1245, 96, 83}, Case{345, 96, 23},
                          Case{7, 96, 0}, Case{8, 96, 1}, Case{4230, 120, 353},
                          Case{5310, 144, 531}, Case{0, 96, 0}, Case{-90, 96, -6}}) {
        SCOPED_TRACE(testing::Message() << c.twips << " twips at " << c.dpi);
        EXPECT_EQ(toPixels(c.twips, c.dpi), c.px);
    }
    // Points are 1/72 inch: 8.25 × 96 / 72 = 11 exactly, and 8.25 × 120 / 72 = 13.75, which rounds
    // to 14.
    EXPECT_EQ(pointsToPixels(8.25, 96), 11);
    EXPECT_EQ(pointsToPixels(8.25, 120), 14);
    // A size of zero falls back to 8.25 points, hence the same 11 as above.
    EXPECT_EQ(pointsToPixels(0, 96), 11);  // no size: the design size
}

TEST(Layout, DesignFaceMapsToNarrowFacesPerPlatform) {
    auto qt = faces("MS Sans Serif", FaceTable::Qt);
    ASSERT_FALSE(qt.empty());
    EXPECT_EQ(qt.front(), "Liberation Sans");
    // Matching ignores case, and an empty name counts as the design face, so all three calls give
    // the same list.
    EXPECT_EQ(faces("ms sans serif", FaceTable::Qt), qt);
    EXPECT_EQ(faces("", FaceTable::Qt), qt);
    auto win = faces("MS Sans Serif", FaceTable::Win32);
    EXPECT_EQ(win.front(), "Microsoft Sans Serif");
    // Another face is asked for first, the design's substitutes behind it.
    auto other = faces("Courier New", FaceTable::Win32);
    // The list is one longer than the design face's list: the asked-for face comes first and the
    // design face's substitutes follow in their order.
    ASSERT_EQ(other.size(), win.size() + 1);
    EXPECT_EQ(other.front(), "Courier New");
    EXPECT_EQ(other[1], win.front());
}

// due turns true once FrameMs have passed since the last drawn call. wait gives the milliseconds
// still left, e.g. FrameMs − 5 when asked 5 ms after a draw at 1000, and 0 once due.
TEST(Layout, ThrottleDrawsAtMostOneFramePerInterval) {
    RepaintThrottle t;
    EXPECT_TRUE(t.due(1000));  // never drawn
    t.drawn(1000);
    EXPECT_FALSE(t.due(1000));
    EXPECT_FALSE(t.due(1000 + FrameMs - 1));
    EXPECT_EQ(t.wait(1005), FrameMs - 5);
    EXPECT_TRUE(t.due(1000 + FrameMs));
    EXPECT_EQ(t.wait(1000 + FrameMs), 0);
}

// drawsNow takes nanoseconds, hence ms as a million. A draw is expected on the first yield, when
// at least FrameMs pass between one yield and the next, and on the first yield after shown. Yields
// closer together than that draw nothing.
TEST(Layout, FirstYieldAfterAPauseOrAShowDrawsAtOnce) {
    constexpr std::int64_t ms = 1'000'000;
    YieldPace p;
    EXPECT_TRUE(p.drawsNow(0));  // the very first
    EXPECT_FALSE(p.drawsNow(2 * ms));
    // This yield is FrameMs − 1 after the one before, so it is no pause, even though more than
    // FrameMs have passed since the draw at 0.
    EXPECT_FALSE(p.drawsNow((2 + FrameMs - 1) * ms));           // yields in quick succession
    EXPECT_TRUE(p.drawsNow((2 + FrameMs - 1 + FrameMs) * ms));  // after a pause
    // shown resets the pace, so the next yield draws although it follows the previous one by only
    // one millisecond.
    p.shown();
    EXPECT_TRUE(p.drawsNow((2 + FrameMs + FrameMs) * ms));
    EXPECT_FALSE(p.drawsNow((3 + FrameMs + FrameMs) * ms));
}

// passes(t, pending) is true on the first call, once a full PassGapNs has gone by since the last
// pass, or at once when the second argument says a draw waits. Each pass restarts the gap.
TEST(Layout, YieldsPassThroughTheEventsAfterADrawOrOnceTheGapIsOver) {
    constexpr std::int64_t gap = YieldPace::PassGapNs;
    YieldPace p;
    EXPECT_TRUE(p.passes(5, false));  // the very first
    EXPECT_FALSE(p.passes(6, false));
    EXPECT_FALSE(p.passes(5 + gap - 1, false));
    EXPECT_TRUE(p.passes(5 + gap - 1, true));  // a draw waits in the queue
    EXPECT_FALSE(p.passes(5 + gap, false));    // the gap counts from that pass
    // Exactly one gap after the pass at 5 + gap − 1.
    EXPECT_TRUE(p.passes(5 + 2 * gap - 1, false));
    // Yields every microsecond for a second pass through the events about once per gap.
    int passes = 0;
    // The loop starts at 10 × gap, well over a gap after the last pass at 5 + 2 × gap − 1, so its
    // first yield passes.
    for (std::int64_t t = 10 * gap; t < 10 * gap + 1'000'000'000; t += 1000)
        passes += p.passes(t, false);
    EXPECT_EQ(passes, 1'000'000'000 / gap);
}

// runHandler runs the callable and turns whatever escapes into the report text. Nothing thrown
// gives an empty string. A Failure gives Error, its number, a blank line and its description.
// std::bad_alloc becomes number 7. A std::runtime_error gives its message with no number, and
// anything else gives a fixed text.
TEST(Layout, FailureReportNamesNumberAndDescription) {
    auto report = [](auto thrower) { return runHandler(thrower); };
    EXPECT_EQ(report([] {}), "");
    EXPECT_EQ(report([] { throw tolvane::Failure(53, "File not found"); }),
              "Error 53\r\n\r\nFile not found");
    EXPECT_EQ(report([] { throw std::bad_alloc(); }), "Error 7\r\n\r\nOut of memory");
    EXPECT_EQ(report([] { throw std::runtime_error("broken"); }), "Error\r\n\r\nbroken");
    EXPECT_EQ(report([] { throw 42; }), "Error\r\n\r\nAn unexpected error occurred.");
}

// Records what a renderer is asked to do around its handlers.
class RecordingDispatch : public HandlerDispatch {
public:
    // Each hook appends one entry, so the vector holds the hooks' calls in the order they came.
    std::vector<std::string> log;

protected:
    void reportFailure(const std::string& report) override {
        // Records the depth as well, which shows whether a failure was reported inside a nested
        // dispatch or after it.
        log.push_back("report " + report + " at depth " + std::to_string(depth()));
    }
    void handlersDone() override { log.push_back("done"); }
    void drawNow() override { log.push_back("draw now"); }
    void drawWhenDue() override { log.push_back("draw when due"); }
};

// depth counts the dispatch calls in progress. The expected log has the inner handler's failure
// reported at depth 2, then a draw when due. Only after the outer handler ends do handlersDone and
// then drawNow follow.
TEST(Layout, HandlerDispatchReportsWhatEscapesAndSettlesAfterTheOutermostHandler) {
    RecordingDispatch d;
    d.dispatch(
        [&] {
            EXPECT_EQ(d.depth(), 1);
            // A handler inside a handler (a modal show's events): nothing is done until the
            // outer one is.
            d.dispatch([] { throw tolvane::Failure(53, "File not found"); }, false);
            // The inner failure was caught and reported, so control returns here and the depth is
            // back to 1.
            EXPECT_EQ(d.depth(), 1);
        },
        true);
    EXPECT_EQ(d.depth(), 0);
    EXPECT_EQ(d.log, (std::vector<std::string>{"report Error 53\r\n\r\nFile not found at depth 2",
                                               "draw when due", "done", "draw now"}));
    // A report that fails itself leaves the count right.
    struct Throwing : RecordingDispatch {
        void reportFailure(const std::string&) override { throw std::runtime_error("no box"); }
    } t;
    // The handler's throw leads to a report, and the report's own exception leaves dispatch. The
    // depth must still drop back to 0, so the count is restored on that path too.
    EXPECT_THROW(t.dispatch([] { throw 1; }, true), std::runtime_error);
    EXPECT_EQ(t.depth(), 0);
}

// listEdit compares a shown list with the model and counts the matching entries at the front and
// at the back. The two counts never overlap, so their sum is at most the shorter length.
TEST(Layout, ListEditKeepsWhatIsAlikeAtBothEnds) {
    using L = std::vector<std::string>;
    struct Case {
        L shown, model;
        std::size_t front, back;
    };
    for (const Case& c : {Case{{"a", "b", "c"}, {"a", "c"}, 1, 1},       // one taken out
                          Case{{"a", "c"}, {"a", "b", "c"}, 1, 1},       // one put in
                          Case{{"a", "b"}, {"a", "b"}, 2, 0},            // the same
                          Case{{}, {"a"}, 0, 0}, Case{{"a"}, {}, 0, 0},  // from and to empty
                          Case{{"x", "x"}, {"x", "x", "x"}, 2, 0},       // repeats stay apart
                          Case{{"a", "b", "c"}, {"z", "b", "y"}, 0, 0}}) {
        // For {x,x} against {x,x,x}, the front takes both shown entries and leaves none for the
        // back, hence 2 and 0. For {a,b,c} against {z,b,y}, the matching b lies in the middle and
        // counts for neither end.
        auto e = listEdit(c.shown, c.model);
        EXPECT_EQ(e.front, c.front);
        EXPECT_EQ(e.back, c.back);
        EXPECT_LE(e.front + e.back, std::min(c.shown.size(), c.model.size()));
    }
}

// unloadForm must finish even when Form_Unload throws. The form ends up neither loaded nor
// visible, the view is marked dead, the let-go callback runs once, and the exception still reaches
// the caller.
TEST(Layout, UnloadEndsTheFormAndLetsItGoEvenWhenItsUnloadFails) {
    struct Failing : tolvane::Form {
        Failing() : Form("frmFailing") {}
        int unloads = 0;
        void Form_Unload() override {
            ++unloads;
            throw std::runtime_error("unload failed");
        }
    };
    struct View : FormState<ControlState> {};
    Failing form;
    // Starting as a shown form lets the test observe the flags being reset.
    form.loaded = form.visible = true;
    View view;
    int letGo = 0;
    EXPECT_THROW(unloadForm(form, view, [&] { ++letGo; }), std::runtime_error);
    EXPECT_FALSE(form.loaded);
    EXPECT_FALSE(form.visible);
    EXPECT_TRUE(view.dead);
    EXPECT_EQ(letGo, 1);
    // Once only: an unload from inside the unload, or a second one, does nothing.
    unloadForm(form, view, [&] { ++letGo; });
    // Form_Unload ran once across both calls, and the second call did not run the callback again.
    EXPECT_EQ(form.unloads, 1);
    EXPECT_EQ(letGo, 1);
}

// fitIntoWorkArea takes boxes as left, top, right, bottom, plus a scroll bar width of 17 here. A
// window is shifted, not resized, to lie inside the work area. One taller than the work area is
// clamped to its full height and widened by the bar width so that it scrolls.
TEST(Layout, AWindowIsMovedIntoTheWorkAreaAndScrollsWhereItIsTaller) {
    // A 1366 × 768 screen with a task bar of 40 pixels at its foot.
    const Box work{0, 0, 1366, 728};
    struct Case {
        const char* what;
        Box wanted, outer;
        bool scrolls;
    };
    // The foot case moves up by 779 − 728 = 51. The right-and-top case moves left by 1606 − 1366 =
    // 240 and down by 30.
    for (const Case& c : {
             Case{"fits where it is", {349, 214, 755, 588}, {349, 214, 755, 588}, false},
             Case{"its foot under the task bar", {438, 267, 950, 779}, {438, 216, 950, 728}, false},
             Case{"past the right and top edges",
                  {1200, -30, 1606, 314},
                  {960, 0, 1366, 344},
                  false},
             Case{"past the left edge", {-50, 100, 350, 400}, {0, 100, 400, 400}, false},
             Case{"taller than the work area", {698, 428, 1510, 1218}, {537, 0, 1366, 728}, true},
             Case{"wider than the work area", {100, 100, 1500, 400}, {0, 100, 1400, 400}, false},
         }) {
        SCOPED_TRACE(c.what);
        // In the taller case, 790 rows exceed 728, so top becomes 0 and bottom 728. The 812-pixel
        // width grows by 17 to 829, and since 698 + 829 would pass 1366, right is pinned there
        // with left at 537. A window wider than the work area keeps its width and starts at left
        // 0.
        const Fit fit = fitIntoWorkArea(c.wanted, work, 17);
        EXPECT_EQ(fit.outer, c.outer);
        EXPECT_EQ(fit.scrolls, c.scrolls);
    }
    // On a second monitor left of the first, with its own work area.
    const Fit left = fitIntoWorkArea({-700, 900, -200, 1300}, {-1920, 0, 0, 1040}, 17);
    // Negative coordinates work the same way: the 400-pixel-tall box ends at 1300, below the work
    // area's 1040, so it moves up by 260.
    EXPECT_EQ(left.outer, (Box{-700, 640, -200, 1040}));
}

// coveredByFrame is true when a visible frame overlaps a control that is not placed in that frame.
// Controls inside the frame and the frame itself are never covered.
TEST(Layout, AVisibleFrameCoversTheControlsOfItsContainerThatItOverlaps) {
    struct Panel : tolvane::Form {
        Panel()
            : Form("frmPanel"),
              fmePanel(add("fmePanel", tolvane::ControlKind::Frame, "", 60, 90, 5955, 4440, 0)),
              cmdOnPanel(
                  add("cmdOnPanel", tolvane::ControlKind::Button, "", 100, 100, 500, 300, 1)),
              lstUnder(add("lstUnder", tolvane::ControlKind::List, "", 105, 885, 2745, 2985, 2)),
              lblEdge(add("lblEdge", tolvane::ControlKind::Label, "", 0, 4500, 500, 100, 3)),
              chkBelow(
                  add("chkBelow", tolvane::ControlKind::CheckBox, "", 105, 4590, 240, 360, 4)) {
            // Only the button is put inside the frame. The other controls stay on the form itself,
            // where the frame can cover them.
            cmdOnPanel.container = "fmePanel";
        }
        tolvane::Control& fmePanel;
        tolvane::Control& cmdOnPanel;
        tolvane::Control& lstUnder;
        tolvane::Control& lblEdge;
        tolvane::Control& chkBelow;
    } form;
    EXPECT_TRUE(coveredByFrame(form, form.lstUnder));
    EXPECT_TRUE(coveredByFrame(form, form.lblEdge));      // overlaps its lower edge
    EXPECT_FALSE(coveredByFrame(form, form.chkBelow));    // starts just below it
    EXPECT_FALSE(coveredByFrame(form, form.cmdOnPanel));  // lies on it, not under it
    EXPECT_FALSE(coveredByFrame(form, form.fmePanel));
    // With the frame hidden, the list it overlapped is no longer covered.
    form.fmePanel.visible = false;
    EXPECT_FALSE(coveredByFrame(form, form.lstUnder));
}
