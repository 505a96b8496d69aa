#pragma once

#include "start/Context.h"
#include "start/Form.h"

namespace tolvane {

// The confirmation dialog behind Maxibox: a message, an optional box to tick before OK becomes
// available, and optional OK and Cancel buttons. Its handlers answer through intMaxiboxResult.
class frmMSGBox : public Form {
public:
    explicit frmMSGBox(Context& ctx);

    Control& lblMessage;
    Control& Picture1;
    Control& chkConfirm;
    Control& cmdOK;
    Control& cmdCancel;

    void Form_Paint() override;
    void chkConfirm_Click();
    void cmdOK_Click();
    void cmdCancel_Click();

    // Puts OK in the middle of the window's outer width, as the live window measures it.
    void centreOK();

private:
    Context& ctx_;
};

}  // namespace tolvane
