#include "platform/win32/Win32WindowSystem.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/win32/Wide.h"
#include "start/Form.h"
#include "start/Layout.h"

namespace tolvane {

namespace {

constexpr const wchar_t* FormClass = L"TolvaneForm";
constexpr const wchar_t* FrameClass = L"TolvaneFrame";
constexpr const wchar_t* PictureClass = L"TolvanePicture";
constexpr const wchar_t* OwnerClass = L"TolvaneOwner";
constexpr const wchar_t* InputClass = L"TolvaneInputBox";
constexpr const wchar_t* OldProcProp = L"TolvaneOldProc";
constexpr const wchar_t* PictureProp = L"TolvanePicture";

constexpr UINT WM_APP_PAINT = WM_APP + 1;  // runs Form_Paint outside the painting
constexpr UINT WM_APP_REAP = WM_APP + 2;   // destroys windows unloaded during an event
constexpr UINT_PTR RepaintTimer = 1;

// Windows ends a line with CR LF; a lone CR or LF in a model's text is one line break too.
std::wstring lines(const std::string& text) {
    std::wstring w = wide::from(text), out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] == L'\r' || w[i] == L'\n') {
            if (w[i] == L'\r' && i + 1 < w.size() && w[i + 1] == L'\n') ++i;
            out += L"\r\n";
        } else {
            out += w[i];
        }
    }
    return out;
}

COLORREF rgb(const Color& c) { return RGB(c.r, c.g, c.b); }

std::int64_t now() { return static_cast<std::int64_t>(GetTickCount64()); }

// The yields' clock: the tick count moves in steps of up to 16 ms on Windows.
std::int64_t nowNs() {
    static const std::int64_t perSecond = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const std::int64_t t = c.QuadPart;
    return t / perSecond * 1'000'000'000 + t % perSecond * 1'000'000'000 / perSecond;
}

std::wstring windowText(HWND hwnd) {
    std::wstring s(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    s.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, s.data(), static_cast<int>(s.size()))));
    return s;
}

bool faceInstalled(const std::wstring& face) {
    HDC dc = GetDC(nullptr);
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    bool found = false;
    EnumFontFamiliesExW(
        dc, &lf,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM p) -> int {
            *reinterpret_cast<bool*>(p) = true;
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

struct ControlView {
    Control* control = nullptr;
    HWND hwnd = nullptr;
    bool fresh = true;
    std::string caption;
    double left = 0, top = 0, width = 0, height = 0;
    bool visible = true, enabled = true, graphical = false;
    Font font;
    std::optional<Color> fore, back;
    HBRUSH backBrush = nullptr;
    std::string picture;
    int value = 0;
    std::vector<std::string> items;
    std::vector<bool> ticks;
    int listIndex = -1;
};

struct ModalScope;

}  // namespace

struct FormView {
    std::shared_ptr<Form> form;
    HWND hwnd = nullptr;
    std::vector<ControlView> controls;
    std::string caption;
    double left = -1, top = -1, width = -1, height = -1;
    bool focused = false;  // the first control took the focus at the first show
    bool dead = false;
    bool unloading = false;
    bool paintQueued = false;
    bool modal = false;
};

struct Win32WindowSystem::Impl {
    double dpi = 96;
    HWND owner = nullptr;  // hidden: owns the forms kept out of the task bar, runs the timer
    std::vector<std::shared_ptr<FormView>> views;
    std::vector<std::shared_ptr<FormView>> graveyard;  // unloaded during an event
    std::map<std::tuple<std::string, double, bool>, HFONT> fonts;
    std::map<std::wstring, bool> installed;
    int depth = 0;
    bool running = false;
    layout::RepaintThrottle throttle;
    layout::YieldPace pace;
    bool timerArmed = false;
    long syncs = 0;
    long passes = 0;

    int px(double twips) const { return layout::toPixels(twips, dpi); }

    std::shared_ptr<FormView> find(const Form& form) const {
        for (const auto& v : views)
            if (v->form.get() == &form) return v;
        return nullptr;
    }

    FormView* viewOf(HWND hwnd) const {
        HWND root = GetAncestor(hwnd, GA_ROOT);
        for (const auto& v : views)
            if (v->hwnd == root && !v->dead) return v.get();
        return nullptr;
    }

    static ControlView* controlOf(FormView& v, HWND hwnd) {
        for (auto& cv : v.controls)
            if (cv.hwnd == hwnd) return &cv;
        return nullptr;
    }

    HFONT font(const Font& f) {
        auto key = std::make_tuple(f.name, f.size, f.bold);
        auto it = fonts.find(key);
        if (it != fonts.end()) return it->second;
        std::wstring face;
        for (const auto& name : layout::faces(f.name, layout::FaceTable::Win32)) {
            std::wstring w = wide::from(name);
            auto known = installed.find(w);
            bool has = known != installed.end() ? known->second : (installed[w] = faceInstalled(w));
            if (has) {
                face = w;
                break;
            }
        }
        HFONT h = CreateFontW(-layout::pointsToPixels(f.size, dpi), 0, 0, 0,
                              f.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_SWISS, face.c_str());
        fonts[key] = h;
        return h;
    }

    // Runs a handler: whatever escapes it is reported, never passed on to the system.
    void dispatch(const std::function<void()>& fn, bool userInput) {
        ++depth;
        const std::string report = layout::runHandler(fn);
        if (!report.empty()) messageBox(report, mb::Critical, "");
        --depth;
        if (depth == 0 && !graveyard.empty()) PostMessageW(owner, WM_APP_REAP, 0, 0);
        if (userInput)
            syncNow();
        else
            syncIfDue();
    }

    void userEvent(FormView* v, const std::function<void()>& fn) {
        if (!v || v->dead) return;
        auto keep = find(*v->form);  // keeps the model alive while its handler runs
        if (!keep) return;
        dispatch(fn, true);
    }

    // Whether it drew.
    bool syncIfDue() {
        if (throttle.due(now())) {
            syncNow();
            return true;
        }
        if (!timerArmed && anyChange()) {
            timerArmed = true;
            SetTimer(owner, RepaintTimer,
                     static_cast<UINT>(std::max<std::int64_t>(1, throttle.wait(now()))), nullptr);
        }
        return false;
    }

    void syncNow() {
        ++syncs;
        throttle.drawn(now());
        if (timerArmed) {
            KillTimer(owner, RepaintTimer);
            timerArmed = false;
        }
        auto current = views;  // a sync runs no handler, but stay safe against changes
        for (const auto& v : current)
            if (!v->dead) syncView(*v, true);
    }

    bool anyChange() {
        for (const auto& v : views)
            if (!v->dead && syncView(*v, false)) return true;
        return false;
    }

    DWORD styleFor(const Form& f) const {
        DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
        if (f.controlBox) {
            style |= WS_SYSMENU;
            if (f.borderStyle != BorderStyle::FixedToolWindow) {
                if (f.minButton) style |= WS_MINIMIZEBOX;
                if (f.maxButton) style |= WS_MAXIMIZEBOX;
            }
        }
        return style;
    }

    DWORD exStyleFor(const Form& f) const {
        DWORD ex = WS_EX_CONTROLPARENT;
        if (f.borderStyle == BorderStyle::FixedToolWindow)
            ex |= WS_EX_TOOLWINDOW;
        else if (f.borderStyle == BorderStyle::FixedDialog)
            ex |= WS_EX_DLGMODALFRAME;
        if (f.showInTaskbar && f.borderStyle != BorderStyle::FixedToolWindow) ex |= WS_EX_APPWINDOW;
        return ex;
    }

    // Applies (or, with apply false, only looks for) the differences between a model and its
    // window; whether there were any.
    bool syncView(FormView& v, bool apply) {
        Form& f = *v.form;
        HWND win = v.hwnd;
        if (!win) return false;
        bool changed = false;
        if (f.caption != v.caption) {
            if (!apply) return true;
            changed = true;
            v.caption = f.caption;
            SetWindowTextW(win, wide::from(f.caption).c_str());
        }
        if (f.width != v.width || f.height != v.height || f.left != v.left || f.top != v.top) {
            if (!apply) return true;
            changed = true;
            v.width = f.width;
            v.height = f.height;
            v.left = f.left;
            v.top = f.top;
            RECT r{0, 0, px(f.width), px(f.height)};
            AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(win, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(GetWindowLongPtrW(win, GWL_EXSTYLE)));
            const int w = r.right - r.left, h = r.bottom - r.top;
            int x = px(f.left), y = px(f.top);
            if (f.left == 0 && f.top == 0) {
                // No design position: the middle of the work area.
                RECT work{};
                SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
                x = (work.left + work.right - w) / 2;
                y = (work.top + work.bottom - h) / 2;
            }
            SetWindowPos(win, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        for (auto& cv : v.controls)
            if (syncControl(cv, apply)) {
                if (!apply) return true;
                changed = true;
            }
        return changed;
    }

    bool syncControl(ControlView& cv, bool apply) {
        Control& c = *cv.control;
        HWND w = cv.hwnd;
        bool changed = false;
        auto differs = [&](bool d) {
            if (d) changed = true;
            return d && apply;
        };
        if (differs(cv.fresh || c.left != cv.left || c.top != cv.top || c.width != cv.width ||
                    c.height != cv.height)) {
            cv.left = c.left;
            cv.top = c.top;
            cv.width = c.width;
            cv.height = c.height;
            MoveWindow(w, px(c.left), px(c.top), px(c.width), px(c.height), TRUE);
        }
        if (differs(cv.fresh || !(c.font == cv.font))) {
            cv.font = c.font;
            HFONT h = font(c.font);
            SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(h), TRUE);
            if (c.kind == ControlKind::CheckList) setItemHeight(cv, h);
        }
        if (differs(cv.fresh || c.foreColor != cv.fore || c.backColor != cv.back ||
                    c.graphical != cv.graphical)) {
            cv.fore = c.foreColor;
            cv.back = c.backColor;
            cv.graphical = c.graphical;
            if (cv.backBrush) DeleteObject(cv.backBrush);
            cv.backBrush = c.backColor ? CreateSolidBrush(rgb(*c.backColor)) : nullptr;
            if (c.kind == ControlKind::Button) {
                LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE) & ~LONG_PTR(BS_TYPEMASK);
                style |= c.graphical && c.backColor ? BS_OWNERDRAW : BS_PUSHBUTTON;
                SetWindowLongPtrW(w, GWL_STYLE, style);
            }
            InvalidateRect(w, nullptr, TRUE);
        }
        if (differs(cv.fresh || c.caption != cv.caption)) {
            cv.caption = c.caption;
            if (c.kind == ControlKind::Label || c.kind == ControlKind::Button ||
                c.kind == ControlKind::CheckBox)
                SetWindowTextW(w, lines(c.caption).c_str());
        }
        if (differs(cv.fresh || c.enabled != cv.enabled)) {
            cv.enabled = c.enabled;
            EnableWindow(w, c.enabled);
        }
        if (differs(cv.fresh || c.visible != cv.visible)) {
            cv.visible = c.visible;
            ShowWindow(w, c.visible ? SW_SHOWNA : SW_HIDE);
        }
        switch (c.kind) {
            case ControlKind::CheckBox:
                if (differs(cv.fresh || c.value() != cv.value)) {
                    cv.value = c.value();
                    SendMessageW(w, BM_SETCHECK, c.value() != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
                }
                break;
            case ControlKind::CheckList:
            case ControlKind::List:
                if (syncList(cv, apply)) changed = true;
                break;
            case ControlKind::Picture:
                if (differs(cv.fresh || c.picture != cv.picture)) {
                    cv.picture = c.picture;
                    SetPropW(w, PictureProp,
                             reinterpret_cast<HANDLE>(c.picture == "warning" ? 1 : 0));
                    InvalidateRect(w, nullptr, TRUE);
                }
                break;
            default:
                break;
        }
        if (apply) cv.fresh = false;
        return changed;
    }

    bool syncList(ControlView& cv, bool apply) {
        Control& c = *cv.control;
        HWND w = cv.hwnd;
        const auto& items = c.items();
        const bool checkable = c.kind == ControlKind::CheckList;
        bool structural = items != cv.items;
        bool ticksDiffer = false;
        if (checkable && !structural)
            for (int i = 0; i < c.listCount(); ++i)
                if (cv.ticks[static_cast<std::size_t>(i)] != c.selected(i)) ticksDiffer = true;
        const bool indexDiffers = cv.fresh || c.listIndex() != cv.listIndex;
        if (!structural && !ticksDiffer && !indexDiffers) return false;
        if (!apply) return true;
        if (structural) {
            // Replace only the changed middle, so that the list keeps its scroll position.
            SendMessageW(w, WM_SETREDRAW, FALSE, 0);
            const std::size_t oldN = cv.items.size(), newN = items.size();
            const auto [pre, suf] = layout::listEdit(cv.items, items);
            for (std::size_t i = oldN - suf; i-- > pre;) SendMessageW(w, LB_DELETESTRING, i, 0);
            for (std::size_t i = pre; i < newN - suf; ++i)
                SendMessageW(w, LB_INSERTSTRING, i,
                             reinterpret_cast<LPARAM>(wide::from(items[i]).c_str()));
            cv.items = items;
            cv.ticks.assign(newN, false);
            SendMessageW(w, WM_SETREDRAW, TRUE, 0);
            InvalidateRect(w, nullptr, TRUE);
        }
        if (checkable) {
            for (int i = 0; i < c.listCount(); ++i) {
                bool want = c.selected(i);
                auto have = cv.ticks[static_cast<std::size_t>(i)];
                if (structural || have != want) {
                    have = want;
                    RECT r{};
                    if (SendMessageW(w, LB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r)) != LB_ERR)
                        InvalidateRect(w, &r, TRUE);
                }
            }
        }
        cv.listIndex = c.listIndex();
        if (SendMessageW(w, LB_GETCURSEL, 0, 0) != cv.listIndex)
            SendMessageW(w, LB_SETCURSEL, static_cast<WPARAM>(cv.listIndex), 0);
        return true;
    }

    void setItemHeight(ControlView& cv, HFONT h) {
        HDC dc = GetDC(cv.hwnd);
        HGDIOBJ old = SelectObject(dc, h);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(cv.hwnd, dc);
        const int box = MulDiv(13, static_cast<int>(dpi), 96);
        SendMessageW(cv.hwnd, LB_SETITEMHEIGHT, 0, std::max<int>(tm.tmHeight + 2, box + 2));
    }

    HWND makeControl(Control& c, HWND parent) {
        DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
        const wchar_t* cls = L"STATIC";
        switch (c.kind) {
            case ControlKind::Label:
                style |= SS_LEFT | SS_NOPREFIX | SS_NOTIFY;
                break;
            case ControlKind::Button:
                cls = L"BUTTON";
                style |= WS_TABSTOP | BS_PUSHBUTTON | BS_MULTILINE;
                break;
            case ControlKind::CheckBox:
                cls = L"BUTTON";
                style |= WS_TABSTOP | BS_CHECKBOX;
                break;
            case ControlKind::CheckList:
                cls = L"LISTBOX";
                style |= WS_TABSTOP | WS_VSCROLL | WS_BORDER | LBS_NOTIFY | LBS_OWNERDRAWFIXED |
                         LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT;
                break;
            case ControlKind::List:
                cls = L"LISTBOX";
                style |= WS_TABSTOP | WS_VSCROLL | WS_BORDER | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
                break;
            case ControlKind::Frame:
                cls = FrameClass;
                style |= WS_CLIPCHILDREN;
                break;
            case ControlKind::Picture:
                cls = PictureClass;
                break;
        }
        HWND h =
            CreateWindowExW(c.kind == ControlKind::Frame ? WS_EX_CONTROLPARENT : 0, cls, L"", style,
                            0, 0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (c.kind == ControlKind::CheckList) {
            auto old =
                SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(checkListProc));
            SetPropW(h, OldProcProp, reinterpret_cast<HANDLE>(old));
        }
        return h;
    }

    std::shared_ptr<FormView> load(const std::shared_ptr<Form>& form) {
        auto view = std::make_shared<FormView>();
        view->form = form;
        const Form& f = *form;
        HWND win =
            CreateWindowExW(exStyleFor(f), FormClass, wide::from(f.caption).c_str(), styleFor(f), 0,
                            0, 0, 0, owner, nullptr, GetModuleHandleW(nullptr), this);
        view->hwnd = win;
        view->caption = f.caption;
        if (f.showIcon && f.borderStyle != BorderStyle::FixedToolWindow) {
            SendMessageW(win, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(programIcon()));
            SendMessageW(win, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(programIcon()));
        }
        // What the frame around the client area measures here, for forms that place themselves.
        RECT r{0, 0, 100, 100};
        AdjustWindowRectEx(&r, styleFor(f), FALSE, exStyleFor(f));
        form->frameWidth = ((r.right - r.left) - 100) / 2.0 * 1440.0 / dpi;

        // Frames first, so that their controls have a parent; in the model's order otherwise.
        view->controls.reserve(form->controls().size());
        for (const auto& c : form->controls()) {
            ControlView cv;
            cv.control = c.get();
            view->controls.push_back(std::move(cv));
        }
        for (auto& cv : view->controls)
            if (cv.control->kind == ControlKind::Frame) cv.hwnd = makeControl(*cv.control, win);
        for (auto& cv : view->controls) {
            if (cv.hwnd) continue;
            HWND parent = win;
            for (auto& frame : view->controls)
                if (frame.control->kind == ControlKind::Frame &&
                    frame.control->name == cv.control->container)
                    parent = frame.hwnd;
            cv.hwnd = makeControl(*cv.control, parent);
        }
        // Labels lie beneath the other controls they overlap, and a visible frame on top of
        // the window's other controls.
        for (auto& cv : view->controls) {
            const auto kind = cv.control->kind;
            if (kind == ControlKind::Label || kind == ControlKind::Frame)
                SetWindowPos(cv.hwnd, kind == ControlKind::Label ? HWND_BOTTOM : HWND_TOP, 0, 0, 0,
                             0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }

        views.push_back(view);
        form->loaded = true;
        form->visible = false;
        syncView(*view, true);
        form->Form_Load();
        if (!form->loaded || view->dead) return nullptr;
        return view;
    }

    // The controls that take the focus, in tab order.
    static std::vector<HWND> tabOrder(FormView& v) {
        std::vector<ControlView*> order;
        for (auto& cv : v.controls) {
            auto k = cv.control->kind;
            if (k == ControlKind::Label || k == ControlKind::Frame || k == ControlKind::Picture)
                continue;
            order.push_back(&cv);
        }
        std::stable_sort(order.begin(), order.end(), [](ControlView* a, ControlView* b) {
            return a->control->tabIndex < b->control->tabIndex;
        });
        std::vector<HWND> out;
        for (auto* cv : order)
            if (IsWindowVisible(cv->hwnd) && IsWindowEnabled(cv->hwnd)) out.push_back(cv->hwnd);
        return out;
    }

    // Tab and Shift+Tab follow the model's tab indexes; whether the message was one.
    bool tabKey(const MSG& msg) {
        if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB) return false;
        FormView* v = viewOf(msg.hwnd);
        if (!v) return false;
        auto order = tabOrder(*v);
        if (order.empty()) return true;
        const bool back = GetKeyState(VK_SHIFT) < 0;
        auto at = std::find(order.begin(), order.end(), GetFocus());
        std::size_t i = at == order.end() ? (back ? 0 : order.size() - 1)
                                          : static_cast<std::size_t>(at - order.begin());
        i = back ? (i + order.size() - 1) % order.size() : (i + 1) % order.size();
        SetFocus(order[i]);
        return true;
    }

    void pump(MSG& msg) {
        if (tabKey(msg)) return;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    void wake() { PostMessageW(owner, WM_NULL, 0, 0); }

    void unload(Form& form) {
        auto v = find(form);
        if (!v || v->unloading) return;
        v->unloading = true;
        auto finish = [&] {
            form.loaded = false;
            form.visible = false;
            v->dead = true;
            views.erase(std::remove(views.begin(), views.end(), v), views.end());
            if (v->hwnd) ShowWindow(v->hwnd, SW_HIDE);
            if (depth > 0) {
                graveyard.push_back(v);  // its window may be inside one of its own messages
            } else {
                destroy(*v);
            }
            if (views.empty() && timerArmed) {
                KillTimer(owner, RepaintTimer);
                timerArmed = false;
            }
            wake();
        };
        try {
            form.Form_Unload();
        } catch (...) {
            finish();
            throw;
        }
        finish();
    }

    void destroy(FormView& v) {
        if (v.hwnd) DestroyWindow(v.hwnd);
        v.hwnd = nullptr;
        for (auto& cv : v.controls) {
            cv.hwnd = nullptr;
            if (cv.backBrush) DeleteObject(cv.backBrush);
            cv.backBrush = nullptr;
        }
    }

    void reap() {
        if (depth > 0) return;
        auto dead = std::move(graveyard);
        graveyard.clear();
        for (auto& v : dead) destroy(*v);
    }

    HWND activeForm() const {
        HWND active = GetActiveWindow();
        for (const auto& v : views)
            if (v->hwnd == active) return active;
        return nullptr;
    }

    void messageBox(const std::string& prompt, int style, const std::string& title);
    std::string inputBox(const std::string& prompt, const std::string& title);

    // Message handling of forms and frames.
    LRESULT formMessage(FormView* v, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK formProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK ownerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK checkListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK pictureProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void drawCheckItem(ControlView& cv, const DRAWITEMSTRUCT& di);
    void drawGraphicalButton(ControlView& cv, const DRAWITEMSTRUCT& di);
};

namespace {

Win32WindowSystem::Impl* implOf(HWND hwnd) {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    return reinterpret_cast<Win32WindowSystem::Impl*>(GetWindowLongPtrW(root, GWLP_USERDATA));
}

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
    ~ModalScope() {
        for (HWND h : disabled)
            if (IsWindow(h)) EnableWindow(h, TRUE);
    }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};

void drawWarning(HDC dc, double scale) {
    // 38 x 40 units: a yellow triangle with a black exclamation mark.
    auto pt = [scale](double x, double y) {
        return POINT{static_cast<LONG>(x * scale + 0.5), static_cast<LONG>(y * scale + 0.5)};
    };
    HPEN edge =
        CreatePen(PS_SOLID, std::max(1, static_cast<int>(2 * scale + 0.5)), RGB(40, 40, 40));
    HBRUSH yellow = CreateSolidBrush(RGB(255, 210, 0));
    HGDIOBJ oldPen = SelectObject(dc, edge), oldBrush = SelectObject(dc, yellow);
    POINT triangle[] = {pt(19, 2), pt(36.5, 36), pt(1.5, 36)};
    Polygon(dc, triangle, 3);
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    POINT bar[] = {pt(16.5, 12), pt(21.5, 12), pt(20.3, 26), pt(17.7, 26)};
    Polygon(dc, bar, 4);
    POINT a = pt(16.8, 28.3), b = pt(21.2, 32.7);
    Ellipse(dc, a.x, a.y, b.x, b.y);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(edge);
    DeleteObject(yellow);
}

}  // namespace

LRESULT CALLBACK Win32WindowSystem::Impl::formProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD))
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    Impl* d = implOf(hwnd);
    FormView* v = d ? d->viewOf(hwnd) : nullptr;
    if (!v) return DefWindowProcW(hwnd, msg, wp, lp);
    return d->formMessage(v, hwnd, msg, wp, lp);
}

LRESULT Win32WindowSystem::Impl::formMessage(FormView* v, HWND hwnd, UINT msg, WPARAM wp,
                                             LPARAM lp) {
    const bool isFrame = hwnd != v->hwnd;
    switch (msg) {
        case WM_COMMAND: {
            HWND from = reinterpret_cast<HWND>(lp);
            ControlView* cv = from ? controlOf(*v, from) : nullptr;
            if (!cv) break;
            Control* ctl = cv->control;
            const UINT code = HIWORD(wp);
            switch (ctl->kind) {
                case ControlKind::Button:
                case ControlKind::Label:
                    if (code == BN_CLICKED)  // STN_CLICKED has the same value
                        userEvent(v, [ctl] {
                            if (ctl->onClick) ctl->onClick();
                        });
                    break;
                case ControlKind::CheckBox:
                    if (code == BN_CLICKED)
                        userEvent(v, [ctl] { ctl->setValue(1 - ctl->value()); });
                    break;
                case ControlKind::CheckList:
                case ControlKind::List:
                    if (code == LBN_SELCHANGE) {
                        int row = static_cast<int>(SendMessageW(from, LB_GETCURSEL, 0, 0));
                        userEvent(v, [ctl, row] {
                            if (row < 0 || row >= ctl->listCount() || row == ctl->listIndex())
                                return;
                            ctl->setListIndex(row);
                            if (ctl->onClick) ctl->onClick();
                        });
                    } else if (code == LBN_DBLCLK && ctl->kind == ControlKind::List) {
                        userEvent(v, [ctl] {
                            if (ctl->onDblClick) ctl->onDblClick();
                        });
                    }
                    break;
                default:
                    break;
            }
            return 0;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORLISTBOX: {
            ControlView* cv = controlOf(*v, reinterpret_cast<HWND>(lp));
            HDC dc = reinterpret_cast<HDC>(wp);
            if (!cv || (!cv->fore && !cv->back && msg == WM_CTLCOLORLISTBOX)) break;
            if (cv->fore) SetTextColor(dc, rgb(*cv->fore));
            if (cv->back) {
                SetBkColor(dc, rgb(*cv->back));
                return reinterpret_cast<LRESULT>(cv->backBrush);
            }
            const int face = msg == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_BTNFACE;
            SetBkColor(dc, GetSysColor(face));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(face));
        }
        case WM_MEASUREITEM:
            return TRUE;  // the list's height is set once its font is known
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            ControlView* cv = controlOf(*v, di->hwndItem);
            if (!cv) break;
            if (cv->control->kind == ControlKind::CheckList) drawCheckItem(*cv, *di);
            if (cv->control->kind == ControlKind::Button) drawGraphicalButton(*cv, *di);
            return TRUE;
        }
        case WM_PAINT:
            if (isFrame) {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(hwnd, &ps);
                RECT r;
                GetClientRect(hwnd, &r);
                DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
                EndPaint(hwnd, &ps);
                return 0;
            }
            if (!v->paintQueued) {
                // Not from inside the painting: the handler may change the model or open a box.
                v->paintQueued = true;
                PostMessageW(hwnd, WM_APP_PAINT, 0, 0);
            }
            break;
        case WM_APP_PAINT:
            v->paintQueued = false;
            // What the handler changed reaches the screen with this frame, not the next.
            userEvent(v, [f = v->form] { f->Form_Paint(); });
            return 0;
        case WM_CLOSE:
            if (isFrame) return 0;
            userEvent(v, [this, v] {
                if (v->dead || !v->form->controlBox) return;  // no close button to click
                if (v->form->Form_QueryUnload()) unload(*v->form);
            });
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK Win32WindowSystem::Impl::ownerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* d = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (d && msg == WM_TIMER && wp == RepaintTimer) {
        KillTimer(hwnd, RepaintTimer);
        d->timerArmed = false;
        d->syncNow();
        return 0;
    }
    if (d && msg == WM_APP_REAP) {
        d->reap();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A check-box list: the mouse and the space bar do not move the ticks or the selection
// themselves; the model decides, and the next sync shows it.
LRESULT CALLBACK Win32WindowSystem::Impl::checkListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, OldProcProp));
    Impl* d = implOf(hwnd);
    FormView* v = d ? d->viewOf(hwnd) : nullptr;
    ControlView* cv = v ? controlOf(*v, hwnd) : nullptr;
    if (msg == WM_NCDESTROY) RemovePropW(hwnd, OldProcProp);
    if (!cv) return CallWindowProcW(old, hwnd, msg, wp, lp);
    Control* ctl = cv->control;
    switch (msg) {
        case WM_LBUTTONDOWN: {
            SetFocus(hwnd);
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            LRESULT hit = SendMessageW(hwnd, LB_ITEMFROMPOINT, 0, lp);
            if (HIWORD(hit) != 0) return 0;  // below the last entry
            const int row = LOWORD(hit);
            const bool onBox = p.x <= checkBoxRect(hwnd, row).right + 2;
            d->userEvent(v, [ctl, row, onBox] {
                if (row >= ctl->listCount()) return;
                if (onBox) ctl->setSelected(row, !ctl->selected(row));
                ctl->setListIndex(row);
                if (ctl->onClick) ctl->onClick();
            });
            return 0;
        }
        case WM_LBUTTONDBLCLK:
            // The first press of the pair has acted already; the second moves no further tick.
            d->userEvent(v, [ctl] {
                if (ctl->onDblClick) ctl->onDblClick();
            });
            return 0;
        case WM_LBUTTONUP:
        case WM_MOUSEMOVE:
            return 0;
        case WM_KEYDOWN:
            if (wp == VK_SPACE) {
                d->userEvent(v, [ctl] {
                    int row = ctl->listIndex();
                    if (row < 0) return;
                    ctl->setSelected(row, !ctl->selected(row));
                    if (ctl->onClick) ctl->onClick();
                });
                return 0;
            }
            break;
        case WM_CHAR:
            if (wp == L' ') return 0;
            break;
        default:
            break;
    }
    return CallWindowProcW(old, hwnd, msg, wp, lp);
}

LRESULT CALLBACK Win32WindowSystem::Impl::pictureProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (GetPropW(hwnd, PictureProp)) {
            Impl* d = implOf(hwnd);
            drawWarning(dc, (d ? d->dpi : 96.0) / 96.0);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_NCDESTROY) RemovePropW(hwnd, PictureProp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

RECT Win32WindowSystem::checkBoxRect(HWND list, int row) {
    RECT item{};
    if (SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item)) == LB_ERR)
        return {};
    Impl* d = implOf(list);
    const int size = std::min<int>(item.bottom - item.top - 2,
                                   MulDiv(13, static_cast<int>(d ? d->dpi : 96), 96));
    const int top = item.top + (item.bottom - item.top - size) / 2;
    return RECT{item.left + 2, top, item.left + 2 + size, top + size};
}

void Win32WindowSystem::Impl::drawCheckItem(ControlView& cv, const DRAWITEMSTRUCT& di) {
    HDC dc = di.hDC;
    RECT r = di.rcItem;
    if (di.itemID == static_cast<UINT>(-1)) {
        if (di.itemState & ODS_FOCUS) DrawFocusRect(dc, &r);
        return;
    }
    const bool selected = (di.itemState & ODS_SELECTED) != 0;
    const bool enabled = (di.itemState & ODS_DISABLED) == 0;
    FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    RECT box = checkBoxRect(di.hwndItem, static_cast<int>(di.itemID));
    const std::size_t row = di.itemID;
    const bool ticked = row < cv.ticks.size() && cv.ticks[row];
    DrawFrameControl(
        dc, &box, DFC_BUTTON,
        DFCS_BUTTONCHECK | (ticked ? DFCS_CHECKED : 0) | (enabled ? 0 : DFCS_INACTIVE));
    std::wstring text;
    if (row < cv.items.size()) text = wide::from(cv.items[row]);
    RECT t = r;
    t.left = box.right + 4;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(!enabled   ? COLOR_GRAYTEXT
                                 : selected ? COLOR_HIGHLIGHTTEXT
                                            : COLOR_WINDOWTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
    if (di.itemState & ODS_FOCUS) DrawFocusRect(dc, &r);
}

void Win32WindowSystem::Impl::drawGraphicalButton(ControlView& cv, const DRAWITEMSTRUCT& di) {
    HDC dc = di.hDC;
    RECT r = di.rcItem;
    FillRect(dc, &r, cv.backBrush ? cv.backBrush : GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &r, (di.itemState & ODS_SELECTED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    if (di.itemState & ODS_FOCUS) {
        InflateRect(&r, -3, -3);
        DrawFocusRect(dc, &r);
    }
}

void Win32WindowSystem::Impl::messageBox(const std::string& prompt, int style,
                                         const std::string& title) {
    syncNow();
    HWND parent = activeForm();
    ModalScope scope(*this, parent);
    UINT icon = 0;
    switch (style & 0x70) {
        case mb::Critical:
            icon = MB_ICONHAND;
            break;
        case mb::Exclamation:
            icon = MB_ICONEXCLAMATION;
            break;
        case mb::Information:
            icon = MB_ICONASTERISK;
            break;
        default:
            break;
    }
    std::wstring caption = title.empty() ? std::wstring(ProgramTitle) : wide::from(title);
    MessageBoxW(parent, lines(prompt).c_str(), caption.c_str(), MB_OK | icon | MB_SETFOREGROUND);
}

namespace {

struct InputState {
    bool done = false;
    bool accepted = false;
};

LRESULT CALLBACK inputProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* state = reinterpret_cast<InputState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    } else if (state && msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
        state->done = true;
        state->accepted = LOWORD(wp) == IDOK;
        return 0;
    } else if (state && msg == WM_CLOSE) {
        state->done = true;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

std::string Win32WindowSystem::Impl::inputBox(const std::string& prompt, const std::string& title) {
    syncNow();
    HWND parent = activeForm();
    ModalScope scope(*this, nullptr);
    InputState state;
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD ex = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    RECT r{0, 0, px(6000), px(2100)};
    AdjustWindowRectEx(&r, style, FALSE, ex);
    const int w = r.right - r.left, h = r.bottom - r.top;
    RECT area{};
    if (parent)
        GetWindowRect(parent, &area);
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    std::wstring caption = title.empty() ? std::wstring(ProgramTitle) : wide::from(title);
    HWND box =
        CreateWindowExW(ex, InputClass, caption.c_str(), style, (area.left + area.right - w) / 2,
                        (area.top + area.bottom - h) / 2, w, h, parent ? parent : owner, nullptr,
                        GetModuleHandleW(nullptr), &state);
    HFONT f = font(Font{});
    auto child = [&](const wchar_t* cls, const std::wstring& text, DWORD s, int id, double x,
                     double y, double cx, double cy, DWORD childEx = 0) {
        HWND c =
            CreateWindowExW(childEx, cls, text.c_str(), WS_CHILD | WS_VISIBLE | s, px(x), px(y),
                            px(cx), px(cy), box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            GetModuleHandleW(nullptr), nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
        return c;
    };
    child(L"STATIC", lines(prompt), SS_LEFT | SS_NOPREFIX, -1, 120, 120, 4560, 1320);
    HWND edit = child(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, 100, 120, 1620, 5760, 315,
                      WS_EX_CLIENTEDGE);
    child(L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 4800, 120, 1080, 375);
    child(L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, 4800, 555, 1080, 375);
    ShowWindow(box, SW_SHOW);
    SetForegroundWindow(box);
    SetFocus(edit);
    MSG msg;
    while (!state.done) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (!IsDialogMessageW(box, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    std::string text = state.accepted ? wide::to(windowText(edit)) : std::string();
    DestroyWindow(box);
    if (parent && IsWindow(parent)) SetActiveWindow(parent);
    return text;
}

Win32WindowSystem::Win32WindowSystem() : d(std::make_unique<Impl>()) {
    SetProcessDPIAware();
    HDC screen = GetDC(nullptr);
    d->dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    HINSTANCE inst = GetModuleHandleW(nullptr);
    auto registerClass = [inst](const wchar_t* name, WNDPROC proc, UINT style) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = style;
        wc.lpfnWndProc = proc;
        wc.hInstance = inst;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = name;
        RegisterClassExW(&wc);  // fails harmlessly when a second window system registers again
    };
    registerClass(FormClass, Impl::formProc, CS_DBLCLKS);
    registerClass(FrameClass, Impl::formProc, 0);
    registerClass(PictureClass, Impl::pictureProc, 0);
    registerClass(OwnerClass, Impl::ownerProc, 0);
    registerClass(InputClass, inputProc, 0);
    d->owner = CreateWindowExW(WS_EX_TOOLWINDOW, OwnerClass, ProgramTitle, WS_POPUP, 0, 0, 0, 0,
                               nullptr, nullptr, inst, nullptr);
    SetWindowLongPtrW(d->owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d.get()));
}

Win32WindowSystem::~Win32WindowSystem() {
    for (auto* list : {&d->views, &d->graveyard})
        for (auto& v : *list) d->destroy(*v);
    d->views.clear();
    d->graveyard.clear();
    DestroyWindow(d->owner);
    for (auto& [key, font] : d->fonts) DeleteObject(font);
}

void Win32WindowSystem::show(const std::shared_ptr<Form>& form, bool modal) {
    auto view = d->find(*form);
    if (!view) {
        view = d->load(form);
        if (!view) return;
    }
    form->visible = true;
    d->pace.shown();
    HWND win = view->hwnd;
    HWND before = GetActiveWindow();
    d->syncView(*view, true);
    ShowWindow(win, SW_SHOW);
    SetForegroundWindow(win);
    if (!view->focused) {
        view->focused = true;
        auto order = Impl::tabOrder(*view);
        if (!order.empty()) SetFocus(order.front());
    }
    if (!modal) return;
    {
        ModalScope scope(*d, win);
        view->modal = true;
        MSG msg;
        while (form->visible && form->loaded && !view->dead) {
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            d->pump(msg);
        }
        view->modal = false;
    }
    if (before && before != win && IsWindow(before) && IsWindowVisible(before))
        SetActiveWindow(before);
}

void Win32WindowSystem::hide(Form& form) {
    form.visible = false;
    auto v = d->find(form);
    if (!v) return;
    if (v->hwnd) ShowWindow(v->hwnd, SW_HIDE);
    d->wake();
}

void Win32WindowSystem::unload(Form& form) { d->unload(form); }

void Win32WindowSystem::doEvents() {
    const std::int64_t at = nowNs();
    bool drew = d->pace.drawsNow(at);
    if (drew)
        d->syncNow();
    else
        drew = d->syncIfDue();
    if (!d->pace.passes(at, drew)) return;
    ++d->passes;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        d->pump(msg);
    }
}

void Win32WindowSystem::messageBox(const std::string& prompt, int style, const std::string& title) {
    d->messageBox(prompt, style, title);
}

std::string Win32WindowSystem::inputBox(const std::string& prompt, const std::string& title) {
    return d->inputBox(prompt, title);
}

void Win32WindowSystem::beep() { MessageBeep(MB_OK); }

void Win32WindowSystem::endProgram() {
    for (const auto& v : d->views)
        if (v->hwnd) ShowWindow(v->hwnd, SW_HIDE);
    std::fflush(nullptr);
    // Every settings write is durable already; nothing else may run.
    ExitProcess(0);
}

int Win32WindowSystem::run() {
    d->reap();
    d->syncNow();
    MSG msg;
    while (!d->views.empty()) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) break;
        d->pump(msg);
    }
    d->reap();
    return 0;
}

void Win32WindowSystem::runGuarded(const std::function<void()>& fn) { d->dispatch(fn, true); }

HWND Win32WindowSystem::window(const Form& form) const {
    auto v = d->find(form);
    return v ? v->hwnd : nullptr;
}

HWND Win32WindowSystem::control(const Form& form, const std::string& controlName) const {
    auto v = d->find(form);
    if (!v) return nullptr;
    for (const auto& cv : v->controls)
        if (cv.control->name == controlName) return cv.hwnd;
    return nullptr;
}

double Win32WindowSystem::dpi() const { return d->dpi; }

int Win32WindowSystem::toPixels(double twips) const { return d->px(twips); }

void Win32WindowSystem::syncNow() { d->syncNow(); }

long Win32WindowSystem::syncCount() const { return d->syncs; }
long Win32WindowSystem::eventPassCount() const { return d->passes; }

bool Win32WindowSystem::repaintPending() const { return d->timerArmed; }

HICON Win32WindowSystem::programIcon() {
    static HICON icon = [] {
        if (HICON own = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1))) return own;
        // A small calculator: dark body, green display, a grid of keys.
        const int n = 32;
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP colour = CreateCompatibleBitmap(screen, n, n);
        HBITMAP mask = CreateBitmap(n, n, 1, 1, nullptr);
        ReleaseDC(nullptr, screen);
        auto fill = [dc](int l, int t, int r, int b, COLORREF c) {
            RECT rc{l, t, r, b};
            HBRUSH br = CreateSolidBrush(c);
            FillRect(dc, &rc, br);
            DeleteObject(br);
        };
        HGDIOBJ old = SelectObject(dc, mask);
        fill(0, 0, n, n, RGB(255, 255, 255));  // transparent
        fill(4, 1, 28, 31, RGB(0, 0, 0));      // the body is opaque
        SelectObject(dc, colour);
        fill(0, 0, n, n, RGB(0, 0, 0));
        fill(4, 1, 28, 31, RGB(20, 20, 30));
        fill(5, 2, 27, 30, RGB(70, 74, 92));
        fill(7, 4, 25, 11, RGB(176, 214, 160));
        fill(17, 6, 23, 9, RGB(40, 60, 40));
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) {
                const bool equals = row == 3 && col == 3;
                const int x = 7 + col * 5, y = 14 + row * 4;
                fill(x, y, x + 3, y + 3, equals ? RGB(240, 140, 30) : RGB(225, 225, 230));
            }
        SelectObject(dc, old);
        DeleteDC(dc);
        ICONINFO info{TRUE, 0, 0, mask, colour};
        HICON h = CreateIconIndirect(&info);
        DeleteObject(colour);
        DeleteObject(mask);
        return h;
    }();
    return icon;
}

}  // namespace tolvane
