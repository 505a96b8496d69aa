#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Windows as models: every control carries its design properties (twips, colours, fonts,
// tab index); a renderer shows them and routes the user's actions back to the handlers.
namespace tolvane {

class WindowSystem;

enum class ControlKind { Label, Button, CheckBox, CheckList, List, Frame, Picture };

enum class BorderStyle { FixedToolWindow, FixedDialog, FixedSingle };

struct Color {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Color&) const = default;
};

struct Font {
    std::string name = "MS Sans Serif";
    double size = 8.25;
    bool bold = false;
    bool operator==(const Font&) const = default;
};

class Control {
public:
    Control(std::string name, ControlKind kind) : name(std::move(name)), kind(kind) {}

    const std::string name;
    const ControlKind kind;
    std::string caption;
    double left = 0, top = 0, width = 0, height = 0;  // twips, relative to the container
    bool visible = true;
    bool enabled = true;
    Font font;
    std::optional<Color> foreColor;
    std::optional<Color> backColor;
    int tabIndex = 0;
    std::string container;  // name of the frame that holds it; empty for the window
    bool graphical = false;  // a button drawn in its back colour
    std::string picture;     // name of a built-in image for a picture box
    bool cancel = false;     // the button that Escape clicks
    std::string accessibleName;  // what a screen reader says of a control whose caption says little
    // A label that is a progress bar: its width shows how far, full at barWidth twips. A
    // renderer draws it as its platform's progress bar, so that a screen reader knows it as one.
    double barWidth = 0;

    std::function<void()> onClick;
    std::function<void()> onDblClick;

    // Check box: 0 clear, 1 ticked. Setting a different state runs the click handler, as a
    // click by the user does.
    int value() const { return value_; }
    void setValue(int v);

    // Lists. Positions count from 0; listIndex is -1 when there is no current entry.
    void addItem(std::string text);
    void removeItem(int index);
    int listCount() const { return static_cast<int>(items_.size()); }
    const std::string& list(int index) const;
    bool selected(int index) const;  // the check mark of a check-box list entry
    void setSelected(int index, bool ticked);
    int listIndex() const { return listIndex_; }
    void setListIndex(int index);
    const std::vector<std::string>& items() const { return items_; }

private:
    int value_ = 0;
    std::vector<std::string> items_;
    std::vector<bool> ticked_;
    int listIndex_ = -1;
};

class Form {
public:
    explicit Form(std::string name);
    virtual ~Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const std::string name;
    std::string caption;
    std::string tag;
    double left = 0, top = 0, width = 0, height = 0;  // twips; width and height of the client area
    BorderStyle borderStyle = BorderStyle::FixedDialog;
    bool controlBox = true;  // system menu and close button
    bool minButton = false;
    bool maxButton = false;
    bool showIcon = true;  // the program's icon
    bool showInTaskbar = true;

    // State kept by the window system.
    bool loaded = false;
    bool visible = false;

    Control& control(const std::string& name);
    const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }

    // Twips of the window's frame around the client area; a renderer that knows better sets it.
    double frameWidth = 90;

    // Events.
    virtual void Form_Load() {}
    virtual void Form_Paint() {}
    // The close button or the window system wants the window closed; true lets it close
    // (the window is then unloaded), false keeps it.
    virtual bool Form_QueryUnload() { return true; }
    virtual void Form_Unload() {}

protected:
    Control& add(std::string name, ControlKind kind, std::string caption, double left, double top,
                 double width, double height, int tabIndex);

private:
    std::vector<std::unique_ptr<Control>> controls_;
};

}  // namespace tolvane
