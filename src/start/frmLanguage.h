#pragma once

#include "start/Context.h"
#include "start/Form.h"

namespace tolvane {

// Asks once for the language; carries both languages because none is known yet.
class frmLanguage : public Form {
public:
    explicit frmLanguage(Context& ctx);

    Control& Label1;
    Control& cmdEnglish;
    Control& Label2;
    Control& cmdGerman;
    Control& Command1;

    void cmdEnglish_Click();
    void cmdGerman_Click();
    bool Form_QueryUnload() override { return false; }  // only the two squares choose

private:
    Context& ctx_;
};

}  // namespace tolvane
