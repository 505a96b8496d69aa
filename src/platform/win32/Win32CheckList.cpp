#include <windowsx.h>

#include <algorithm>

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Forms.h"
#include "ui/EntryText.h"

namespace tolvane {

using namespace win32ui;

namespace {

constexpr UINT Unticked = INDEXTOSTATEIMAGEMASK(1), Ticked = INDEXTOSTATEIMAGEMASK(2);

// What a list shows of an entry: its label, as on every platform. The run of spaces and the
// file name after it would lie beyond the edge of the list; a list view would cut them off with
// an ellipsis instead.
std::wstring shown(const std::string& entry) { return wide::from(entry::label(entry)); }

struct Quiet {
    bool& flag;
    bool was;
    explicit Quiet(bool& f) : flag(f), was(f) { flag = true; }
    ~Quiet() { flag = was; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

}  // namespace

namespace win32ui {

// The list view and the progress bar live in comctl32, which nothing before the first window
// needs: loaded, from the system folder, when the first such control is made.
bool commonControlsReady(DWORD classes) {
    static const auto init = [] {
        using Init = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
        HMODULE lib = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return lib ? reinterpret_cast<Init>(
                         reinterpret_cast<void*>(GetProcAddress(lib, "InitCommonControlsEx")))
                   : nullptr;
    }();
    static DWORD ready = 0;
    if ((ready & classes) == classes) return true;
    INITCOMMONCONTROLSEX icc{sizeof icc, classes};
    if (!init || !init(&icc)) return false;
    ready |= classes;
    return true;
}

}  // namespace win32ui

bool Win32WindowSystem::Impl::syncList(ControlView& cv, bool apply) {
    if (cv.control->kind == ControlKind::CheckList) return syncCheckList(cv, apply);
    Control& c = *cv.control;
    HWND w = cv.hwnd;
    const auto& items = c.items();
    const bool structural = items != cv.items;
    if (!structural && !cv.fresh && c.listIndex() == cv.listIndex) return false;
    if (!apply) return true;
    if (structural) {
        // Replace only the changed middle, so that the list keeps its scroll position.
        SendMessageW(w, WM_SETREDRAW, FALSE, 0);
        const std::size_t oldN = cv.items.size(), newN = items.size();
        const auto [pre, suf] = layout::listEdit(cv.items, items);
        for (std::size_t i = oldN - suf; i-- > pre;) SendMessageW(w, LB_DELETESTRING, i, 0);
        for (std::size_t i = pre; i < newN - suf; ++i)
            SendMessageW(w, LB_INSERTSTRING, i, reinterpret_cast<LPARAM>(shown(items[i]).c_str()));
        cv.items = items;
        SendMessageW(w, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(w, nullptr, TRUE);
    }
    cv.listIndex = c.listIndex();
    if (SendMessageW(w, LB_GETCURSEL, 0, 0) != cv.listIndex)
        SendMessageW(w, LB_SETCURSEL, static_cast<WPARAM>(cv.listIndex), 0);
    return true;
}

bool Win32WindowSystem::Impl::syncCheckList(ControlView& cv, bool apply) {
    Control& c = *cv.control;
    HWND w = cv.hwnd;
    const auto& items = c.items();
    const bool structural = items != cv.items;
    bool differs = structural || cv.fresh || c.listIndex() != cv.listIndex;
    for (int i = 0; !differs && i < c.listCount(); ++i)
        differs = cv.ticks[static_cast<std::size_t>(i)] != c.selected(i);
    if (!differs) return false;
    if (!apply) return true;
    Quiet quietly(quiet);
    if (structural) {
        // What the user did still waiting acted on entries that have moved since.
        cv.pending.clear();
        SendMessageW(w, WM_SETREDRAW, FALSE, 0);
        const std::size_t oldN = cv.items.size(), newN = items.size();
        const auto [pre, suf] = layout::listEdit(cv.items, items);
        for (std::size_t i = oldN - suf; i-- > pre;) ListView_DeleteItem(w, static_cast<int>(i));
        for (std::size_t i = pre; i < newN - suf; ++i) {
            std::wstring text = shown(items[i]);
            LVITEMW item{};
            item.mask = LVIF_TEXT | LVIF_STATE;
            item.iItem = static_cast<int>(i);
            item.pszText = text.data();
            item.state = Unticked;
            item.stateMask = LVIS_STATEIMAGEMASK;
            ListView_InsertItem(w, &item);
        }
        cv.items = items;
        cv.ticks.assign(newN, false);
        for (std::size_t i = 0; i < newN; ++i)
            cv.ticks[i] = ListView_GetCheckState(w, static_cast<UINT>(i)) != 0;
        SendMessageW(w, WM_SETREDRAW, TRUE, 0);
        fitColumn(w);
        InvalidateRect(w, nullptr, TRUE);
    } else if (!cv.pending.empty()) {
        return true;  // the list is ahead of the model until its events have run
    }
    for (int i = 0; i < c.listCount(); ++i) {
        const bool want = c.selected(i);
        if (cv.ticks[static_cast<std::size_t>(i)] == want) continue;
        ListView_SetItemState(w, i, want ? Ticked : Unticked, LVIS_STATEIMAGEMASK);
        cv.ticks[static_cast<std::size_t>(i)] = want;
    }
    const int index = c.listIndex();
    cv.listIndex = index;
    const UINT mark = LVIS_SELECTED | LVIS_FOCUSED;
    if (ListView_GetNextItem(w, -1, LVNI_SELECTED) != index ||
        ListView_GetNextItem(w, -1, LVNI_FOCUSED) != index) {
        if (index < 0) {
            ListView_SetItemState(w, -1, 0, mark);
        } else {
            ListView_SetItemState(w, index, mark, mark);
            ListView_EnsureVisible(w, index, FALSE);
        }
    }
    return true;
}

HWND Win32WindowSystem::Impl::makeCheckList(HWND parent) {
    if (!commonControlsReady(ICC_LISTVIEW_CLASSES)) return nullptr;
    HWND h = CreateWindowExW(0, WC_LISTVIEWW, L"",
                             WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | WS_BORDER | LVS_REPORT |
                                 LVS_NOCOLUMNHEADER | LVS_NOSORTHEADER | LVS_SHOWSELALWAYS |
                                 LVS_SINGLESEL,
                             0, 0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!h) return nullptr;
    const DWORD ex = LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER;
    ListView_SetExtendedListViewStyleEx(h, ex, ex);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    ListView_InsertColumn(h, 0, &column);
    auto old = SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(checkListProc));
    SetPropW(h, OldProcProp, reinterpret_cast<HANDLE>(old));
    return h;
}

void Win32WindowSystem::Impl::fitColumn(HWND list) {
    // One column as wide as the list, so that no sideways scroll bar appears.
    RECT client{};
    GetClientRect(list, &client);
    ListView_SetColumnWidth(list, 0, std::max<LONG>(client.right, 1));
}

// The list view does the ticking itself; this keeps two things of the list box it replaces.
LRESULT CALLBACK Win32WindowSystem::Impl::checkListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, OldProcProp));
    if (msg == WM_NCDESTROY) RemovePropW(hwnd, OldProcProp);
    switch (msg) {
        case WM_LBUTTONDOWN: {
            // Below the last entry a press takes the focus and leaves the current entry.
            LVHITTESTINFO hit{};
            hit.pt = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            if (ListView_HitTest(hwnd, &hit) < 0) {
                SetFocus(hwnd);
                return 0;
            }
            break;
        }
        case WM_LBUTTONDBLCLK: {
            // The first press of the pair has acted already (its entry may have moved away);
            // the second must not tick the entry that took its place.
            Impl* d = implOf(hwnd);
            FormView* v = d ? d->viewOf(hwnd) : nullptr;
            ControlView* cv = v ? controlOf(*v, hwnd) : nullptr;
            if (cv)
                d->userEvent(v, [ctl = cv->control] {
                    if (ctl->onDblClick) ctl->onDblClick();
                });
            return 0;
        }
        case WM_SIZE: {
            LRESULT r = CallWindowProcW(old, hwnd, msg, wp, lp);
            fitColumn(hwnd);
            return r;
        }
        default:
            break;
    }
    return CallWindowProcW(old, hwnd, msg, wp, lp);
}

void Win32WindowSystem::Impl::listChanged(FormView& v, const NMLISTVIEW& n) {
    if (quiet || !(n.uChanged & LVIF_STATE)) return;
    ControlView* cv = controlOf(v, n.hdr.hwndFrom);
    if (!cv || cv->control->kind != ControlKind::CheckList) return;
    const UINT was = n.uOldState, now = n.uNewState;
    if ((was & LVIS_SELECTED) && !(now & LVIS_SELECTED)) cv->listIndex = -2;
    if (n.iItem < 0) return;
    auto queue = [&](ListEvent e) {
        cv->pending.push_back(e);
        PostMessageW(GetParent(cv->hwnd), WM_APP_LIST, 0, reinterpret_cast<LPARAM>(cv->hwnd));
    };
    // A tick set or cleared; a new entry's first image is none of the user's doing.
    if (((was ^ now) & LVIS_STATEIMAGEMASK) && (was & LVIS_STATEIMAGEMASK)) {
        const bool ticked = (now & LVIS_STATEIMAGEMASK) == Ticked;
        const auto row = static_cast<std::size_t>(n.iItem);
        if (row < cv->ticks.size()) cv->ticks[row] = ticked;
        queue({n.iItem, ticked ? 1 : 0});
    }
    if ((now & LVIS_FOCUSED) && !(was & LVIS_FOCUSED)) queue({n.iItem, -1});
}

void Win32WindowSystem::Impl::listEvent(FormView* v, HWND list) {
    ControlView* cv = controlOf(*v, list);
    if (!cv || cv->pending.empty()) return;
    const ListEvent e = cv->pending.front();
    cv->pending.erase(cv->pending.begin());
    Control* ctl = cv->control;
    if (e.tick >= 0) {
        // As a click on the entry's box: it becomes current with its new tick.
        userEvent(v, [ctl, e] {
            if (e.row >= ctl->listCount()) return;
            ctl->setSelected(e.row, e.tick == 1);
            ctl->setListIndex(e.row);
            if (ctl->onClick) ctl->onClick();
        });
    } else {
        userEvent(v, [ctl, e] {
            if (e.row >= ctl->listCount() || e.row == ctl->listIndex()) return;
            ctl->setListIndex(e.row);
            if (ctl->onClick) ctl->onClick();
        });
    }
}

RECT Win32WindowSystem::checkBoxRect(HWND list, int row) {
    // The state image lies left of the (empty) icon of the entry.
    RECT bounds{}, icon{};
    bounds.left = LVIR_BOUNDS;
    icon.left = LVIR_ICON;
    if (!SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                      reinterpret_cast<LPARAM>(&bounds)) ||
        !SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                      reinterpret_cast<LPARAM>(&icon)))
        return {};
    return RECT{bounds.left, bounds.top, icon.left, bounds.bottom};
}

}  // namespace tolvane
