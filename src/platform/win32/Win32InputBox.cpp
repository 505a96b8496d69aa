#include "platform/win32/Wide.h"
#include "platform/win32/Win32Forms.h"
#include "start/Text.h"

namespace tolvane {

using namespace win32ui;

namespace {

struct InputState {
    bool done = false;
    bool accepted = false;
};

}  // namespace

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
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

std::string Win32WindowSystem::Impl::inputBox(const std::string& prompt, const std::string& title,
                                              const std::string& strLanguage) {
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
    const auto buttons = text::boxButtons(strLanguage);
    child(L"BUTTON", wide::from(std::string(buttons.ok)), WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK,
          4800, 120, 1080, 375);
    child(L"BUTTON", wide::from(std::string(buttons.cancel)), WS_TABSTOP | BS_PUSHBUTTON,
          IDCANCEL, 4800, 555, 1080, 375);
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
    scope.release();
    DestroyWindow(box);
    if (parent && IsWindow(parent)) SetActiveWindow(parent);
    return text;
}

}  // namespace tolvane
