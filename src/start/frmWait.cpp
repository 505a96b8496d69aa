#include "start/frmWait.h"

#include "start/WindowSystem.h"

namespace tolvane {

frmWait::frmWait(Context& ctx)
    : Form("frmWait"),
      lblWait(add("lblWait", ControlKind::Label, "Bitte warten Sie einen Moment.....", 75, 165,
                  3135, 330, 0)),
      cmdCancel(add("cmdCancel", ControlKind::Button, "Abbrechen", 60, 630, 3150, 270, 1)),
      ctx_(ctx) {
    caption = "Tolvane Download-Manager";
    left = 7005;
    top = 5370;
    width = 3255;
    height = 960;
    borderStyle = BorderStyle::FixedToolWindow;
    controlBox = false;
    showIcon = false;
    // In the task bar after all, and in Alt+Tab: a user who switched away finds it again.
    showInTaskbar = true;
    lblWait.font.bold = true;
    cmdCancel.cancel = true;
    cmdCancel.onClick = [this] { cmdCancel_Click(); };
}

void frmWait::Form_Load() {
    if (ctx_.strLanguage == "EN") {
        lblWait.caption = "Please wait a moment...";
        cmdCancel.caption = "Cancel";
    }
}

void frmWait::cmdCancel_Click() { ctx_.windows.endProgram(); }

}  // namespace tolvane
