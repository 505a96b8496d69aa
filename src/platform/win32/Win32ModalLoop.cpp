#include <algorithm>

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Forms.h"

namespace tolvane {

using namespace win32ui;

// The controls that take the focus, in tab order.
std::vector<HWND> Win32WindowSystem::Impl::tabOrder(FormView& v) {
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
bool Win32WindowSystem::Impl::tabKey(const MSG& msg) {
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

void Win32WindowSystem::Impl::pump(MSG& msg) {
    if (tabKey(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Win32WindowSystem::Impl::runModal(FormView& view) {
    Form& form = *view.form;
    ModalScope scope(*this, view.hwnd);
    view.modal = true;
    MSG msg;
    while (form.visible && form.loaded && !view.dead) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        pump(msg);
    }
    view.modal = false;
}

HWND Win32WindowSystem::Impl::activeForm() const {
    HWND active = GetActiveWindow();
    for (const auto& v : views)
        if (v->hwnd == active) return active;
    return nullptr;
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

}  // namespace tolvane
