#pragma once

// The renderer's own pieces, shared by its files: what it keeps of every shown form and
// control, and the window system's private state. Win32WindowSystem.cpp holds the life of a
// form (load, sync, unload), Win32Controls.cpp the native controls and their messages,
// Win32CheckList.cpp the lists, Win32ModalLoop.cpp modal windows and the message box,
// Win32Keyboard.cpp the keyboard, Win32InputBox.cpp the input box.

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32/Win32WindowSystem.h"
#include "start/Form.h"
#include "start/Layout.h"

namespace tolvane {

namespace win32ui {

inline constexpr const wchar_t* FormClass = L"TolvaneForm";
inline constexpr const wchar_t* FrameClass = L"TolvaneFrame";
inline constexpr const wchar_t* PictureClass = L"TolvanePicture";
inline constexpr const wchar_t* OwnerClass = L"TolvaneOwner";
inline constexpr const wchar_t* InputClass = L"TolvaneInputBox";
inline constexpr const wchar_t* OldProcProp = L"TolvaneOldProc";
inline constexpr const wchar_t* ControlProcProp = L"TolvaneControlProc";
inline constexpr const wchar_t* WindowSystemProp = L"TolvaneWindowSystem";
inline constexpr const wchar_t* PictureProp = L"TolvanePicture";

inline constexpr UINT WM_APP_PAINT = WM_APP + 1;  // runs Form_Paint outside the painting
inline constexpr UINT WM_APP_REAP = WM_APP + 2;   // destroys windows unloaded during an event
inline constexpr UINT WM_APP_LIST = WM_APP + 3;   // runs what the user did in a check-box list
inline constexpr UINT WM_APP_LAYOUT = WM_APP + 4;  // lays a form out again after a change of DPI
inline constexpr UINT_PTR RepaintTimer = 1;

// Windows ends a line with CR LF; a lone CR or LF in a model's text is one line break too.
std::wstring lines(const std::string& text);
inline COLORREF rgb(const Color& c) { return RGB(c.r, c.g, c.b); }
inline std::int64_t now() { return static_cast<std::int64_t>(GetTickCount64()); }
// The yields' clock: the tick count moves in steps of up to 16 ms on Windows.
std::int64_t nowNs();
std::wstring windowText(HWND hwnd);

// The per-monitor DPI functions of Windows 10, looked up when they are there: the program runs
// on older Windows too, with the system's DPI for every window.
UINT dpiOf(HWND hwnd, UINT fallback);
void adjustForDpi(RECT& r, DWORD style, DWORD ex, UINT dpi);
int metricForDpi(int index, UINT dpi, UINT systemDpi);
// The work area of the monitor that holds most of `r` (the nearest one if none does).
layout::Box workAreaAt(const RECT& r);

// Loads the common controls from the system folder and registers the classes asked for:
// nothing before the first window needs them.
bool commonControlsReady(DWORD classes);

// The answer to WM_GETOBJECT for a control's client: the system's own accessible object with
// `name` as its name; 0 when the system's accessibility library is missing.
LRESULT namedAccessible(HWND control, WPARAM flags, const std::wstring& name);

// What the user did in a check-box list, waiting to reach the model: a tick set or cleared,
// or another entry made current.
struct ListEvent {
    int row = -1;
    int tick = -1;  // 0 cleared, 1 ticked, -1 only the current entry changed
};

struct ControlView : layout::ControlState {
    HWND hwnd = nullptr;
    HBRUSH backBrush = nullptr;
    int value = 0;
    int listIndex = -1;  // -2: the user moved the list's own selection away from it
    std::vector<ListEvent> pending;
    RECT placed{-1, -1, -1, -1};  // where the window lies now, in its parent's pixels
    std::string name;             // the accessible name a screen reader is given
    int barMax = -1, barPos = -1;  // a progress bar's range and position, in pixels
};

struct FormView : layout::FormState<ControlView> {
    HWND hwnd = nullptr;
    double dpi = 96;        // of the monitor it is on
    int clientHeight = -1;  // the height its controls need, grown labels included
    // Taller than the work area of its monitor: the client area scrolls, scrollY pixels down.
    bool scrolls = false;
    int scrollY = 0;
    std::optional<RECT> suggested;  // where the system wants it after a change of DPI
    bool syncing = false;
    bool layoutDue = true;  // a place, size, font or text changed: the labels are measured again
    bool focused = false;  // the first control took the focus at the first show
    bool modal = false;
    struct ModalScope* scope = nullptr;  // while it is shown modally
    HWND lastFocus = nullptr;            // the focus when the form was last deactivated
};

}  // namespace win32ui

struct Win32WindowSystem::Impl : layout::HandlerDispatch {
    using ControlView = win32ui::ControlView;
    using FormView = win32ui::FormView;

    double dpi = 96;       // the system's
    HWND owner = nullptr;  // hidden: owns the forms kept out of the task bar, runs the timer
    std::vector<std::shared_ptr<FormView>> views;
    std::vector<std::shared_ptr<FormView>> graveyard;  // unloaded during an event
    std::map<std::tuple<std::string, double, bool, double>, HFONT> fonts;
    std::map<std::wstring, bool> installed;
    bool running = false;
    layout::RepaintThrottle throttle;
    layout::YieldPace pace;
    bool timerArmed = false;
    long syncs = 0;
    long passes = 0;
    bool placeDue = false;  // a control's place, font, text or visibility changed in this sync
    bool quiet = false;     // the renderer itself changes a list: no user event

    int px(double twips) const { return layout::toPixels(twips, dpi); }
    static int px(const FormView& v, double twips) { return layout::toPixels(twips, v.dpi); }

    // The life of a form (Win32WindowSystem.cpp).
    std::shared_ptr<FormView> find(const Form& form) const;
    FormView* viewOf(HWND hwnd) const;
    static ControlView* controlOf(FormView& v, HWND hwnd);
    void reportFailure(const std::string& report) override;
    void handlersDone() override;
    void drawNow() override { syncNow(); }
    void drawWhenDue() override { (void)syncIfDue(); }
    void userEvent(FormView* v, const std::function<void()>& fn);
    // Whether it drew.
    bool syncIfDue();
    void syncNow();
    bool anyChange();
    std::shared_ptr<FormView> load(const std::shared_ptr<Form>& form);
    void wake() { PostMessageW(owner, WM_NULL, 0, 0); }
    void unload(Form& form);
    void destroy(FormView& v);
    void reap();
    static LRESULT CALLBACK ownerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    // Native controls (Win32Controls.cpp).
    HFONT font(const Font& f, double atDpi);
    DWORD styleFor(const Form& f) const;
    DWORD exStyleFor(const Form& f) const;
    // Applies (or, with apply false, only looks for) the differences between a model and its
    // window; whether there were any.
    bool syncView(FormView& v, bool apply);
    bool syncControl(FormView& v, ControlView& cv, bool apply);
    // Lays the controls out where their twips say, except that a label whose text needs more
    // lines in its font than its height holds grows, and what lies below it moves down with
    // the window's edge; a scrolled window's controls lie scrollY higher. Returns how many
    // pixels the window's client area grew.
    int place(FormView& v);
    // The height in pixels the text of a label needs at its width in its font.
    int textHeight(const FormView& v, const ControlView& cv, int width);
    // Sizes the window to its client area and keeps it inside the work area of its monitor,
    // scrolling what does not fit; `moved`: the model's position changed (or it is new).
    void fitWindow(FormView& v, bool moved);
    void scrollTo(FormView& v, int y);
    // Scrolls a control the keyboard reached into view.
    void scrollIntoView(FormView& v, HWND control);
    // The window is on a monitor of another DPI now: fonts, places and size again at it.
    void dpiChanged(FormView& v, UINT newDpi, const RECT& suggested);
    HWND makeControl(Control& c, HWND parent);
    HWND makeBar(HWND parent);
    static LRESULT CALLBACK barProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    // Every control: answers a screen reader with the model's accessible name.
    static LRESULT CALLBACK controlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    // Message handling of forms and frames.
    LRESULT formMessage(FormView* v, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK formProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK pictureProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void drawGraphicalButton(ControlView& cv, const DRAWITEMSTRUCT& di);
    static LRESULT CALLBACK checkBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void paintCheckBox(HWND hwnd, HDC dc, double atDpi);

    // The lists (Win32CheckList.cpp): a plain list box, and the check-box list as a list view
    // with its own check boxes, which screen readers know.
    bool syncList(ControlView& cv, bool apply);
    bool syncCheckList(ControlView& cv, bool apply);
    static HWND makeCheckList(HWND parent);
    static void fitColumn(HWND list);
    static LRESULT CALLBACK checkListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    // LVN_ITEMCHANGED of a check-box list: what the user did is queued and posted, since the
    // model's answer may remove entries, which the list must not see inside its notification.
    void listChanged(FormView& v, const NMLISTVIEW& n);
    void listEvent(FormView* v, HWND list);

    // The keyboard (Win32Keyboard.cpp).
    // Whether the user can see and reach the control: shown, enabled, not under a frame.
    static bool seen(const FormView& v, const ControlView& cv);
    // The controls that take the focus, in tab order.
    std::vector<HWND> tabOrder(FormView& v) const;
    void moveFocus(FormView& v, bool back);
    static void click(ControlView& cv);
    // Tab, the arrows, Enter and Escape as in a dialog; whether the message was one of them.
    bool dialogKey(const MSG& msg);
    // After a change of the models: the focus of the active form is on a control it can see.
    void keepFocus();
    // Where the focus was when the form was last active, else its first control.
    void restoreFocus(FormView& v);

    // Modal windows and boxes (Win32ModalLoop.cpp).
    void pump(MSG& msg);
    // Runs the messages until the modal form hides or unloads.
    void runModal(FormView& view);
    HWND activeForm() const;
    void messageBox(const std::string& prompt, int style, const std::string& title);

    // The input box (Win32InputBox.cpp).
    static LRESULT CALLBACK inputProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    std::string inputBox(const std::string& prompt, const std::string& title,
                         const std::string& strLanguage);
    // Lays the input box out at a DPI (its monitor's).
    void layoutInputBox(HWND box, double atDpi);
};

namespace win32ui {

// The window system that owns a form or control window.
Win32WindowSystem::Impl* implOf(HWND hwnd);

// Disables the forms that are enabled, but `keep`, while a modal window or box is up.
struct ModalScope {
    std::vector<HWND> disabled;
    ModalScope(Win32WindowSystem::Impl& d, HWND keep) {
        for (const auto& v : d.views)
            if (v->hwnd && v->hwnd != keep && IsWindowEnabled(v->hwnd)) {
                EnableWindow(v->hwnd, FALSE);
                disabled.push_back(v->hwnd);
            }
    }
    ~ModalScope() { release(); }
    // The owners take input again; a closing window calls it before it goes, so that the
    // system activates one of them rather than another program.
    void release() {
        for (HWND h : disabled)
            if (IsWindow(h)) EnableWindow(h, TRUE);
        disabled.clear();
    }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};

}  // namespace win32ui

}  // namespace tolvane
