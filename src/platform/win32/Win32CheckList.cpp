#include <windowsx.h>

#include <algorithm>

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Forms.h"

namespace tolvane {

using namespace win32ui;

bool Win32WindowSystem::Impl::syncList(ControlView& cv, bool apply) {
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

void Win32WindowSystem::Impl::setItemHeight(ControlView& cv, HFONT h) {
    HDC dc = GetDC(cv.hwnd);
    HGDIOBJ old = SelectObject(dc, h);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(cv.hwnd, dc);
    const int box = MulDiv(13, static_cast<int>(dpi), 96);
    SendMessageW(cv.hwnd, LB_SETITEMHEIGHT, 0, std::max<int>(tm.tmHeight + 2, box + 2));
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

}  // namespace tolvane
