#include "start/clsRechner.h"

#include <memory>

#include "remote/ReleaseGate.h"
#include "remote/RemoteText.h"
#include "start/Services.h"
#include "start/Text.h"
#include "start/Version.h"
#include "start/WindowSystem.h"
#include "start/frmLanguage.h"
#include "start/frmWait.h"
#include "ui/frmDownload.h"

namespace tolvane {
namespace {

void showNoConnection(Context& ctx) {
    ctx.windows.messageBox(
        ctx.english()
            ? "Sorry, the server could not be found. Maybe you have a dial-up connection which "
              "takes very long to set up. Please try it again or try again later."
            : "Sorry, Der Server wurde nicht gefunden. Vielleicht haben Sie eine "
              "Einwählverbindung welche für den Aufbau lange braucht. Bitte versuchen Sie es "
              "nochmals oder versuchen Sie es später.",
        64, "Keine Verbindung");
}

// Like the no-connection message, but saying what is wrong with what the server offers.
void showNotVerified(Context& ctx, const std::string& why) {
    ctx.windows.messageBox(
        ctx.english()
            ? "The files on the server could not be verified as the vendor's, so nothing is "
              "downloaded: " + why + "."
            : "Die Dateien auf dem Server konnten nicht als die des Herstellers bestätigt "
              "werden, darum wird nichts heruntergeladen: " + why + ".",
        48, ctx.english() ? "Not verified" : "Nicht bestätigt");
}

// A line end or padding around the versions is no part of the numbers.
std::string trimWhitespace(const std::string& s) {
    const char* ws = " \t\r\n";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

}  // namespace

void clsRechner::Start() {
    // 1. Language.
    ctx_.strLanguage = ReadSetting(ctx_, "Settings", "Language", "NO");
    ctx_.bolLanguageStored = true;
    if (ctx_.strLanguage == "NO") {
        auto language = std::make_shared<frmLanguage>(ctx_);
        // A window system may close the window without a choice; then it asks again rather
        // than store an empty code.
        do {
            ctx_.windows.show(language, true);
        } while (language->tag.empty());
        ctx_.strLanguage = language->tag;
        ctx_.windows.unload(*language);
        WriteSetting(ctx_, "Settings", "Language", ctx_.strLanguage);
        ctx_.bolLanguageStored = false;
    }
    ctx_.windows.setLanguage(ctx_.strLanguage);

    // 2. and 3.
    auto wait = std::make_shared<frmWait>(ctx_);
    ctx_.windows.show(wait, false);
    ctx_.windows.doEvents();
    // With the vendor's key built in, nothing is offered before the release list is verified.
    if (ctx_.signing.on()) {
        std::string why = remote::checkRelease(ctx_);
        if (!why.empty()) {
            showNotVerified(ctx_, why);
            ctx_.windows.unload(*wait);
            return;
        }
    }
    CheckDefs();
    ctx_.windows.doEvents();

    // 4. to 6. The version file: the main program's version first, the module's last.
    if (ctx_.signing.on()) {
        // The bytes checked against the list, not a second fetch that could differ.
        const std::string& checked = remote::checkedText(ctx_, "/money/rechnerversion.txt");
        ctx_.strResult += ctx_.sys.fromCodePage(std::string_view(checked).substr(0, 8));
    } else {
        remote::readCountedSingle(ctx_, remote::agentDownloadManager(ctx_),
                                  remote::url(ctx_, "/money/rechnerversion.txt"));
    }
    const std::string version = trimWhitespace(ctx_.strResult);
    std::string m = trimWhitespace(text::left(version, 3));
    std::string c = trimWhitespace(text::right(version, 3));
    auto serverMain = DecimalVersion::parse(m);
    auto serverCalc = DecimalVersion::parse(c);
    // A piece that is no number (an error page, noise) counts as nothing read.
    if (m.empty() || c.empty() || !serverMain || !serverCalc) {
        showNoConnection(ctx_);
        ctx_.windows.unload(*wait);
        return;
    }

    // 7.
    if (!isNewer(*serverMain, ReadSetting(ctx_, "Settings", "Version", "2.0"), "2.0")) m.clear();

    // 8.
    std::string path = ReadSetting(ctx_, "quarnel", "Path", "");
    bool installed = !path.empty() && !ctx_.sys.firstMatch(path, attr::Normal).empty();
    if (installed && !isNewer(*serverCalc, ReadSetting(ctx_, "Quarnel", "Version", "1.2"), "1.2"))
        c.clear();

    // 9. and 10.
    const bool german = ctx_.strLanguage == "SG";
    if (!m.empty())
        strRechnerText = (german ? "Tolvane-Rechner " : "Tolvane-Calculator ") + m +
                         text::spaces(131) + "Tolvane-Rechner.exe";
    if (!c.empty())
        strCalcText = (german ? "Berechnungsmodul " : "calculation module ") + c +
                      text::spaces(131) + "quarnel.exe";

    // 11.
    ctx_.windows.unload(*wait);
    auto selection = std::make_shared<frmDownload>(ctx_);
    selection->objRechner = shared_from_this();
    ctx_.windows.show(selection, false);
}

}  // namespace tolvane
