#include <exception>
#include <memory>

#include "install/CheckInstallPath.h"
#include "install/frmMSGBox.h"
#include "start/WindowSystem.h"

namespace tolvane {

bool Maxibox(Context& ctx, const std::string& strMessage, const std::string& strTitle,
             const std::string& strConfirm, const std::string& strOKCaption,
             const std::string& strCancelCaption) {
    std::shared_ptr<frmMSGBox> form;
    try {
        // A new window each call, so every call starts from the design state.
        form = std::make_shared<frmMSGBox>(ctx);
        form->lblMessage.caption = strMessage;
        form->caption = strTitle;
        form->chkConfirm.caption = strConfirm;
        if (strConfirm.empty()) form->chkConfirm.visible = false;
        form->cmdOK.caption = strOKCaption;
        form->cmdCancel.caption = strCancelCaption;
        if (strOKCaption.empty()) form->cmdOK.visible = false;
        if (strCancelCaption.empty()) {
            form->cmdCancel.visible = false;
            form->centreOK();
        }

        ctx.windows.show(form, true);
        // Closed some other way than by its handlers (hidden): the answer is no.
        if (form->loaded) ctx.windows.unload(*form);

        const bool result = ctx.intMaxiboxResult != 0;
        ctx.intMaxiboxResult = 0;
        return result;
    } catch (const std::exception&) {
        // Failure derives from std::exception, so this covers both.
    }

    ctx.intMaxiboxResult = 0;
    if (form && form->loaded) {
        try {
            ctx.windows.unload(*form);
        } catch (const std::exception&) {
        }
    }
    ctx.windows.messageBox(
        "Error in Maxibox Function. Please notify Tolvane\r\n\r\n"
        "Fehler in der Maxibox-Funktion. Bitte melden Sie diesen Fehler an Tolvane!",
        mb::Critical, "Sorry....");
    return false;
}

}  // namespace tolvane
