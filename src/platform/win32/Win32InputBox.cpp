/*
 * Shows a modal input box and returns what the user typed. inputBox draws the models first and
 * disables the other forms through a ModalScope. It then builds an InputClass popup with a prompt,
 * an edit field and OK and Cancel buttons, and runs its own message loop until inputProc marks the
 * shared InputState done. inputProc reaches that state through GWLP_USERDATA, set at WM_NCCREATE
 * from the creation parameter. On a change of DPI it lays the box out again through the window
 * system stored as a window property.
 */
#include "platform/win32/Wide.h"
#include "platform/win32/Win32Forms.h"
#include "start/Text.h"

namespace tolvane {

using namespace win32ui;

namespace {

// Shared by inputBox's loop and inputProc: done ends the loop, and accepted tells OK apart from
// Cancel or closing.
struct InputState {
    bool done = false;
    bool accepted = false;
};

constexpr DWORD InputStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD InputExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
constexpr double InputWidth = 6000, InputHeight = 2100;

// The box's controls, by their ids, and where they lie in twips.
struct InputPart {
    int id;
    double left, top, width, height;
};
// IDOK and IDCANCEL let IsDialogMessageW turn Enter and Escape into WM_COMMAND with these ids; 100
// is the edit field and 101 the prompt.
constexpr InputPart InputParts[] = {{101, 120, 120, 4560, 1320},  // the prompt
                                    {100, 120, 1620, 5760, 315},  // the text
                                    {IDOK, 4800, 120, 1080, 375},
                                    {IDCANCEL, 4800, 555, 1080, 375}};

}  // namespace

// The children are created with no size, so nothing is visible until this runs at creation. It
// runs again after each change of DPI.
void Win32WindowSystem::Impl::layoutInputBox(HWND box, double atDpi) {
    auto at = [atDpi](double twips) { return layout::toPixels(twips, atDpi); };
    HFONT f = font(Font{}, atDpi);
    for (const InputPart& part : InputParts) {
        HWND c = GetDlgItem(box, part.id);
        MoveWindow(c, at(part.left), at(part.top), at(part.width), at(part.height), TRUE);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    }
}

LRESULT CALLBACK Win32WindowSystem::Impl::inputProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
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
    } else if (state && msg == WM_DPICHANGED) {
        // On a monitor of another DPI: laid out again at it, where the system suggests.
        const auto* r = reinterpret_cast<const RECT*>(lp);
        if (Impl* d = reinterpret_cast<Impl*>(GetPropW(hwnd, WindowSystemProp)))
            d->layoutInputBox(hwnd, HIWORD(wp));
        RECT client{0, 0, layout::toPixels(InputWidth, HIWORD(wp)),
                    layout::toPixels(InputHeight, HIWORD(wp))};
        adjustForDpi(client, InputStyle, InputExStyle, HIWORD(wp));
        const layout::Fit fit = layout::fitIntoWorkArea(
            layout::Box{r->left, r->top, r->left + client.right - client.left,
                        r->top + client.bottom - client.top},
            workAreaAt(*r), 0);
        SetWindowPos(hwnd, nullptr, fit.outer.left, fit.outer.top, fit.outer.width(),
                     fit.outer.height(), SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

std::string Win32WindowSystem::Impl::inputBox(const std::string& prompt, const std::string& title,
                                              const std::string& strLanguage) {
    syncNow();
    HWND parent = activeForm();
    // With no window kept, every enabled form is disabled. The box does not exist yet, so it is
    // not among them.
    ModalScope scope(*this, nullptr);
    InputState state;
    // At the DPI of the window it belongs to, over its middle, inside the work area.
    FormView* over = parent ? viewOf(parent) : nullptr;
    const double atDpi = over ? over->dpi : dpi;
    RECT r{0, 0, layout::toPixels(InputWidth, atDpi), layout::toPixels(InputHeight, atDpi)};
    adjustForDpi(r, InputStyle, InputExStyle, static_cast<UINT>(atDpi));
    const int w = r.right - r.left, h = r.bottom - r.top;
    RECT area{};
    if (parent)
        GetWindowRect(parent, &area);
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // Centred over the active form, or over the primary work area when there is none. For example,
    // an area from 0 to 1920 and a width of 400 give x = 760.
    const int x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
    const RECT wanted{x, y, x + w, y + h};
    const layout::Fit fit =
        layout::fitIntoWorkArea(layout::Box{x, y, x + w, y + h}, workAreaAt(wanted), 0);
    std::wstring caption = title.empty() ? std::wstring(ProgramTitle) : wide::from(title);
    HWND box = CreateWindowExW(InputExStyle, InputClass, caption.c_str(), InputStyle,
                               fit.outer.left, fit.outer.top, w, h, parent ? parent : owner,
                               nullptr, GetModuleHandleW(nullptr), &state);
    SetPropW(box, WindowSystemProp, reinterpret_cast<HANDLE>(this));
    auto child = [&](const wchar_t* cls, const std::wstring& text, DWORD s, int id,
                     DWORD childEx = 0) {
        return CreateWindowExW(childEx, cls, text.c_str(), WS_CHILD | WS_VISIBLE | s, 0, 0, 0, 0,
                               box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
    };
    child(L"STATIC", lines(prompt), SS_LEFT | SS_NOPREFIX, 101);
    HWND edit = child(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, 100, WS_EX_CLIENTEDGE);
    const auto buttons = text::boxButtons(strLanguage);
    child(L"BUTTON", wide::from(std::string(buttons.ok)), WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK);
    child(L"BUTTON", wide::from(std::string(buttons.cancel)), WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL);
    layoutInputBox(box, atDpi);
    ShowWindow(box, SW_SHOW);
    SetForegroundWindow(box);
    SetFocus(edit);
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 on error. The quit is posted again so the outer loop
    // ends too, and the box returns an empty string unless it was accepted.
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
    // Releasing before DestroyWindow lets the system activate one of the program's forms rather
    // than another program.
    scope.release();
    RemovePropW(box, WindowSystemProp);
    DestroyWindow(box);
    // The parent may have been destroyed while the box was up.
    if (parent && IsWindow(parent)) SetActiveWindow(parent);
    return text;
}

}  // namespace tolvane
