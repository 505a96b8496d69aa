/*
 * Builds the progress window of one download, with a path label, a bar label inside a frame, a
 * cancel button and a progress line. The copy run writes to those labels, and a click on Cancel
 * reaches it only through the bolCancel flag, which it polls.
 */
#include "remote/frmShowDownload.h"

#include "remote/clsDownload.h"

namespace tolvane {

namespace {
// Added to the button's top and to the window height, so the progress line fits below the bar.
constexpr double kProgressLineHeight = 270;
}

frmShowDownload::frmShowDownload()
    : Form("frmShowDownload"),
      lblDownload(add("lblDownload", ControlKind::Label, "Downloade die folgende Datei:", 135, 120,
                      5400, 570, 0)),
      Frame1(add("Frame1", ControlKind::Frame, "", 195, 750, 5310, 540, 1)),
      lblPercent(add("lblPercent", ControlKind::Label, "", 30, 120, 5235, 375, 2)),
      cmdCancel(add("cmdCancel", ControlKind::Button, "Abbrechen", 1905,
                    1350 + kProgressLineHeight, 1815, 495, 3)),
      lblProgress(add("lblProgress", ControlKind::Label, "", 195, 1335, 5310, 240, 4)) {
    caption = "Tolvane Download Manager";  // the same in both languages
    width = 5670;
    height = 1905 + kProgressLineHeight;
    borderStyle = BorderStyle::FixedDialog;
    controlBox = false;
    minButton = false;
    maxButton = false;
    showIcon = true;
    cmdCancel.cancel = true;
    lblPercent.container = "Frame1";
    lblPercent.backColor = Color{128, 128, 255};
    lblPercent.barWidth = 5235;
    cmdCancel.onClick = [this] { cmdCancel_Click(); };
}

// The copy run reads a zero width as a fresh bar: its first pass sets 235, then adds 500, giving
// 735.
void frmShowDownload::Form_Load() { lblPercent.width = 0; }

void frmShowDownload::cmdCancel_Click() {
    // The lock fails once the download is gone, so a late click does nothing.
    if (auto download = objDownload.lock()) download->bolCancel = true;
}

}  // namespace tolvane
