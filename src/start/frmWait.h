#pragma once

#include "start/Context.h"
#include "start/Form.h"

namespace tolvane {

// Shown while the start sequence talks to the server; its button ends the program.
class frmWait : public Form {
public:
    explicit frmWait(Context& ctx);

    Control& lblWait;
    Control& cmdCancel;

    void Form_Load() override;
    void cmdCancel_Click();
    bool Form_QueryUnload() override { return false; }

private:
    Context& ctx_;
};

}  // namespace tolvane
