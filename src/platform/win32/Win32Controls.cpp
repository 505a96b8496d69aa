/*
 * Creates the native windows for forms and their controls and keeps them in step with the models.
 * syncView and syncControl compare each Form and Control with the values cached in its FormView
 * and ControlView, apply what differs and raise placeDue when positions may change. place then
 * turns model positions into pixels, grows labels to fit their wrapped text and pushes lower
 * siblings down; fitWindow sizes the outer window around the result and adds a vertical scroll bar
 * when the work area is too small. Subclassed and class window procedures find their view through
 * implOf, viewOf and controlOf to paint, colour, name controls for screen readers and pass clicks
 * to the model through userEvent. A DPI change drops cached fonts and placements and syncs again,
 * through a posted message if a sync is already under way.
 */
#include <algorithm>

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Forms.h"

#include <uxtheme.h>
#include <vssym32.h>

namespace tolvane {

using namespace win32ui;

namespace {

// Asks GDI to enumerate the families whose face name matches, on the screen DC; the name is cut to
// fit LF_FACESIZE.
bool faceInstalled(const std::wstring& face) {
    HDC dc = GetDC(nullptr);
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    bool found = false;
    // The callback sets the flag and returns 0, which stops the enumeration at the first match.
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

// Coordinates are in 38 x 40 design units times scale (dpi / 96). pt rounds to the nearest pixel:
// at scale 1.5, pt(19, 2) gives (29, 3).
void drawWarning(HDC dc, double scale) {
    // 38 x 40 units: a yellow triangle with a black exclamation mark.
    auto pt = [scale](double x, double y) {
        return POINT{static_cast<LONG>(x * scale + 0.5), static_cast<LONG>(y * scale + 0.5)};
    };
    // The outline is 2 units wide, rounded, and never under 1 pixel.
    HPEN edge =
        CreatePen(PS_SOLID, std::max(1, static_cast<int>(2 * scale + 0.5)), RGB(40, 40, 40));
    HBRUSH yellow = CreateSolidBrush(RGB(255, 210, 0));
    HGDIOBJ oldPen = SelectObject(dc, edge), oldBrush = SelectObject(dc, yellow);
    POINT triangle[] = {pt(19, 2), pt(36.5, 36), pt(1.5, 36)};
    Polygon(dc, triangle, 3);
    // The mark is drawn with no outline and in black; stock objects are selected here and need no
    // deleting.
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    POINT bar[] = {pt(16.5, 12), pt(21.5, 12), pt(20.3, 26), pt(17.7, 26)};
    Polygon(dc, bar, 4);
    POINT a = pt(16.8, 28.3), b = pt(21.2, 32.7);
    Ellipse(dc, a.x, a.y, b.x, b.y);
    // The original pen and brush go back into the DC before the made ones are deleted, so no
    // deleted object stays selected.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(edge);
    DeleteObject(yellow);
}

}  // namespace

// Font handles are cached by name, size, weight and DPI, so each combination is made once and then
// shared by every control that asks for it; the cached handles are not deleted here.
HFONT Win32WindowSystem::Impl::font(const Font& f, double atDpi) {
    auto key = std::make_tuple(f.name, f.size, f.bold, atDpi);
    auto it = fonts.find(key);
    if (it != fonts.end()) return it->second;
    std::wstring face;
    // The candidate faces are tried in the order layout::faces gives; the first installed one
    // wins.
    for (const auto& name : layout::faces(f.name, layout::FaceTable::Win32)) {
        std::wstring w = wide::from(name);
        auto known = installed.find(w);
        // Whether a face is installed is looked up once per face and kept in installed; the
        // assignment both stores the result and yields it.
        bool has = known != installed.end() ? known->second : (installed[w] = faceInstalled(w));
        if (has) {
            face = w;
            break;
        }
    }
    // A negative height asks for the character height, not the cell height, in pixels at this DPI.
    // If no candidate was installed, the face name is empty and the system picks a font by the
    // other attributes, here a Swiss-family one.
    HFONT h =
        CreateFontW(-layout::pointsToPixels(f.size, atDpi), 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL,
                    FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face.c_str());
    fonts[key] = h;
    return h;
}

// Every form is a captioned popup. The system menu comes only with a control box, and the minimize
// and maximize boxes come only when the form is not a tool window.
DWORD Win32WindowSystem::Impl::styleFor(const Form& f) const {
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

DWORD Win32WindowSystem::Impl::exStyleFor(const Form& f) const {
    DWORD ex = WS_EX_CONTROLPARENT;
    // A tool window has no entry in the task bar or Alt+Tab: one that wants an entry is drawn
    // with a plain title bar, fixed as it is.
    if (f.borderStyle == BorderStyle::FixedToolWindow && !f.showInTaskbar)
        ex |= WS_EX_TOOLWINDOW;
    else if (f.borderStyle == BorderStyle::FixedDialog)
        ex |= WS_EX_DLGMODALFRAME;
    // WS_EX_APPWINDOW gives the window a task bar entry.
    if (f.showInTaskbar) ex |= WS_EX_APPWINDOW;
    return ex;
}

// Applies (or, with apply false, only looks for) the differences between a model and its
// window; whether there were any.
bool Win32WindowSystem::Impl::syncView(FormView& v, bool apply) {
    Form& f = *v.form;
    HWND win = v.hwnd;
    // A view whose window is not made yet has nothing to compare or apply.
    if (!win) return false;
    bool changed = false;
    if (f.caption != v.caption) {
        // When only looking, the first difference found answers the question, and nothing is
        // changed.
        if (!apply) return true;
        changed = true;
        v.caption = f.caption;
        SetWindowTextW(win, wide::from(f.caption).c_str());
    }
    bool moved = false;
    if (f.width != v.width || f.height != v.height || f.left != v.left || f.top != v.top) {
        if (!apply) return true;
        changed = moved = true;
        v.width = f.width;
        v.height = f.height;
        v.left = f.left;
        v.top = f.top;
    }
    // syncControl gets apply as well, so when only looking it records differences without writing
    // them.
    for (auto& cv : v.controls)
        if (syncControl(v, cv, apply)) {
            if (!apply) return true;
            changed = true;
        }
    // Layout runs only when applying and when something asks for it: a moved or resized form, a
    // DPI change (layoutDue), a control change that raised placeDue, or a position suggested by
    // the system.
    if (!apply || !(moved || v.layoutDue || placeDue || v.suggested)) return changed;
    placeDue = false;
    v.layoutDue = false;
    // syncing is raised while windows are placed and sized, so that a WM_DPICHANGED sent from
    // inside SetWindowPos is deferred by dpiChanged and does not lay out again recursively.
    v.syncing = true;
    // The client height is the design height plus the total growth of the form's top-level boxes,
    // as place reports it.
    const int clientHeight = px(v, f.height) + place(v);
    // The outer window is refitted only when its position or client height may have changed; a
    // sync that changes nothing else leaves it alone.
    if (moved || v.suggested || clientHeight != v.clientHeight) {
        v.clientHeight = clientHeight;
        fitWindow(v, moved);
    }
    v.syncing = false;
    return changed;
}

// Sizes and places the outer window around a client of design width by v.clientHeight pixels. The
// window goes to the position the system suggested, else to the middle of the work area or to the
// design position when the model moved, else it stays where it is. The frame is measured, not
// computed, and a scroll bar is added only when the window does not fit the work area.
void Win32WindowSystem::Impl::fitWindow(FormView& v, bool moved) {
    const Form& f = *v.form;
    HWND win = v.hwnd;
    // The style without WS_VSCROLL, so the first measurement is of the plain frame.
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(win, GWL_STYLE)) & ~WS_VSCROLL;
    const DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(win, GWL_EXSTYLE));
    const int width = px(v, f.width), height = v.clientHeight;
    RECT r{0, 0, width, height};
    // This estimate of the outer size only chooses the centred position and the monitor whose work
    // area applies.
    adjustForDpi(r, style, ex, static_cast<UINT>(v.dpi));
    const int w = r.right - r.left, h = r.bottom - r.top;
    RECT now{};
    GetWindowRect(win, &now);
    int x = now.left, y = now.top;  // a label that grew later keeps it where the user put it
    if (v.suggested) {
        x = v.suggested->left;
        y = v.suggested->top;
    } else if (moved && f.left == 0 && f.top == 0) {
        // No design position: the middle of the work area.
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        // For example, with a work area from 0 to 1920 and w of 600, x is (0 + 1920 - 600) / 2 =
        // 660.
        x = (work.left + work.right - w) / 2;
        y = (work.top + work.bottom - h) / 2;
    } else if (moved) {
        x = px(v, f.left);
        y = px(v, f.top);
    }
    v.suggested.reset();
    const RECT wanted{x, y, x + w, y + h};
    // The work area of the monitor that the wanted rectangle lies on.
    const layout::Box work = workAreaAt(wanted);
    // The frame and the scroll bar as the system draws them, measured: its metrics for a DPI
    // need not be what it draws.
    auto frame = [win](DWORD withStyle, int cx, int cy) {
        // The style is applied and the window resized, with SWP_FRAMECHANGED, so the non-client
        // area is recomputed before it is measured as outer size minus client size.
        SetWindowLongPtrW(win, GWL_STYLE, withStyle);
        SetWindowPos(win, nullptr, 0, 0, cx, cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_FRAMECHANGED);
        RECT outer{}, client{};
        GetWindowRect(win, &outer);
        GetClientRect(win, &client);
        return SIZE{(outer.right - outer.left) - client.right,
                    (outer.bottom - outer.top) - client.bottom};
    };
    // The trial height is kept within the work area, so the measurement is made at a size the
    // window can actually take.
    const SIZE plain = frame(style, w, std::min(h, work.height()));
    // The wanted outer box is the client size plus the frame as measured.
    const layout::Box box{x, y, x + width + plain.cx, y + height + plain.cy};
    // The last argument is the width to reserve for a scroll bar, none on the first try.
    layout::Fit fit = layout::fitIntoWorkArea(box, work, 0);
    if (fit.scrolls) {
        const SIZE barred = frame(style | WS_VSCROLL, fit.outer.width(), fit.outer.height());
        // The scroll bar's width is measured as the difference between the frames with and without
        // it, and the fit is made again leaving room for it.
        fit = layout::fitIntoWorkArea(box, work, barred.cx - plain.cx);
    }
    v.scrolls = fit.scrolls;
    const layout::Box& o = fit.outer;
    SetWindowPos(win, nullptr, o.left, o.top, o.width(), o.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    InvalidateRect(win, nullptr, TRUE);
    // Without scrolling, a leftover offset is cleared and the controls placed again, so none stays
    // shifted upwards.
    if (!fit.scrolls) {
        if (v.scrollY != 0) {
            v.scrollY = 0;
            place(v);
        }
        return;
    }
    RECT client{};
    GetClientRect(win, &client);
    SCROLLINFO si{
        sizeof si, SIF_RANGE | SIF_PAGE, 0, height - 1, static_cast<UINT>(client.bottom), 0, 0};
    SetScrollInfo(win, SB_VERT, &si, TRUE);
    // The old offset is clamped again to the new range and applied.
    scrollTo(v, v.scrollY);
}

// Scrolls the form's contents to offset y. y is clamped to 0 through clientHeight minus the
// visible height: a clientHeight of 900 with a 600 pixel client caps it at 300. The bar's position
// is always set, but the controls move only when the offset changes.
void Win32WindowSystem::Impl::scrollTo(FormView& v, int y) {
    RECT client{};
    GetClientRect(v.hwnd, &client);
    y = std::clamp(y, 0, std::max(0, v.clientHeight - static_cast<int>(client.bottom)));
    SetScrollPos(v.hwnd, SB_VERT, y, TRUE);
    if (y == v.scrollY) return;
    v.scrollY = y;
    // place subtracts scrollY from the top of every control that lies directly on the form.
    place(v);
    InvalidateRect(v.hwnd, nullptr, TRUE);
}

// Scrolls just enough to bring a control of the form into the visible client area; does nothing
// when the form does not scroll.
void Win32WindowSystem::Impl::scrollIntoView(FormView& v, HWND control) {
    if (!v.scrolls || !control) return;
    RECT r{}, client{};
    GetWindowRect(control, &r);
    // MapWindowPoints treats the RECT as its two corner points and turns screen coordinates into
    // the form's client coordinates.
    MapWindowPoints(nullptr, v.hwnd, reinterpret_cast<POINT*>(&r), 2);
    GetClientRect(v.hwnd, &client);
    // Above the top, the control is scrolled to the top edge. Below the bottom, it is scrolled up
    // by its overshoot, but never by more than its own top, so a control taller than the view
    // keeps its top in sight. For example, with a client bottom of 500 and a control from 450 to
    // 560, the form scrolls by 60.
    if (r.top < 0)
        scrollTo(v, v.scrollY + r.top);
    else if (r.bottom > client.bottom)
        scrollTo(v, v.scrollY + std::min(r.bottom - client.bottom, r.top));
}

void Win32WindowSystem::Impl::dpiChanged(FormView& v, UINT newDpi, const RECT& suggested) {
    // The new DPI and the rectangle the system suggests are kept for the next fitWindow, which
    // then places the window there.
    v.dpi = newDpi;
    v.suggested = suggested;
    v.layoutDue = true;
    for (auto& cv : v.controls) {
        // The cached font is cleared so that syncControl sees a change and sends a font made at
        // the new DPI.
        cv.font = Font{"", -1, false};  // fonts again at this DPI
        // An impossible rectangle makes EqualRect fail in place, so every control is moved again.
        cv.placed = RECT{-1, -1, -1, -1};
    }
    RECT r{0, 0, 100, 100};
    adjustForDpi(r, styleFor(*v.form), exStyleFor(*v.form), newDpi);
    // Half the frame width added to a 100 pixel client, turned into model units at 1440 per inch.
    // For example, 116 pixels wide at 96 DPI gives 8 pixels a side, or 120.
    v.form->frameWidth = ((r.right - r.left) - 100) / 2.0 * 1440.0 / newDpi;
    // Moved by the sizing of a layout under way: laid out again once that is done.
    if (v.syncing) {
        // The WM_APP_LAYOUT handler syncs only once the running layout has finished.
        PostMessageW(v.hwnd, WM_APP_LAYOUT, 0, 0);
        return;
    }
    syncView(v, true);
    RedrawWindow(v.hwnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

// Measures the height of the cached caption, wrapped to the given width, in the control's font at
// the view's DPI; with DT_CALCRECT nothing is drawn and only r.bottom is extended.
int Win32WindowSystem::Impl::textHeight(const FormView& v, const ControlView& cv, int width) {
    HDC dc = GetDC(cv.hwnd);
    HGDIOBJ old = SelectObject(dc, font(cv.control->font, v.dpi));
    const std::wstring text = lines(cv.caption);
    RECT r{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(cv.hwnd, dc);
    return r.bottom - r.top;
}

// Places every control's window from its model position, growing labels to fit their wrapped text
// and moving what lies below them, and returns how much the form's top-level content grew.
int Win32WindowSystem::Impl::place(FormView& v) {
    struct Box {
        ControlView* cv;
        RECT r;         // where the twips say, in the parent's pixels
        int extra = 0;  // how much it grows
    };
    std::vector<Box> boxes;
    boxes.reserve(v.controls.size());
    for (auto& cv : v.controls) {
        const Control& c = *cv.control;
        // Only controls that lie directly on the form are shifted by the scroll offset; those
        // inside a frame move with the frame.
        const int l = px(v, c.left), t = px(v, c.top) - (c.container.empty() ? v.scrollY : 0);
        // A bar's window is as wide as the bar full; its position shows the model's width.
        const double width = c.barWidth > 0 ? c.barWidth : c.width;
        Box b{&cv, RECT{l, t, l + px(v, width), t + px(v, c.height)}};
        // Only visible labels with text that are not bars grow. Growth is never negative, so a
        // label taller than its text keeps its height.
        if (c.kind == ControlKind::Label && c.visible && !cv.caption.empty() && c.barWidth <= 0)
            b.extra = std::max(0, textHeight(v, cv, static_cast<int>(b.r.right - b.r.left)) -
                                      static_cast<int>(b.r.bottom - b.r.top));
        boxes.push_back(b);
    }
    // Within one parent: what lies below a grown box moves down by its growth; returns the
    // parent's growth. A frame grows by its children's growth, then counts as a box of the form.
    auto spread = [&boxes](const std::string& parent) {
        // Siblings are compared by their unshifted positions, and shifts add up: a button below
        // two labels that grew by 10 and 15 moves down 25. The returned growth is the sum of all
        // growth in the parent, whether or not anything lies below.
        int grown = 0;
        std::vector<int> shift(boxes.size(), 0);
        for (const auto& b : boxes) {
            if (b.cv->control->container != parent || b.extra == 0) continue;
            grown += b.extra;
            for (std::size_t i = 0; i < boxes.size(); ++i)
                if (&boxes[i] != &b && boxes[i].cv->control->container == parent &&
                    boxes[i].r.top >= b.r.bottom)
                    shift[i] += b.extra;
        }
        for (std::size_t i = 0; i < boxes.size(); ++i) OffsetRect(&boxes[i].r, 0, shift[i]);
        return grown;
    };
    // Frames are spread first, so a frame's own growth is known before the form's top-level boxes
    // are spread.
    for (auto& b : boxes)
        if (b.cv->control->kind == ControlKind::Frame && b.cv->control->visible)
            b.extra = spread(b.cv->control->name);
    // The empty container name stands for the form itself.
    const int grown = spread("");
    for (auto& b : boxes) {
        // Bottoms grow only now, so the spreading above compared against the original bottoms.
        b.r.bottom += b.extra;
        RECT& now = b.cv->placed;
        // A window already at its place is not moved again, which spares a repaint.
        if (EqualRect(&now, &b.r)) continue;
        now = b.r;
        MoveWindow(b.cv->hwnd, now.left, now.top, now.right - now.left, now.bottom - now.top, TRUE);
    }
    return grown;
}

// Compares one control with its cache, group by group, and, with apply, writes each differing
// group to the window and to the cache. differs records any difference but says to act only when
// applying. fresh makes every group count as differing on the first applied sync. Changes that can
// affect layout raise placeDue for syncView.
bool Win32WindowSystem::Impl::syncControl(FormView& v, ControlView& cv, bool apply) {
    Control& c = *cv.control;
    HWND w = cv.hwnd;
    bool changed = false;
    auto differs = [&](bool d) {
        if (d) changed = true;
        return d && apply;
    };
    // A label with a bar width is a progress bar: its window spans barWidth, and its model width
    // is the filled part.
    const bool bar = c.barWidth > 0;
    const double width = bar ? c.barWidth : c.width;
    if (differs(cv.fresh || c.left != cv.left || c.top != cv.top || width != cv.width ||
                c.height != cv.height)) {
        cv.left = c.left;
        cv.top = c.top;
        cv.width = width;
        cv.height = c.height;
        placeDue = true;
    }
    if (bar) {
        // The system's progress bar, in steps as the model's width goes.
        const int full = px(v, c.barWidth), at = std::clamp(px(v, c.width), 0, full);
        if (differs(cv.fresh || full != cv.barMax || at != cv.barPos)) {
            cv.barMax = full;
            cv.barPos = at;
            SendMessageW(w, PBM_SETRANGE32, 0, full);
            SendMessageW(w, PBM_SETPOS, static_cast<WPARAM>(at), 0);
            InvalidateRect(w, nullptr, FALSE);
            // The value change is announced to screen readers only while the bar can be seen.
            if (IsWindowVisible(w))
                NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, w, OBJID_CLIENT, CHILDID_SELF);
        }
    }
    if (differs(cv.fresh || !(c.font == cv.font))) {
        cv.font = c.font;
        placeDue = true;
        HFONT h = font(c.font, v.dpi);
        SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(h), TRUE);
    }
    if (differs(cv.fresh || c.foreColor != cv.fore || c.backColor != cv.back ||
                c.graphical != cv.graphical)) {
        cv.fore = c.foreColor;
        cv.back = c.backColor;
        cv.graphical = c.graphical;
        // The old brush is deleted before a new one is made; the brush is also returned for
        // WM_CTLCOLOR and used by barProc and drawGraphicalButton.
        if (cv.backBrush) DeleteObject(cv.backBrush);
        cv.backBrush = c.backColor ? CreateSolidBrush(rgb(*c.backColor)) : nullptr;
        if (c.kind == ControlKind::Button) {
            // The button type bits are cleared first, so owner-draw and push button never combine.
            // Owner-draw applies only to a graphical button with a back colour.
            LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE) & ~LONG_PTR(BS_TYPEMASK);
            style |= c.graphical && c.backColor ? BS_OWNERDRAW : BS_PUSHBUTTON;
            SetWindowLongPtrW(w, GWL_STYLE, style);
        }
        if (c.kind == ControlKind::CheckList) {
            // A list view has no WM_CTLCOLOR: it keeps its colours itself.
            const COLORREF back = c.backColor ? rgb(*c.backColor) : GetSysColor(COLOR_WINDOW);
            ListView_SetBkColor(w, back);
            ListView_SetTextBkColor(w, back);
            ListView_SetTextColor(w, c.foreColor ? rgb(*c.foreColor) : GetSysColor(COLOR_WINDOWTEXT));
        }
        InvalidateRect(w, nullptr, TRUE);
    }
    // A button drawn here, and a check box without a caption, show no text: their window text
    // is what a screen reader says.
    const bool drawnHere = (c.kind == ControlKind::Button && c.graphical && c.backColor) ||
                           c.kind == ControlKind::CheckBox;
    const std::string& text = drawnHere && c.caption.empty() ? c.accessibleName : c.caption;
    if (differs(cv.fresh || text != cv.caption)) {
        cv.caption = text;
        // A label's text sets its height through wrapping, so a new text calls for layout again.
        if (c.kind == ControlKind::Label && !bar) {
            placeDue = true;
            SetWindowTextW(w, lines(text).c_str());
            // A label's text is its name: a screen reader hears it change (the progress line).
            if (IsWindowVisible(w))
                NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, w, OBJID_CLIENT, CHILDID_SELF);
        } else if (c.kind == ControlKind::Button || c.kind == ControlKind::CheckBox) {
            SetWindowTextW(w, lines(text).c_str());
        }
    }
    // The cached name is what controlProc gives screen readers for WM_GETOBJECT.
    if (differs(cv.fresh || c.accessibleName != cv.name)) cv.name = c.accessibleName;
    if (differs(cv.fresh || c.enabled != cv.enabled)) {
        cv.enabled = c.enabled;
        EnableWindow(w, c.enabled);
    }
    // What a visible frame covers is hidden, from a screen reader too, until the frame goes.
    const bool shown = c.visible && !layout::coveredByFrame(*v.form, c);
    if (differs(cv.fresh || shown != cv.visible)) {
        cv.visible = shown;
        placeDue = true;
        // SW_SHOWNA shows the window without activating it.
        ShowWindow(w, shown ? SW_SHOWNA : SW_HIDE);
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
            // syncList does its own comparison and applying for both kinds of list and is given
            // apply.
            if (syncList(cv, apply)) changed = true;
            break;
        case ControlKind::Picture:
            if (differs(cv.fresh || c.picture != cv.picture)) {
                cv.picture = c.picture;
                // The property is nonzero only for the "warning" picture; pictureProc draws the
                // warning while it is set.
                SetPropW(w, PictureProp,
                         reinterpret_cast<HANDLE>(c.picture == "warning" ? 1 : 0));
                InvalidateRect(w, nullptr, TRUE);
            }
            break;
        default:
            break;
    }
    // fresh is cleared only by an applied sync, so a pass that only looks does not use up the
    // first full sync.
    if (apply) cv.fresh = false;
    return changed;
}

// The system's progress bar, which a screen reader knows with its value, drawn here: flat, in
// the model's colour, at exactly the position it holds. The themed bar glides to each new
// position and keeps its own colours.
HWND Win32WindowSystem::Impl::makeBar(HWND parent) {
    // The progress bar class must be registered before the window is made.
    if (!commonControlsReady(ICC_PROGRESS_CLASS)) return nullptr;
    HWND h = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_CLIPSIBLINGS | PBS_SMOOTH, 0, 0,
                             0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!h) return nullptr;
    // The bar gives itself a sunken edge; the frame around it is the track already.
    SetWindowLongPtrW(h, GWL_EXSTYLE,
                      GetWindowLongPtrW(h, GWL_EXSTYLE) & ~LONG_PTR(WS_EX_STATICEDGE));
    // SWP_FRAMECHANGED makes the changed extended style take effect at once.
    SetWindowPos(h, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // The original procedure is kept as a window property, where barProc finds it to pass on all
    // other messages.
    auto old = SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(barProc));
    SetPropW(h, OldProcProp, reinterpret_cast<HANDLE>(old));
    return h;
}

// Passes every message but paint, print and erase to the original progress bar procedure, so
// value, range and accessibility stay the system's. It paints a flat button-face track and fills
// the share PBM_GETPOS of PBM_GETRANGE across the client width; with a 200 pixel client, range 100
// and position 37, 74 pixels are filled. The fill uses the control's back brush, or the highlight
// colour when it has none.
LRESULT CALLBACK Win32WindowSystem::Impl::barProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, OldProcProp));
    // The property is removed at WM_NCDESTROY, but old was read first, so this last message still
    // reaches the original procedure.
    if (msg == WM_NCDESTROY) RemovePropW(hwnd, OldProcProp);
    if (msg != WM_PAINT && msg != WM_PRINTCLIENT && msg != WM_ERASEBKGND)
        return CallWindowProcW(old, hwnd, msg, wp, lp);
    // Erasing is skipped because painting covers the whole client area, which avoids flicker.
    if (msg == WM_ERASEBKGND) return 1;
    Impl* d = implOf(hwnd);
    FormView* v = d ? d->viewOf(hwnd) : nullptr;
    ControlView* cv = v ? controlOf(*v, hwnd) : nullptr;
    PAINTSTRUCT ps{};
    // WM_PRINTCLIENT brings its own DC in wParam.
    HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wp);
    RECT client{};
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    const auto range = static_cast<int>(SendMessageW(hwnd, PBM_GETRANGE, FALSE, 0));
    const auto at = static_cast<int>(SendMessageW(hwnd, PBM_GETPOS, 0, 0));
    RECT filled = client;
    filled.right = range > 0 ? MulDiv(client.right, std::clamp(at, 0, range), range) : 0;
    FillRect(dc, &filled, cv && cv->backBrush ? cv->backBrush : GetSysColorBrush(COLOR_HIGHLIGHT));
    if (msg == WM_PAINT) EndPaint(hwnd, &ps);
    return 0;
}

// Makes the child window for one control, with the class and style for its kind; bars and check
// lists come from helper functions. If a helper returns null, a STATIC window with the style
// gathered so far is made instead. Every control is then subclassed with controlProc.
HWND Win32WindowSystem::Impl::makeControl(Control& c, HWND parent) {
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
    const wchar_t* cls = L"STATIC";
    HWND h = nullptr;
    switch (c.kind) {
        case ControlKind::Label:
            if (c.barWidth > 0) h = makeBar(parent);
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
            h = makeCheckList(parent);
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
    if (!h)
        h = CreateWindowExW(c.kind == ControlKind::Frame ? WS_EX_CONTROLPARENT : 0, cls, L"", style,
                            0, 0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!h) return nullptr;
    // A check box is subclassed twice: first with checkBoxProc, then with controlProc on top of
    // it. Messages therefore pass through controlProc, then checkBoxProc, then the button
    // procedure, and the two separate properties keep both links of that chain.
    if (c.kind == ControlKind::CheckBox) {
        auto old = SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(checkBoxProc));
        SetPropW(h, OldProcProp, reinterpret_cast<HANDLE>(old));
    }
    auto old = SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(controlProc));
    SetPropW(h, ControlProcProp, reinterpret_cast<HANDLE>(old));
    return h;
}

// Gives screen readers the model's accessible name for the control's client object, and passes
// every other message, and any request namedAccessible does not answer, to the procedure it
// replaced.
LRESULT CALLBACK Win32WindowSystem::Impl::controlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, ControlProcProp));
    // OBJID_CLIENT is a negative value carried in lParam, so both sides are compared as DWORD.
    if (msg == WM_GETOBJECT && static_cast<DWORD>(lp) == static_cast<DWORD>(OBJID_CLIENT)) {
        Impl* d = implOf(hwnd);
        FormView* v = d ? d->viewOf(hwnd) : nullptr;
        ControlView* cv = v ? controlOf(*v, hwnd) : nullptr;
        // A list has no text of its own and a button's caption may say little (">"): the
        // system's object for the control, named as the model says.
        if (cv && !cv->name.empty())
            if (LRESULT r = namedAccessible(hwnd, wp, wide::from(cv->name))) return r;
    }
    if (msg == WM_NCDESTROY) RemovePropW(hwnd, ControlProcProp);
    return CallWindowProcW(old, hwnd, msg, wp, lp);
}

LRESULT CALLBACK Win32WindowSystem::Impl::formProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The creation parameter is kept in GWLP_USERDATA only for windows that are not children;
    // frames, which share this procedure, store nothing here.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD))
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    Impl* d = implOf(hwnd);
    FormView* v = d ? d->viewOf(hwnd) : nullptr;
    // Messages that arrive before the window has a view get default handling.
    if (!v) return DefWindowProcW(hwnd, msg, wp, lp);
    return d->formMessage(v, hwnd, msg, wp, lp);
}

LRESULT Win32WindowSystem::Impl::formMessage(FormView* v, HWND hwnd, UINT msg, WPARAM wp,
                                             LPARAM lp) {
    // Frames use this procedure as well; isFrame is true for any window that is not the form's
    // own.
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
                    // Model handlers run through userEvent, not directly inside the message
                    // handling.
                    if (code == BN_CLICKED)  // STN_CLICKED has the same value
                        userEvent(v, [ctl] {
                            if (ctl->onClick) ctl->onClick();
                        });
                    break;
                case ControlKind::CheckBox:
                    if (code == BN_CLICKED)
                        userEvent(v, [ctl] { ctl->setValue(1 - ctl->value()); });
                    break;
                case ControlKind::List:
                    if (code == LBN_SELCHANGE) {
                        int row = static_cast<int>(SendMessageW(from, LB_GETCURSEL, 0, 0));
                        userEvent(v, [ctl, row] {
                            // The row is checked again when the event runs, because the model may
                            // have changed by then; selecting the current row again raises no
                            // click.
                            if (row < 0 || row >= ctl->listCount() || row == ctl->listIndex())
                                return;
                            ctl->setListIndex(row);
                            if (ctl->onClick) ctl->onClick();
                        });
                    } else if (code == LBN_DBLCLK) {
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
            // A list box without its own colours keeps the system's. A static or button without a
            // back colour still gets the button-face brush, and a list box with only a text colour
            // gets the window brush.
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
        case WM_NOTIFY: {
            const auto* h = reinterpret_cast<const NMHDR*>(lp);
            // Only item changes from the list view are forwarded, to listChanged.
            if (h->code == LVN_ITEMCHANGED)
                listChanged(*v, *reinterpret_cast<const NMLISTVIEW*>(lp));
            return 0;
        }
        case WM_APP_LIST:
            listEvent(v, reinterpret_cast<HWND>(lp));
            return 0;
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            ControlView* cv = controlOf(*v, di->hwndItem);
            if (!cv) break;
            // Only buttons are drawn here; any other control this handler finds still reports the
            // item as drawn.
            if (cv->control->kind == ControlKind::Button) drawGraphicalButton(*cv, *di);
            return TRUE;
        }
        case WM_PAINT:
            // A frame paints only its etched border.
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
            // The form's WM_PAINT goes on to DefWindowProcW, which validates the region, so the
            // message is not sent again before the posted paint event runs.
            break;
        case WM_APP_PAINT:
            v->paintQueued = false;
            // What the handler changed reaches the screen with this frame, not the next.
            userEvent(v, [f = v->form] { f->Form_Paint(); });
            return 0;
        // On deactivation, the focused child is kept; on activation, restoreFocus puts the focus
        // back there. Returning 0 keeps DefWindowProcW from setting the focus to the form itself.
        case WM_ACTIVATE:
            if (isFrame) break;
            // As a dialog: the focus comes back where it was, not onto the form.
            if (LOWORD(wp) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(hwnd, focus)) v->lastFocus = focus;
            } else {
                restoreFocus(*v);
            }
            return 0;
        case WM_VSCROLL: {
            if (isFrame || !v->scrolls) break;
            SCROLLINFO si{sizeof si, SIF_ALL};
            GetScrollInfo(hwnd, SB_VERT, &si);
            // One scroll line is two lines of design text at this DPI.
            const int line = layout::pointsToPixels(layout::DesignPoints, v->dpi) * 2;
            int y = v->scrollY;
            switch (LOWORD(wp)) {
                case SB_LINEUP:
                    y -= line;
                    break;
                case SB_LINEDOWN:
                    y += line;
                    break;
                case SB_PAGEUP:
                    y -= static_cast<int>(si.nPage);
                    break;
                case SB_PAGEDOWN:
                    y += static_cast<int>(si.nPage);
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    y = si.nTrackPos;
                    break;
                case SB_TOP:
                    y = 0;
                    break;
                case SB_BOTTOM:
                    // SB_BOTTOM asks for more than can scroll, and scrollTo clamps it to the end.
                    y = v->clientHeight;
                    break;
                default:
                    break;
            }
            scrollTo(*v, y);
            return 0;
        }
        case WM_MOUSEWHEEL: {
            if (isFrame || !v->scrolls) break;
            const int line = layout::pointsToPixels(layout::DesignPoints, v->dpi) * 2;
            // One wheel notch (WHEEL_DELTA) scrolls three lines, and rolling away from the user
            // scrolls up. For example, with a 24 pixel line, a delta of +120 moves y by -72.
            scrollTo(*v, v->scrollY - GET_WHEEL_DELTA_WPARAM(wp) * 3 * line / WHEEL_DELTA);
            return 0;
        }
        case WM_DPICHANGED:
            if (isFrame) break;
            // The high word of wParam is the new vertical DPI, and lParam points to the suggested
            // window rectangle.
            dpiChanged(*v, HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
            return 0;
        case WM_APP_LAYOUT:
            // This message is posted by dpiChanged; while a layout is still running, nothing is
            // laid out and only a redraw happens.
            if (!v->syncing) syncView(*v, true);
            RedrawWindow(hwnd, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
            return 0;
        case WM_CLOSE:
            if (isFrame) return 0;
            // The model decides whether the form closes. DefWindowProcW is never reached, so the
            // window is not destroyed here; unload runs only when Form_QueryUnload agrees.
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

// Draws the warning picture while PictureProp is set, scaled from 96 DPI to the view's DPI, or at
// 96 when the window has no view.
LRESULT CALLBACK Win32WindowSystem::Impl::pictureProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (GetPropW(hwnd, PictureProp)) {
            Impl* d = implOf(hwnd);
            FormView* v = d ? d->viewOf(hwnd) : nullptr;
            drawWarning(dc, (v ? v->dpi : 96.0) / 96.0);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    // The property holds no resource, so it is only removed when the window goes.
    if (msg == WM_NCDESTROY) RemovePropW(hwnd, PictureProp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A check box without a caption of its own carries its accessible name as its window text, so
// it draws itself: the box alone, and a focus mark around it, which the system would draw
// around the (absent) text. The control still is a check box to a screen reader, with its state.
LRESULT CALLBACK Win32WindowSystem::Impl::checkBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, OldProcProp));
    if (msg == WM_NCDESTROY) RemovePropW(hwnd, OldProcProp);
    Impl* d = implOf(hwnd);
    FormView* v = d ? d->viewOf(hwnd) : nullptr;
    ControlView* cv = v ? controlOf(*v, hwnd) : nullptr;
    // A check box with a caption of its own is left entirely to the system button.
    if (!cv || !cv->control->caption.empty()) return CallWindowProcW(old, hwnd, msg, wp, lp);
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            d->paintCheckBox(hwnd, dc, v->dpi);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            d->paintCheckBox(hwnd, reinterpret_cast<HDC>(wp), v->dpi);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE:
        case WM_SETTEXT:
        case WM_UPDATEUISTATE:
        case BM_SETCHECK:
        case BM_SETSTATE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CAPTURECHANGED: {
            // The system button paints some of these at once, text and all: paint over it.
            LRESULT r = CallWindowProcW(old, hwnd, msg, wp, lp);
            if (IsWindow(hwnd)) InvalidateRect(hwnd, nullptr, FALSE);
            return r;
        }
        default:
            return CallWindowProcW(old, hwnd, msg, wp, lp);
    }
}

// Paints a check box that has no caption: the background, then the box alone, themed when
// possible, then a focus mark.
void Win32WindowSystem::Impl::paintCheckBox(HWND hwnd, HDC dc, double atDpi) {
    RECT client{};
    GetClientRect(hwnd, &client);
    // The background brush comes from the parent's WM_CTLCOLORSTATIC reply, so the box shares the
    // model's colours handled in formMessage.
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
        GetParent(hwnd), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
        reinterpret_cast<LPARAM>(hwnd)));
    FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
    // The size and height the system gives the box of a check box; one pixel in from the
    // left, so that the focus mark has room around it.
    const int size = MulDiv(12, static_cast<int>(atDpi), 96) + 1;
    const int spare = client.bottom - size;
    // The box is centred vertically, rounding upwards. With a client 24 pixels high and a 13 pixel
    // box, spare is 11 and top is 24 - 5 - 1 - 13 = 5. A client shorter than the box puts it at
    // the top.
    const int top = spare > 0 ? client.bottom - spare / 2 - 1 - size : 0;
    RECT box{1, top, 1 + size, top + size};
    const LRESULT state = SendMessageW(hwnd, BM_GETSTATE, 0, 0);
    const bool checked = (state & BST_CHECKED) != 0, pushed = (state & BST_PUSHED) != 0;
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    // In the theme the control itself draws with, if any (the themed button of the common
    // controls); the theme library is never loaded for it.
    bool drawn = false;
    // GetModuleHandleW only finds a library that is already loaded; it never loads one.
    if (HMODULE theme = GetModuleHandleW(L"uxtheme.dll")) {
        using Get = HTHEME(WINAPI*)(HWND);
        using Draw = HRESULT(WINAPI*)(HTHEME, HDC, int, int, LPCRECT, LPCRECT);
        auto get = reinterpret_cast<Get>(
            reinterpret_cast<void*>(GetProcAddress(theme, "GetWindowTheme")));
        auto draw = reinterpret_cast<Draw>(
            reinterpret_cast<void*>(GetProcAddress(theme, "DrawThemeBackground")));
        if (HTHEME h = get && draw ? get(hwnd) : nullptr) {
            // Disabled takes precedence over pressed, and pressed over normal, each in its checked
            // or unchecked form.
            const int part = !enabled ? (checked ? CBS_CHECKEDDISABLED : CBS_UNCHECKEDDISABLED)
                             : pushed ? (checked ? CBS_CHECKEDPRESSED : CBS_UNCHECKEDPRESSED)
                                      : (checked ? CBS_CHECKEDNORMAL : CBS_UNCHECKEDNORMAL);
            drawn = SUCCEEDED(draw(h, dc, BP_CHECKBOX, part, &box, nullptr));
        }
    }
    // The classic check box is drawn when there is no theme or when drawing with the theme fails.
    if (!drawn)
        DrawFrameControl(dc, &box, DFC_BUTTON,
                         DFCS_BUTTONCHECK | (checked ? DFCS_CHECKED : 0) |
                             (pushed ? DFCS_PUSHED : 0) | (enabled ? 0 : DFCS_INACTIVE));
    if (GetFocus() == hwnd) {
        RECT mark = box;
        // The focus mark sits one pixel outside the box and is clipped to the client area.
        InflateRect(&mark, 1, 1);
        IntersectRect(&mark, &mark, &client);
        DrawFocusRect(dc, &mark);
    }
}

// Paints an owner-drawn graphical button: the model's background, a raised edge, or a sunken one
// while pressed, and a focus mark 3 pixels in when it has the focus; no caption is drawn.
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

}  // namespace tolvane
