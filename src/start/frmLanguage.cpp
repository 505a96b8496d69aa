#include "start/frmLanguage.h"

#include "start/WindowSystem.h"

namespace tolvane {

frmLanguage::frmLanguage(Context& ctx)
    : Form("frmLanguage"),
      Label1(add("Label1", ControlKind::Label, "Please klick here if you speak English/Amercian", 90,
                 255, 3840, 300, 2)),
      cmdEnglish(add("cmdEnglish", ControlKind::Button, "", 3750, 180, 345, 345, 1)),
      Label2(add("Label2", ControlKind::Label, "Bitte klicken Sie hier, wenn Sie Deutsch sprechen",
                 75, 825, 3705, 270, 3)),
      cmdGerman(add("cmdGerman", ControlKind::Button, "", 3750, 765, 345, 345, 0)),
      Command1(add("Command1", ControlKind::Button, "Command1", 945, 1635, 225, 195, 4)),
      ctx_(ctx) {
    caption = "Tolvane Download Manager";
    left = 6195;
    top = 4965;
    width = 4230;
    height = 1245;
    borderStyle = BorderStyle::FixedToolWindow;
    controlBox = false;
    showIcon = false;
    // In the task bar after all, and in Alt+Tab: a user who switched away finds it again.
    showInTaskbar = true;

    Label1.foreColor = Color{128, 0, 0};
    Label2.foreColor = Color{128, 128, 0};
    cmdEnglish.graphical = true;
    cmdEnglish.backColor = Color{192, 0, 0};
    cmdGerman.graphical = true;
    cmdGerman.backColor = Color{128, 128, 0};

    // The squares have no text; a screen reader reads them as the labels beside them.
    cmdEnglish.accessibleName = Label1.caption;
    cmdGerman.accessibleName = Label2.caption;
    cmdEnglish.onClick = [this] { cmdEnglish_Click(); };
    cmdGerman.onClick = [this] { cmdGerman_Click(); };
}

void frmLanguage::cmdEnglish_Click() {
    tag = "EN";
    ctx_.windows.hide(*this);
}

void frmLanguage::cmdGerman_Click() {
    tag = "SG";
    ctx_.windows.hide(*this);
}

}  // namespace tolvane
