// The mail-notice subscription of the selection window: the check box's handler and the
// request to the vendor's subscription script.
#include <string>

#include "remote/RemoteText.h"
#include "start/Services.h"
#include "start/Text.h"
#include "start/WindowSystem.h"
#include "ui/frmDownload.h"

namespace tolvane {

void frmDownload::chkShowInfo_Click() {
    if (bolLoading) return;
    const bool en = ctx_.strLanguage == "EN";
    WriteSetting(ctx_, "Settings", "SendMail", chkShowInfo.value() == 1 ? "1" : "0");

    if (chkShowInfo.value() == 1) {
        std::string address = ctx_.windows.inputBox(
            en ? "Please enter your valid e-mail address. Tolvane will treat this e-mail address "
                 "confidentially. Your mail-address is not given to any third party and also not "
                 "used for spam."
               : "Bitte geben Sie Ihre gültige E-Mail Adresse ein. Tolvane wird Ihre Mail-Adresse "
                 "vertraulich behandeln, sie nicht Dritten übergeben und auch nicht für Spam "
                 "verwenden.",
            "E-Mail");
        if (address.empty()) {
            // Clearing the box runs this handler again, which withdraws and sends the request.
            chkShowInfo.setValue(0);
            return;
        }
        WriteSetting(ctx_, "Settings", "MailAddress", address);
    } else {
        ctx_.windows.messageBox(
            en ? "You will not receive any further mail messages from Tolvane."
               : "Sie werden ab sofort keine weiteren Mails von Tolvane erhalten.",
            mb::Information, "Mail-Newsletter");
    }

    const bool failed = mailRequestFailed();
    if (failed && chkShowInfo.value() == 1) {
        // The server refused: the box and the store say so, without a second request.
        bolLoading = true;
        chkShowInfo.setValue(0);
        bolLoading = false;
        WriteSetting(ctx_, "Settings", "SendMail", "0");
        return;
    }

    if (chkShowInfo.value() == 1) {
        ctx_.windows.messageBox(
            en ? "Thank you for transmitting your Mail-Address. You will now receive \r\n"
                 "information by mail when a new version is downloadable by E-Mail."
               : "Danke, dass Sie Ihre E-Mail Adresse übermittelt haben. Sie werden von nun an "
                 "\r\neine Meldung per E-Mail erhalten, wenn eine neue Version verfügbar ist.",
            mb::Information, "Mail-Newsletter");
    }
}

void frmDownload::ActivateMail() { mailRequestFailed(); }

bool frmDownload::mailRequestFailed() {
    const std::string state = chkShowInfo.value() == 1 ? "1" : "0";
    const std::string address = ReadSetting(ctx_, "Settings", "MailAddress", "");
    const std::string tag = "R" + ReadSetting(ctx_, "Settings", "Version", "") + "_B" +
                            ReadSetting(ctx_, "Quarnel", "Version", "") + "_" + ctx_.strLanguage;
    // Encoded, so that an address cannot add or change parameters of the query.
    // In the system's code page, as the server's own texts are read.
    const std::string query = "value=" + state +
                              "&mail=" + text::queryEncode(ctx_.sys.toCodePage(address)) +
                              "&version=" + text::queryEncode(ctx_.sys.toCodePage(tag));

    remote::SingleRead answer = remote::readOnce(
        ctx_, remote::agentMail(ctx_), remote::url(ctx_, "/cgi/rechner/newsletter.pl?" + query));
    // The shared result keeps growing by the whole buffer, as the other exchanges expect;
    // the verdict rests on what this request delivered alone.
    ctx_.strResult += ctx_.sys.fromCodePage(ctx_.strBuffer);

    // "YES" counts, whatever else the reply holds; "NO", any other reply, no reply and no
    // server are failures.
    const bool failed = !answer.opened || answer.delivered.find("YES") == std::string::npos;

    if (failed) ctx_.windows.messageBox("fehlgeschlagen", mb::Plain, "");
    return failed;
}

}  // namespace tolvane
