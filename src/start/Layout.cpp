/*
 * Turns twips and points into pixels, picks the font faces to ask for, and paces repaints and
 * event passes on clocks that never go back. Places windows inside the work area and finds the
 * smallest edit between a shown list and its model. Runs event handlers so that whatever they
 * throw becomes message-box text. HandlerDispatch holds the only shared state, the depth of nested
 * handlers, and leaves reporting and drawing to a renderer's overrides.
 */
#include "start/Layout.h"

#include <cmath>
#include <new>

#include "start/Failure.h"

namespace tolvane::layout {

int toPixels(double twips, double dpi) {
    // At 96 dpi, 15 twips is 15 * 96 / 1440 = 1 pixel, and 1440 twips is 96 pixels.
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

int pointsToPixels(double points, double dpi) {
    // A size of zero or less means the design size: 8.25 points at 96 dpi gives lround(11.0) = 11
    // pixels.
    return static_cast<int>(std::lround((points > 0 ? points : DesignPoints) * dpi / 72.0));
}

namespace {

std::vector<std::string> designFaces(FaceTable table) {
    switch (table) {
        case FaceTable::Qt:
            // Metric twins of the narrow Windows face first; the condensed face is narrow
            // enough too.
            return {"Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans Condensed",
                    "Sans Serif"};
        case FaceTable::Win32:
            // The scalable twin of the bitmap face, which does not scale past 96 dpi.
            return {"Microsoft Sans Serif", "MS Sans Serif", "Tahoma", "Arial"};
    }
    return {};
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded, so the comparison does not depend on the locale.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> faces(const std::string& face, FaceTable table) {
    std::vector<std::string> out = designFaces(table);
    // An empty name, or the design face in any ASCII case, gets only the platform's substitutes.
    if (face.empty() || sameName(face, DesignFace)) return out;
    out.insert(out.begin(), face);
    return out;
}

std::int64_t RepaintThrottle::wait(std::int64_t now) const {
    if (due(now)) return 0;
    // Drawn at 100 ms and asked at 110 ms: 16 - 10 = 6 ms to wait.
    return FrameMs - (now - lastDraw_);
}

void RepaintThrottle::drawn(std::int64_t now) {
    drawnOnce_ = true;
    lastDraw_ = now;
}

bool YieldPace::drawsNow(std::int64_t nowNs) {
    // Draws at once on the first yield, when a frame (16 ms, here in nanoseconds) has passed since
    // the previous yield, or after a show; each call restarts the pause clock and clears the show
    // mark.
    const bool paused = !yielded_ || nowNs - lastYield_ >= FrameMs * 1'000'000 || shown_;
    yielded_ = true;
    lastYield_ = nowNs;
    shown_ = false;
    return paused;
}

bool YieldPace::passes(std::int64_t nowNs, bool drew) {
    // A yield that drew always passes; others pass only on the first pass or 5 ms after the last
    // one, so calls at 0 and 3 ms give true, then false.
    if (!drew && passed_ && nowNs - lastPass_ < PassGapNs) return false;
    passed_ = true;
    lastPass_ = nowNs;
    return true;
}

Fit fitIntoWorkArea(const Box& wanted, const Box& work, int scrollBarWidth) {
    Fit fit{wanted, false};
    Box& o = fit.outer;
    // A window taller than the work area keeps its top, is cut to the work area's height and
    // widens by the scroll bar.
    if (o.height() > work.height()) {
        fit.scrolls = true;
        o.bottom = o.top + work.height();
        o.right += scrollBarWidth;
    }
    auto slide = [](int& low, int& high, int areaLow, int areaHigh) {
        const int size = high - low;
        // A 300-wide window at 900..1200 in an area of 0..1000 moves to 700..1000; a 1200-wide one
        // ends at 0..1200 and sticks out on the right.
        if (high > areaHigh) low = areaHigh - size;
        if (low < areaLow) low = areaLow;
        high = low + size;
    };
    slide(o.left, o.right, work.left, work.right);
    slide(o.top, o.bottom, work.top, work.bottom);
    return fit;
}

bool coveredByFrame(const Form& form, const Control& c) {
    if (c.kind == ControlKind::Frame) return false;  // frames lie on top
    for (const auto& f : form.controls()) {
        if (f->kind != ControlKind::Frame || f.get() == &c || !f->visible ||
            f->container != c.container)
            continue;
        // The comparisons are strict, so a frame that only touches the control's edge does not
        // cover it; both lie in the same container, so their coordinates compare directly.
        if (c.left < f->left + f->width && f->left < c.left + c.width &&
            c.top < f->top + f->height && f->top < c.top + c.height)
            return true;
    }
    return false;
}

ListEdit listEdit(const std::vector<std::string>& shown, const std::vector<std::string>& model) {
    const std::size_t oldN = shown.size(), newN = model.size();
    ListEdit e;
    while (e.front < oldN && e.front < newN && shown[e.front] == model[e.front]) ++e.front;
    // back counts only entries after the front run, so none is counted twice: shown a,b,c against
    // model a,c gives front 1 and back 1, and only b goes.
    while (e.back < oldN - e.front && e.back < newN - e.front &&
           shown[oldN - 1 - e.back] == model[newN - 1 - e.back])
        ++e.back;
    return e;
}

std::string failureReport(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& f) {
        // A Failure shows its number and description as separate paragraphs; running out of memory
        // takes the same form with OutOfMemory's number.
        return "Error " + std::to_string(f.number()) + "\r\n\r\n" + f.description();
    } catch (const std::bad_alloc&) {
        return "Error " + std::to_string(err::OutOfMemory) + "\r\n\r\n" +
               standardDescription(err::OutOfMemory);
    } catch (const std::exception& e) {
        return std::string("Error\r\n\r\n") + e.what();
    } catch (...) {
        return "Error\r\n\r\nAn unexpected error occurred.";
    }
}

std::string runHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        return failureReport(std::current_exception());
    }
    return {};
}

void HandlerDispatch::dispatch(const std::function<void()>& handler, bool userInput) {
    {
        // The guard lowers the depth even when reportFailure throws, so the count stays right for
        // the dispatches around this one.
        struct Level {
            int& depth;
            explicit Level(int& d) : depth(d) { ++depth; }
            ~Level() { --depth; }
        } level(depth_);
        const std::string report = runHandler(handler);
        if (!report.empty()) reportFailure(report);
    }
    // Only the outermost dispatch calls handlersDone, yet every dispatch, nested or not, asks for
    // a draw.
    if (depth_ == 0) handlersDone();
    if (userInput)
        drawNow();
    else
        drawWhenDue();
}

}  // namespace tolvane::layout
