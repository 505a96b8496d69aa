/*
 * Builds the confirmation window from fixed twip positions and wires its three click handlers.
 * Each handler writes -1 (yes) or 0 (no) into the shared intMaxiboxResult and then unloads the
 * window; Maxibox reads that value once the modal show returns. While the confirm box is shown and
 * unticked, OK stays disabled.
 */
#include "install/frmMSGBox.h"

#include "start/WindowSystem.h"

namespace tolvane {

namespace {
// True is -1 (all bits set), but Maxibox only tests the result against zero.
constexpr std::int16_t kTrue = -1;
constexpr std::int16_t kFalse = 0;
}  // namespace

frmMSGBox::frmMSGBox(Context& ctx)
    : Form("frmMSGBox"),
      lblMessage(add("lblMessage", ControlKind::Label, "Label1", 840, 240, 4935, 1695, 0)),
      Picture1(add("Picture1", ControlKind::Picture, "", 120, 360, 615, 615, 1)),
      chkConfirm(add("chkConfirm", ControlKind::CheckBox, "Check1", 720, 2160, 5055, 255, 2)),
      cmdOK(add("cmdOK", ControlKind::Button, "#", 1680, 2760, 1455, 495, 3)),
      cmdCancel(add("cmdCancel", ControlKind::Button, "#", 3240, 2760, 1455, 495, 4)),
      ctx_(ctx) {
    caption = "#";
    left = 5850;
    top = 4470;
    width = 6105;
    height = 3495;
    borderStyle = BorderStyle::FixedSingle;
    controlBox = false;
    minButton = false;
    maxButton = false;
    showIcon = true;
    cmdCancel.cancel = true;
    Picture1.picture = "warning";

    chkConfirm.onClick = [this] { chkConfirm_Click(); };
    cmdOK.onClick = [this] { cmdOK_Click(); };
    cmdCancel.onClick = [this] { cmdCancel_Click(); };
}

void frmMSGBox::Form_Paint() {
    // Applies the tick state at the first paint, before any click, so OK starts out disabled.
    if (chkConfirm.visible) cmdOK.enabled = chkConfirm.value() != 0;
}

void frmMSGBox::chkConfirm_Click() {
    cmdOK.enabled = chkConfirm.value() != 0;
    if (cmdOK.visible || cmdCancel.visible) return;
    // No button to press: the tick itself is the answer.
    ctx_.intMaxiboxResult = kTrue;
    ctx_.windows.unload(*this);
}

void frmMSGBox::cmdOK_Click() {
    ctx_.intMaxiboxResult = kTrue;
    ctx_.windows.unload(*this);
}

void frmMSGBox::cmdCancel_Click() {
    ctx_.intMaxiboxResult = kFalse;
    ctx_.windows.unload(*this);
}

void frmMSGBox::centreOK() {
    // Halves in floating point: the edge may fall on a half twip.
    const double outerWidth = width + 2 * frameWidth;
    // With a width of 6105 and a frameWidth of 60, the outer width is 6225, so OK (1455 wide) goes
    // to 3112.5 - 727.5 = 2385.
    cmdOK.left = outerWidth / 2 - cmdOK.width / 2;
}

}  // namespace tolvane
