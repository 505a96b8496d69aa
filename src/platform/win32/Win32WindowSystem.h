#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "start/WindowSystem.h"

namespace tolvane {

class Control;

// Shows any form model with native controls: one child window per control, twips to pixels
// by the DPI of the window's monitor, text through the wide functions. User actions run the model's
// handlers; the model's properties reach the controls after each user action and on every yield, at
// most once a frame: a change that has to wait arms a one-shot timer, and nothing runs at idle.
// A yield handles the waiting messages only as often as layout::YieldPace says.
//
// Finding windows: a form's window has the class "TolvaneForm" and the caption as its text;
// control(form, name) gives a control's window. The input box has the class "TolvaneInputBox".
class Win32WindowSystem : public WindowSystem {
public:
    static constexpr const wchar_t* ProgramTitle = L"Tolvane Download Manager";

    Win32WindowSystem();
    ~Win32WindowSystem() override;
    Win32WindowSystem(const Win32WindowSystem&) = delete;
    Win32WindowSystem& operator=(const Win32WindowSystem&) = delete;

    void show(const std::shared_ptr<Form>& form, bool modal) override;
    void hide(Form& form) override;
    void unload(Form& form) override;
    void doEvents() override;
    void messageBox(const std::string& prompt, int style, const std::string& title) override;
    std::string inputBox(const std::string& prompt, const std::string& title) override;
    void beep() override;
    [[noreturn]] void endProgram() override;

    // Runs the message loop until no form is loaded; 0 at once when none is.
    int run();
    // Runs code as an event handler runs: a failure escaping it is reported in a message box.
    void runGuarded(const std::function<void()>& fn);

    HWND window(const Form& form) const;
    HWND control(const Form& form, const std::string& controlName) const;
    // The system's DPI, and that of the monitor a form is on.
    double dpi() const;
    double dpi(const Form& form) const;
    int toPixels(double twips) const;

    // Copies every shown model to its controls now, throttle or not.
    void syncNow();
    // How many times the models were copied to the screen.
    long syncCount() const;
    // How many of the yields handled the waiting messages.
    long eventPassCount() const;
    // Whether a change is waiting for its frame (the repaint timer is armed).
    bool repaintPending() const;

    // Where the check box of a check-box list entry is drawn, in the list's client area.
    static RECT checkBoxRect(HWND list, int row);
    // The program's icon: its resource, or one drawn here when the program has none.
    static HICON programIcon();
    // Its title-bar and task-bar size (SM_CXSMICON).
    static HICON smallIcon();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace tolvane
