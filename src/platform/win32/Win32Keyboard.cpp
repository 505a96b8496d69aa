#include <algorithm>

#include "platform/win32/Win32Forms.h"

namespace tolvane {

using namespace win32ui;

// The keyboard of every form as in a dialog: the focus is only ever on a control the user can
// see, Enter and Space click the focused button, Escape the form's cancel button, Tab and the
// arrows walk the model's tab order.

bool Win32WindowSystem::Impl::seen(const FormView& v, const ControlView& cv) {
    if (!cv.hwnd || !IsWindowVisible(cv.hwnd) || !IsWindowEnabled(cv.hwnd)) return false;
    // Outside its parent's client area (a design that puts it below the edge) it is not seen;
    // a scrolled window's client area is all that it scrolls through.
    HWND parent = GetParent(cv.hwnd);
    RECT mine{}, area{}, inside{};
    GetWindowRect(cv.hwnd, &mine);
    GetClientRect(parent, &area);
    if (parent == v.hwnd && v.scrolls) {
        area.top = -v.scrollY;
        area.bottom = area.top + v.clientHeight;
    }
    MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&area), 2);
    if (!IntersectRect(&inside, &mine, &area)) return false;
    // A visible frame lies on top of its siblings: what it covers cannot be seen.
    for (const auto& other : v.controls) {
        if (other.control->kind != ControlKind::Frame || other.hwnd == cv.hwnd) continue;
        if (GetParent(other.hwnd) != parent || !IsWindowVisible(other.hwnd)) continue;
        RECT frame{}, both{};
        GetWindowRect(other.hwnd, &frame);
        if (IntersectRect(&both, &mine, &frame)) return false;
    }
    return true;
}

std::vector<HWND> Win32WindowSystem::Impl::tabOrder(FormView& v) const {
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
        if (seen(v, *cv)) out.push_back(cv->hwnd);
    return out;
}

void Win32WindowSystem::Impl::moveFocus(FormView& v, bool back) {
    auto order = tabOrder(v);
    if (order.empty()) return;
    auto at = std::find(order.begin(), order.end(), GetFocus());
    std::size_t i = at == order.end() ? (back ? 0 : order.size() - 1)
                                      : static_cast<std::size_t>(at - order.begin());
    i = back ? (i + order.size() - 1) % order.size() : (i + 1) % order.size();
    SetFocus(order[i]);
    scrollIntoView(v, order[i]);
}

void Win32WindowSystem::Impl::click(ControlView& cv) {
    // What the button itself sends when it is clicked.
    SendMessageW(GetParent(cv.hwnd), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
                 reinterpret_cast<LPARAM>(cv.hwnd));
}

bool Win32WindowSystem::Impl::dialogKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN) return false;
    FormView* v = viewOf(msg.hwnd);
    if (!v || v->dead) return false;
    switch (msg.wParam) {
        case VK_TAB:
            moveFocus(*v, GetKeyState(VK_SHIFT) < 0);
            return true;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            // A list moves its own selection.
            const LRESULT code = SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam,
                                              reinterpret_cast<LPARAM>(&msg));
            if (code & DLGC_WANTARROWS) return false;
            moveFocus(*v, msg.wParam == VK_LEFT || msg.wParam == VK_UP);
            return true;
        }
        case VK_RETURN: {
            ControlView* cv = controlOf(*v, msg.hwnd);
            if (!cv || cv->control->kind != ControlKind::Button || !seen(*v, *cv)) return false;
            click(*cv);
            return true;
        }
        case VK_ESCAPE:
            for (auto& cv : v->controls)
                if (cv.control->cancel && seen(*v, cv)) {
                    click(cv);
                    return true;
                }
            return false;
        default:
            return false;
    }
}

void Win32WindowSystem::Impl::keepFocus() {
    HWND active = GetActiveWindow();
    FormView* v = active ? viewOf(active) : nullptr;
    if (!v || v->hwnd != active) return;
    HWND focus = GetFocus();
    if (focus && focus != active) {
        if (!IsChild(active, focus)) return;
        ControlView* cv = controlOf(*v, focus);
        if (cv && seen(*v, *cv)) return;
    }
    restoreFocus(*v);
}

void Win32WindowSystem::Impl::restoreFocus(FormView& v) {
    ControlView* last = v.lastFocus ? controlOf(v, v.lastFocus) : nullptr;
    if (last && seen(v, *last)) {
        SetFocus(last->hwnd);
        scrollIntoView(v, last->hwnd);
        return;
    }
    auto order = tabOrder(v);
    if (order.empty()) return;
    SetFocus(order.front());
    scrollIntoView(v, order.front());
}

}  // namespace tolvane
