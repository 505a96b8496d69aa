#pragma once

#include <QIcon>
#include <QRect>
#include <functional>
#include <memory>
#include <string>

#include "start/WindowSystem.h"

class QListWidget;
class QWidget;

namespace tolvane {

class Control;

// Shows any form model with Qt Widgets: one widget per control, twips to pixels by the
// screen's logical DPI. User actions run the model's handlers; the model's properties are
// copied to the widgets after each user action and on doEvents, at most about every 16 ms; a
// change that the throttle held back is drawn by a timer that runs only then. The first
// doEvents after a pause or after a show copies them at once. doEvents runs a pass of the
// event loop only as often as layout::YieldPace says.
//
// Finding widgets: a window's objectName is the form's name and its title the caption; each
// control's widget carries the control's name. Message boxes are named "messageBox", input
// boxes "inputBox".
class QtWindowSystem : public WindowSystem {
  public:
    static constexpr const char* ProgramTitle = "Tolvane Download Manager";

    QtWindowSystem();  // needs a QApplication
    ~QtWindowSystem() override;
    QtWindowSystem(const QtWindowSystem&) = delete;
    QtWindowSystem& operator=(const QtWindowSystem&) = delete;

    void show(const std::shared_ptr<Form>& form, bool modal) override;
    void hide(Form& form) override;
    void unload(Form& form) override;
    void doEvents() override;
    void messageBox(const std::string& prompt, int style, const std::string& title) override;
    std::string inputBox(const std::string& prompt, const std::string& title) override;
    void beep() override;
    [[noreturn]] void endProgram() override;

    // Runs the event loop until no form is loaded; 0 at once when none is.
    int run();
    // Runs code as an event handler runs: a failure escaping it is reported in a message box.
    void runGuarded(const std::function<void()>& fn);

    QWidget* window(const Form& form) const;
    QWidget* widget(const Form& form, const std::string& controlName) const;
    double dpi() const;
    int toPixels(double twips) const;

    // Copies every shown model to its widgets now, throttle or not.
    void syncNow();
    // How many times the models were copied to the screen.
    long syncCount() const;
    // How many of the yields ran a pass of the event loop.
    long eventPassCount() const;

    static QIcon programIcon();
    // Where the check box of a check-box list entry is drawn, in viewport coordinates.
    static QRect checkBoxRect(QListWidget* list, int row);

    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};

}  // namespace tolvane
