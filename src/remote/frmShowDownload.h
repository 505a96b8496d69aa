#pragma once

#include <memory>

#include "start/Form.h"

namespace tolvane {

class clsDownload;

// The progress window of one file download: the file's path, a moving bar, a cancel button.
class frmShowDownload : public Form {
  public:
    frmShowDownload();

    // The download the window belongs to. Not owning: the download holds the window for as
    // long as it runs, and a click that arrives after the download was released does nothing.
    std::weak_ptr<clsDownload> objDownload;

    Control& lblDownload;
    Control& Frame1;
    Control& lblPercent;
    Control& cmdCancel;
    // Under the bar: what arrived, of how much, how fast, how long still. The window is one
    // line taller than the bar and the button need.
    Control& lblProgress;

    void Form_Load() override;
    void cmdCancel_Click();
    // No close button: only the cancel button stops a download.
    bool Form_QueryUnload() override { return false; }
};

}  // namespace tolvane
