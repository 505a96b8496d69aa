/*
 * Drives the program's forms on Win32. Win32WindowSystem fronts an Impl that holds the live form
 * views, a hidden owner window, a repaint timer and a graveyard of views waiting to be destroyed.
 * load creates a form's window and its control windows, syncs the model into them and runs
 * Form_Load; show, hide and unload then change the model's flags and the windows. syncNow and
 * syncIfDue copy model changes to the windows at a throttled pace, and the owner's timer catches
 * changes that arrive too early. Views unloaded while messages are being handled are parked and
 * destroyed by reap, either through a posted WM_APP_REAP or when run starts and ends.
 */
#include "platform/win32/Win32WindowSystem.h"

#include <algorithm>
#include <cstdio>

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Forms.h"

namespace tolvane {

using namespace win32ui;

namespace win32ui {

// Turns each line ending, whether a lone CR, a lone LF or a CRLF pair, into CRLF. For example,
// "a\nb\rc\r\nd" becomes "a\r\nb\r\nc\r\nd".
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

// The tick count is split into whole seconds and a remainder, so that t is never multiplied by 1e9
// directly. With a 10 MHz counter and t = 25,000,000, the result is 2·1e9 + 5,000,000·1e9/1e7 =
// 2,500,000,000 ns. The counter's frequency is read only once per process.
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

// The buffer holds the reported length plus the terminator. It is then cut to the count actually
// copied, which is smaller if the text shrank between the two calls.
std::wstring windowText(HWND hwnd) {
    std::wstring s(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    s.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, s.data(), static_cast<int>(s.size()))));
    return s;
}

namespace {

// Looks up a user32 export by name and returns null when this Windows lacks it. Each caller keeps
// the result in a static, so the lookup happens once.
template <class F>
F user32(const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

// The fallback is used when the function is missing, the handle is null or the call returns 0.
UINT dpiOf(HWND hwnd, UINT fallback) {
    static const auto get = user32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    const UINT at = get && hwnd ? get(hwnd) : 0;
    return at ? at : fallback;
}

// Without the per-DPI call, or when it fails, the rectangle is adjusted at the system's DPI. No
// menu is counted.
void adjustForDpi(RECT& r, DWORD style, DWORD ex, UINT dpi) {
    static const auto adjust =
        user32<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    if (!adjust || !adjust(&r, style, FALSE, ex, dpi)) AdjustWindowRectEx(&r, style, FALSE, ex);
}

// Without GetSystemMetricsForDpi the system-DPI metric is scaled instead; for example, 20 at 96
// DPI asked for at 144 gives MulDiv(20, 144, 96) = 30.
int metricForDpi(int index, UINT dpi, UINT systemDpi) {
    static const auto metric = user32<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
    if (metric) return metric(index, dpi);
    return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(systemDpi));
}

// Returns the work area of the monitor nearest to r. When the monitor's info cannot be read, the
// system's work area is used.
layout::Box workAreaAt(const RECT& r) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT work{};
    RECT system{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &system, 0);
    if (!GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) {
        work = system;
    } else {
        work = info.rcWork;
        // The primary monitor's is the system's work area, which Wine keeps apart.
        if (info.dwFlags & MONITORINFOF_PRIMARY) IntersectRect(&work, &work, &system);
    }
    return layout::Box{work.left, work.top, work.right, work.bottom};
}

}  // namespace win32ui

namespace win32ui {

// Reads the Impl pointer stored in the user data of the top-level window, so any child control
// also resolves to it.
Win32WindowSystem::Impl* implOf(HWND hwnd) {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    return reinterpret_cast<Win32WindowSystem::Impl*>(GetWindowLongPtrW(root, GWLP_USERDATA));
}

}  // namespace win32ui

// Matches by the Form's address and also returns dead views. The shared pointer lets the caller
// keep the view alive.
std::shared_ptr<FormView> Win32WindowSystem::Impl::find(const Form& form) const {
    for (const auto& v : views)
        if (v->form.get() == &form) return v;
    return nullptr;
}

// Unlike find, this skips dead views.
FormView* Win32WindowSystem::Impl::viewOf(HWND hwnd) const {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    for (const auto& v : views)
        if (v->hwnd == root && !v->dead) return v.get();
    return nullptr;
}

ControlView* Win32WindowSystem::Impl::controlOf(FormView& v, HWND hwnd) {
    for (auto& cv : v.controls)
        if (cv.hwnd == hwnd) return &cv;
    return nullptr;
}

void Win32WindowSystem::Impl::reportFailure(const std::string& report) {
    messageBox(report, mb::Critical, "");
}

// Posts a reap only when something is parked. The destroys then run from ownerProc once the
// current handlers have returned.
void Win32WindowSystem::Impl::handlersDone() {
    if (!graveyard.empty()) PostMessageW(owner, WM_APP_REAP, 0, 0);
}

// Events for a dead view, or for a view no longer in the list, are dropped.
void Win32WindowSystem::Impl::userEvent(FormView* v, const std::function<void()>& fn) {
    if (!v || v->dead) return;
    auto keep = find(*v->form);  // keeps the model alive while its handler runs
    if (!keep) return;
    dispatch(fn, true);
}

// When the throttle is due, syncs at once and returns true. Otherwise, if some view has a pending
// change, it arms the timer once for the remaining wait (at least 1) and returns false.
bool Win32WindowSystem::Impl::syncIfDue() {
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

// Records the time of this draw and cancels any armed timer, since this sync covers it. It then
// syncs every live view and puts focus back.
void Win32WindowSystem::Impl::syncNow() {
    ++syncs;
    throttle.drawn(now());
    if (timerArmed) {
        KillTimer(owner, RepaintTimer);
        timerArmed = false;
    }
    auto current = views;  // a sync runs no handler, but stay safe against changes
    for (const auto& v : current)
        if (!v->dead) syncView(*v, true);
    keepFocus();
}

// With false, syncView's result decides whether the view counts as changed. The loop stops at the
// first view that reports a change.
bool Win32WindowSystem::Impl::anyChange() {
    for (const auto& v : views)
        if (!v->dead && syncView(*v, false)) return true;
    return false;
}

// The window is created at zero size, owned by the hidden owner window, with this Impl passed as
// its creation parameter. Returns null when Form_Load unloads the form or kills its view.
std::shared_ptr<FormView> Win32WindowSystem::Impl::load(const std::shared_ptr<Form>& form) {
    auto view = std::make_shared<FormView>();
    view->form = form;
    const Form& f = *form;
    HWND win =
        CreateWindowExW(exStyleFor(f), FormClass, wide::from(f.caption).c_str(), styleFor(f), 0,
                        0, 0, 0, owner, nullptr, GetModuleHandleW(nullptr), this);
    view->hwnd = win;
    view->dpi = dpiOf(win, static_cast<UINT>(dpi));
    view->caption = f.caption;
    // Without a system menu the title bar shows no icon; the task bar and Alt+Tab show it.
    if ((f.showIcon || (f.showInTaskbar && !f.controlBox)) &&
        (f.borderStyle != BorderStyle::FixedToolWindow || f.showInTaskbar)) {
        SendMessageW(win, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(programIcon()));
        SendMessageW(win, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon()));
    }
    // What the frame around the client area measures here, for forms that place themselves.
    RECT r{0, 0, 100, 100};
    adjustForDpi(r, styleFor(f), exStyleFor(f), static_cast<UINT>(view->dpi));
    // Half of the horizontal growth, in twips. For example, at 96 DPI a rectangle that grows from
    // 100 to 116 pixels gives 8 px per side, or 8·1440/96 = 120 twips.
    form->frameWidth = ((r.right - r.left) - 100) / 2.0 * 1440.0 / view->dpi;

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
        // The parent is the frame whose name equals the control's container, the last one if
        // several match, and the form itself if none does.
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

    // The view is listed before the sync and Form_Load run, so that find works inside Form_Load.
    // The form counts as loaded but stays hidden until show.
    views.push_back(view);
    form->loaded = true;
    form->visible = false;
    syncView(*view, true);
    form->Form_Load();
    if (!form->loaded || view->dead) return nullptr;
    return view;
}

// unloadForm decides whether the unload goes ahead and runs the callback to remove the view. A
// view unloaded inside a handler is only hidden and parked. The repaint timer stops once no views
// remain.
void Win32WindowSystem::Impl::unload(Form& form) {
    auto v = find(form);
    if (!v) return;
    layout::unloadForm(form, *v, [&] {
        views.erase(std::remove(views.begin(), views.end(), v), views.end());
        if (v->scope) v->scope->release();
        if (v->hwnd) ShowWindow(v->hwnd, SW_HIDE);
        if (depth() > 0) {
            graveyard.push_back(v);  // its window may be inside one of its own messages
        } else {
            destroy(*v);
        }
        if (views.empty() && timerArmed) {
            KillTimer(owner, RepaintTimer);
            timerArmed = false;
        }
        wake();
    });
}

// Destroying the top-level window also destroys its child windows, so the control handles are only
// cleared here. The background brushes are freed.
void Win32WindowSystem::Impl::destroy(FormView& v) {
    if (v.hwnd) DestroyWindow(v.hwnd);
    v.hwnd = nullptr;
    for (auto& cv : v.controls) {
        cv.hwnd = nullptr;
        if (cv.backBrush) DeleteObject(cv.backBrush);
        cv.backBrush = nullptr;
    }
}

// Does nothing while a handler is running. The list is moved out first, so a view parked during
// these destroys lands in a fresh graveyard.
void Win32WindowSystem::Impl::reap() {
    if (depth() > 0) return;
    auto dead = std::move(graveyard);
    graveyard.clear();
    for (auto& v : dead) destroy(*v);
}

// The repaint timer fires once: it is killed before the sync. WM_APP_REAP destroys the parked
// views.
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

Win32WindowSystem::Win32WindowSystem() : d(std::make_unique<Impl>()) {
    // Aware of each monitor's DPI, as the manifest says (a process without it, such as the
    // tests, asks here): a window moved to a monitor of another DPI is laid out again at it,
    // not stretched by the system. Before Windows 10 the system's DPI serves every window.
    using SetContext = BOOL(WINAPI*)(HANDLE);
    static const auto setContext = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    const auto perMonitorV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
    if (!setContext || !setContext(perMonitorV2)) SetProcessDPIAware();
    HDC screen = GetDC(nullptr);
    // The screen's DPI becomes the base for views that have no DPI of their own.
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
    registerClass(InputClass, Impl::inputProc, 0);
    // A hidden popup that owns the form windows and receives the repaint timer and the reap
    // messages. Its user data points at the Impl so that ownerProc can reach it.
    d->owner = CreateWindowExW(WS_EX_TOOLWINDOW, OwnerClass, ProgramTitle, WS_POPUP, 0, 0, 0, 0,
                               nullptr, nullptr, inst, nullptr);
    SetWindowLongPtrW(d->owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d.get()));
}

// Destroys live and parked views alike, whatever the handler depth, and frees the fonts after the
// windows are gone.
Win32WindowSystem::~Win32WindowSystem() {
    for (auto* list : {&d->views, &d->graveyard})
        for (auto& v : *list) d->destroy(*v);
    d->views.clear();
    d->graveyard.clear();
    DestroyWindow(d->owner);
    for (auto& [key, font] : d->fonts) DeleteObject(font);
}

// A form is loaded on its first show; when load returns null, nothing is shown. Focus is restored
// only the first time the view is shown. After a modal run, the window that was active before gets
// focus back if it is still there and visible.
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
        d->restoreFocus(*view);
    }
    if (!modal) return;
    d->runModal(*view);
    if (before && before != win && IsWindow(before) && IsWindowVisible(before))
        SetActiveWindow(before);
}

// The model's flag is cleared even when the form has no view.
void Win32WindowSystem::hide(Form& form) {
    form.visible = false;
    auto v = d->find(form);
    if (!v) return;
    if (v->scope) v->scope->release();
    if (v->hwnd) ShowWindow(v->hwnd, SW_HIDE);
    d->wake();
}

void Win32WindowSystem::unload(Form& form) { d->unload(form); }

// pace decides whether to draw now or leave it to the throttle, and whether to pump messages at
// all. A WM_QUIT is posted again so that the outer loop still sees it.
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
    return d->inputBox(prompt, title, language());
}

void Win32WindowSystem::beep() { MessageBeep(MB_OK); }

// Hides the windows and flushes the C streams, then ends the process without returning or running
// destructors.
void Win32WindowSystem::endProgram() {
    for (const auto& v : d->views)
        if (v->hwnd) ShowWindow(v->hwnd, SW_HIDE);
    std::fflush(nullptr);
    // Every settings write is durable already; nothing else may run.
    ExitProcess(0);
}

// Pumps messages until no views remain, WM_QUIT arrives (0) or GetMessageW fails (-1). Parked
// views are reaped before and after.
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

// Falls back to the system's DPI when the form has no view.
double Win32WindowSystem::dpi(const Form& form) const {
    auto v = d->find(form);
    return v ? v->dpi : d->dpi;
}

int Win32WindowSystem::toPixels(double twips) const { return d->px(twips); }

void Win32WindowSystem::syncNow() { d->syncNow(); }

long Win32WindowSystem::syncCount() const { return d->syncs; }
long Win32WindowSystem::eventPassCount() const { return d->passes; }

bool Win32WindowSystem::repaintPending() const { return d->timerArmed; }

// Made once per process: resource 1 loaded at the small-icon size, or else a resized copy of the
// large icon.
HICON Win32WindowSystem::smallIcon() {
    static HICON icon = [] {
        const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
        // The icon file's own small image, drawn for that size, not the large one shrunk.
        if (HANDLE own = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, cx,
                                    cy, LR_DEFAULTCOLOR))
            return static_cast<HICON>(own);
        return static_cast<HICON>(CopyImage(programIcon(), IMAGE_ICON, cx, cy, 0));
    }();
    return icon;
}

// Resource 1 is used when present; otherwise a 32-pixel icon is drawn. In the mask, white is
// transparent and black is opaque. The keys are 3-pixel squares 5 pixels apart, so the last one
// spans (22,26) to (25,29) and is the orange one.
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
        // TRUE makes an icon rather than a cursor. The bitmaps are freed afterwards because
        // CreateIconIndirect copies them.
        ICONINFO info{TRUE, 0, 0, mask, colour};
        HICON h = CreateIconIndirect(&info);
        DeleteObject(colour);
        DeleteObject(mask);
        return h;
    }();
    return icon;
}

}  // namespace tolvane
