#pragma once

#include <memory>
#include <string>

#include "start/Context.h"
#include "start/Form.h"
#include "start/Services.h"

namespace tolvane {

class clsRechner;

// The main window: a welcome panel, then the two lists the user picks from.
class frmDownload : public Form {
public:
    explicit frmDownload(Context& ctx);

    std::shared_ptr<clsRechner> objRechner;

    Control& fmeStart;
    Control& lblHeader;
    Control& lblExplanation;
    Control& cmdNext;
    Control& lblInfo;
    Control& lstAvailable;
    Control& cmdRight;
    Control& cmdLeft;
    Control& lstDownload;
    Control& cmdCancel;
    Control& cmdOK;
    Control& chkShowInfo;
    Control& lblShowInfo;

    void Form_Load() override;
    // The close button: the window closes at once, except while a run is under way.
    bool Form_QueryUnload() override { return !bolRunning_; }

    void cmdNext_Click();
    void cmdRight_Click();
    void cmdLeft_Click();
    void lstAvailable_Click();
    void lstDownload_DblClick();
    void lblShowInfo_Click();
    void chkShowInfo_Click();
    void cmdOK_Click();
    void cmdCancel_Click();

    void ActivateMail();
    std::string CheckInstallPath();

    bool runUnderWay() const { return bolRunning_; }

private:
    void move(Control& from, Control& to);
    // Sends the subscription request for the box's state; true when it failed.
    bool mailRequestFailed();

    Context& ctx_;
    bool bolLoading = false;
    bool bolRunning_ = false;
};

}  // namespace tolvane
