/*
 * Runs a form modally by pumping messages until the form is hidden, unloaded or dead, and shows
 * message boxes owned by the active form. Each message goes first to the dialog keys, then to
 * normal translation and dispatch. Both the modal loop and the message box keep a ModalScope for
 * as long as they run.
 */
#include <algorithm>

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Forms.h"

namespace tolvane {

using namespace win32ui;

void Win32WindowSystem::Impl::pump(MSG& msg) {
    if (dialogKey(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Win32WindowSystem::Impl::runModal(FormView& view) {
    Form& form = *view.form;
    ModalScope scope(*this, view.hwnd);
    view.modal = true;
    view.scope = &scope;
    MSG msg;
    while (form.visible && form.loaded && !view.dead) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // A quit or a failed read ends this loop, and the quit is posted again with its code
            // so the loops outside stop too.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        pump(msg);
    }
    view.modal = false;
    view.scope = nullptr;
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
    // Only the icon bits of the style are read; any other value there shows no icon.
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
