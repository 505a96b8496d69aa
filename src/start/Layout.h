#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "start/Form.h"

// What every renderer of the form models draws alike: the twips grid, the design font and how
// often a changing model reaches the screen.
namespace tolvane::layout {

// Pixels for a length in twips at `dpi` dots per inch (1440 twips to the inch), rounded.
int toPixels(double twips, double dpi);

// The character height in pixels of a font of `points` at `dpi` (72 points to the inch).
int pointsToPixels(double points, double dpi);

// The face the forms were laid out for.
inline constexpr const char* DesignFace = "MS Sans Serif";
inline constexpr double DesignPoints = 8.25;

enum class FaceTable { Qt, Win32 };

// The faces to ask for, best first, when a form names `face`. The design face maps to faces of
// its width on each platform, so that a label's text keeps to the lines it was laid out for;
// any other name is asked for as it is, the design face's substitutes behind it.
std::vector<std::string> faces(const std::string& face, FaceTable table);

// At most one frame of model changes every FrameMs: a model that changes with every chunk of a
// download must not cost a repaint per chunk.
inline constexpr std::int64_t FrameMs = 16;

// When a renderer copies the models to the screen, on a clock of milliseconds that never goes
// back. After user input it draws at once; otherwise a change waits for its frame.
class RepaintThrottle {
public:
    // Whether a change may be drawn at `now`.
    bool due(std::int64_t now) const { return !drawnOnce_ || now - lastDraw_ >= FrameMs; }
    // Milliseconds until a waiting change may be drawn (0: now).
    std::int64_t wait(std::int64_t now) const;
    void drawn(std::int64_t now);

private:
    bool drawnOnce_ = false;
    std::int64_t lastDraw_ = 0;
};

// When a yield really runs the window system's events, on a clock of nanoseconds that never
// goes back. A download yields at every chunk, and a pass through the event queue costs
// microseconds, tens of them under Wine: a pass at each yield costs more than the transfer.
// So a yield passes only when it has just drawn (the paint waits in the queue), and otherwise
// once PassGapNs have gone by since the last pass: a click still acts within milliseconds.
class YieldPace {
public:
    static constexpr std::int64_t PassGapNs = 5'000'000;

    // A form was shown: the next yield draws at once.
    void shown() { shown_ = true; }
    // A yield at `nowNs`: whether it must draw at once, because it is the first after a pause
    // (the program may block before it yields again, and no timer runs meanwhile) or after a
    // show.
    bool drawsNow(std::int64_t nowNs);
    // Whether the yield at `nowNs`, which drew or not, runs the window system's events.
    bool passes(std::int64_t nowNs, bool drew);

private:
    bool yielded_ = false, passed_ = false, shown_ = false;
    std::int64_t lastYield_ = 0, lastPass_ = 0;
};

// A rectangle in pixels: left and top inside, right and bottom just outside.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Box&) const = default;
};

// Where a window goes on its monitor, so that the user can reach all of it: where it was
// wanted (its outer rectangle, frame and title bar included), moved into the monitor's work
// area where it sticks out. A window taller than the work area is cut to its height and
// scrolls its client area; it grows by the scroll bar's width for that. One wider than the
// work area starts at its left edge.
struct Fit {
    Box outer;
    bool scrolls = false;
};
Fit fitIntoWorkArea(const Box& wanted, const Box& work, int scrollBarWidth);

// Whether a visible frame lies over the control: a frame lies on top of the other controls of
// its container, and what it covers is out of the user's reach, for the mouse, the keyboard
// and a screen reader alike. The model keeps such a control visible; a renderer hides it.
bool coveredByFrame(const Form& form, const Control& c);

// How a shown list becomes the model's list with the fewest changes: the first `front` and the
// last `back` entries stay, the ones between are replaced. So the list keeps its scroll
// position when an entry comes or goes.
struct ListEdit {
    std::size_t front = 0, back = 0;
};
ListEdit listEdit(const std::vector<std::string>& shown, const std::vector<std::string>& model);

// What a renderer keeps of a control: the model's values as they were when it last drew them,
// so that a sync touches only what changed. Each renderer adds its native handle and its own.
struct ControlState {
    Control* control = nullptr;
    bool fresh = true;  // not drawn yet: every value counts as changed
    std::string caption;
    double left = 0, top = 0, width = 0, height = 0;
    bool visible = true, enabled = true, graphical = false;
    Font font;
    std::optional<Color> fore, back;
    std::string picture;
    std::vector<std::string> items;
    std::vector<bool> ticks;
};

// The same of a shown form, with its controls in the model's order.
template <class ControlView>
struct FormState {
    std::shared_ptr<Form> form;
    std::vector<ControlView> controls;
    std::string caption;
    double left = -1, top = -1, width = -1, height = -1;
    bool dead = false;       // unloaded: no event reaches it any more
    bool unloading = false;  // its Form_Unload runs
    bool paintQueued = false;
};

// How every renderer unloads a form: Form_Unload runs once; whatever it does, even when it
// fails, the form ends up unloaded and hidden and `letGo` releases its window; a failure then
// goes on to the caller.
template <class View>
void unloadForm(Form& form, View& view, const std::function<void()>& letGo) {
    if (view.unloading) return;
    view.unloading = true;
    auto finish = [&] {
        form.loaded = false;
        form.visible = false;
        view.dead = true;
        letGo();
    };
    try {
        form.Form_Unload();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// The text of the message box that reports a failure escaping an event handler.
std::string failureReport(std::exception_ptr failure);
// Runs an event handler; the report of whatever escaped it, empty when nothing did.
std::string runHandler(const std::function<void()>& handler);

// How every renderer runs an event handler: whatever escapes it is reported, never passed on to
// the window system; windows unloaded while handlers run are let go once the outermost one is
// done; after user input the models are drawn at once, otherwise when their frame is due.
class HandlerDispatch {
public:
    virtual ~HandlerDispatch() = default;

    void dispatch(const std::function<void()>& handler, bool userInput);
    // How many handlers are running, one inside another (a modal show runs handlers too).
    int depth() const { return depth_; }

protected:
    virtual void reportFailure(const std::string& report) = 0;
    // The outermost handler has returned.
    virtual void handlersDone() = 0;
    virtual void drawNow() = 0;
    virtual void drawWhenDue() = 0;

private:
    int depth_ = 0;
};

}  // namespace tolvane::layout
