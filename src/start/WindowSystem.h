#pragma once

#include <memory>
#include <string>

namespace tolvane {

class Form;

namespace mb {
constexpr int Plain = 0;
constexpr int Critical = 16;
constexpr int Exclamation = 48;
constexpr int Information = 64;
}  // namespace mb

// The window system: shows form models, runs their events and the modal boxes.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Loads the form (its Form_Load runs once) and shows it. A modal show runs the event
    // loop until the form is hidden or unloaded; a modeless show returns at once.
    virtual void show(const std::shared_ptr<Form>& form, bool modal) = 0;
    virtual void hide(Form& form) = 0;
    // Destroys the window. The model object stays alive until the current event is done.
    virtual void unload(Form& form) = 0;

    virtual void doEvents() = 0;  // the yield
    virtual void messageBox(const std::string& prompt, int style, const std::string& title) = 0;
    virtual std::string inputBox(const std::string& prompt, const std::string& title) = 0;
    virtual void beep() = 0;
    [[noreturn]] virtual void endProgram() = 0;

    // The language of the program run, for the texts the window system writes itself (the
    // input box's buttons).
    void setLanguage(std::string strLanguage) { strLanguage_ = std::move(strLanguage); }
    const std::string& language() const { return strLanguage_; }

private:
    std::string strLanguage_;
};

}  // namespace tolvane
