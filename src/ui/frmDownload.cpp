/*
 * Builds the download window's controls, fills them in the chosen language and lets the user move
 * entries between the list of what can be fetched and the list of what will be. The constructor
 * lays out a welcome frame over the lists and ties each control's click to a member. Form_Load
 * then sets the captions, fills lstAvailable from the calculator object and the definition table,
 * and sets the mail box from the stored setting. Next hides the frame; the move buttons and the
 * list click all go through move, and each handler that changes the lists or closes the window
 * does nothing while bolRunning_ is set.
 */
#include "ui/frmDownload.h"

#include <charconv>
#include <string>
#include <string_view>

#include "install/CheckInstallPath.h"
#include "start/Text.h"
#include "start/WindowSystem.h"
#include "start/clsRechner.h"
#include "ui/EntryText.h"

namespace tolvane {

// Each add call creates a control and returns a reference that the matching member keeps. The list
// follows the members' declaration order, so the references are bound in the order written here.
// The "#" and "#1" captions hold until Form_Load replaces them.
frmDownload::frmDownload(Context& ctx)
    : Form("frmDownload"),
      fmeStart(add("fmeStart", ControlKind::Frame, "", 60, 90, 5955, 4440, 7)),
      lblHeader(add("lblHeader", ControlKind::Label, "#", 165, 390, 5610, 1020, 8)),
      lblExplanation(add("lblExplanation", ControlKind::Label, "#", 135, 1575, 5595, 2100, 9)),
      cmdNext(add("cmdNext", ControlKind::Button, "#", 3675, 3915, 2130, 420, 10)),
      lblInfo(add("lblInfo", ControlKind::Label, "#1", 120, 105, 5730, 615, 1)),
      lstAvailable(add("lstAvailable", ControlKind::CheckList, "", 105, 885, 2745, 2985, 0)),
      cmdRight(add("cmdRight", ControlKind::Button, ">", 2910, 1500, 210, 600, 3)),
      cmdLeft(add("cmdLeft", ControlKind::Button, "<", 2910, 2100, 210, 600, 4)),
      lstDownload(add("lstDownload", ControlKind::List, "", 3150, 885, 2745, 2985, 2)),
      cmdCancel(add("cmdCancel", ControlKind::Button, "Abbrechen", 90, 4035, 2835, 420, 6)),
      cmdOK(add("cmdOK", ControlKind::Button, "Download beginnen", 3120, 4050, 2895, 420, 5)),
      chkShowInfo(add("chkShowInfo", ControlKind::CheckBox, "", 105, 4590, 240, 360, 11)),
      lblShowInfo(add("lblShowInfo", ControlKind::Label, "#", 345, 4620, 5550, 540, 12)),
      ctx_(ctx) {
    caption = "Tolvane Downloadmanager";
    left = 5235;
    top = 3210;
    width = 6090;
    height = 5160;
    borderStyle = BorderStyle::FixedDialog;
    controlBox = true;

    // cmdCancel is marked as the cancel button. The header, the explanation and Next sit inside
    // fmeStart, so hiding that frame in cmdNext_Click takes all three away with it.
    cmdCancel.cancel = true;
    lblHeader.container = "fmeStart";
    lblExplanation.container = "fmeStart";
    cmdNext.container = "fmeStart";
    lblHeader.font = Font{"MS Sans Serif", 18, true};
    cmdRight.font.bold = true;
    cmdLeft.font.bold = true;
    lblShowInfo.foreColor = Color{0, 0, 128};

    // Each lambda captures this, so these handlers are valid only while this form exists.
    cmdNext.onClick = [this] { cmdNext_Click(); };
    cmdRight.onClick = [this] { cmdRight_Click(); };
    cmdLeft.onClick = [this] { cmdLeft_Click(); };
    lstAvailable.onClick = [this] { lstAvailable_Click(); };
    lstDownload.onDblClick = [this] { lstDownload_DblClick(); };
    lblShowInfo.onClick = [this] { lblShowInfo_Click(); };
    chkShowInfo.onClick = [this] { chkShowInfo_Click(); };
    cmdOK.onClick = [this] { cmdOK_Click(); };
    cmdCancel.onClick = [this] { cmdCancel_Click(); };
}

}  // namespace tolvane

namespace tolvane {
namespace {

// The box is ticked only by a stored whole number 1; anything else another program or a
// damaged file left there reads as clear.
int storedSendMail(const std::string& stored) {
    // Only spaces are trimmed. A tab or line break around the number leaves it unparsed, and the
    // box stays clear.
    std::string_view v = stored;
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    // std::from_chars takes no leading plus sign, so one is dropped here: "+1" reads as 1, but
    // "++1" still fails.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    long n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole rest must be a number equal to 1. " 01 " gives 1, while "1x", "-1", "2" and an
    // empty value give 0.
    return ec == std::errc() && end == v.data() + v.size() && n == 1 ? 1 : 0;
}

}  // namespace

void frmDownload::Form_Load() {
    // Any language other than "EN" gets the German texts, including "SG", which later also adds
    // the two manuals.
    const bool en = ctx_.strLanguage == "EN";
    if (en) {
        lblHeader.caption = "Tolvane download manager";
        lblExplanation.caption =
            "Because the Tolvane calculator, the calculation module as well as the definitions "
            "are many files, this downloadmanager can help you downloading and installing the "
            "Tolvane software. Some software writers make download managers to collect more "
            "data about the user. Tolvane is not doing this. \r\n\r\n"
            "Please make sure that you have sufficient system rights. Maybe you have to login as "
            "Administrator!";
        lblInfo.caption =
            "Klick all items you wish to download in the list to the right, by clicking on the "
            "left list and moving the items to the right list with the -> button.";
        cmdNext.caption = "Next ->";
        cmdCancel.caption = "Cancel";
        cmdOK.caption = "Begin download";
        lblShowInfo.caption =
            "Please inform me by E-Mail when a new version is downloadable. (Tolvane will treat "
            "your mail adress confidentially)!";
    } else {
        lblHeader.caption = "Der Tolvane Download-Manager";
        lblExplanation.caption =
            "Weil der Tolvane Rechner und das Berechnungsmodul sowie die Definitionen "
            "verschiedene Dateien zum Herunterladen sind, gibt es diesen Downloadmanager als "
            "Hilfe. Manche Hersteller schaffen Download-Manager um mehr Daten über die Benutzer "
            "zu sammeln. Tolvane macht so etwas nicht. \r\n\r\n"
            "Bitte beachten Sie, dass Sie über genügend Berechtigungen auf Ihrem System verfügen "
            "müssen, z.B. um Dateien herunterzuladen. Vielleicht müssen Sie sich als "
            "Administrator einloggen!";
        lblInfo.caption =
            "Klicken Sie alle Einträge nach rechts, welche Sie herunterladen möchten. Um einen "
            "Eintrag in die rechte Liste zu verschieben, klicken Sie diesen an und danach auf die "
            "-> Schaltfläche. ";
        // In this branch cmdCancel and cmdOK are left alone, so they keep the German captions the
        // constructor gave them.
        cmdNext.caption = "Weiter ->";
        lblShowInfo.caption =
            "Bitte melden Sie mir per E-Mail wenn eine neue Version zum Download zur Verfügung "
            "steht. (Tolvane wird Ihre E-Mail Adresse vertraulich behandeln)!";
    }
    chkShowInfo.accessibleName = lblShowInfo.caption;  // the box's text is the label beside it
    lstAvailable.accessibleName = text::selection::AvailableList.in(en);
    lstDownload.accessibleName = text::selection::DownloadList.in(en);
    cmdRight.accessibleName = text::selection::MoveRight.in(en);
    cmdLeft.accessibleName = text::selection::MoveLeft.in(en);

    // The calculator and calculation-module entries appear only when their texts are non-empty.
    // objRechner must be set before the window loads, because it is dereferenced here.
    if (!objRechner->strRechnerText.empty()) lstAvailable.addItem(objRechner->strRechnerText);
    if (!objRechner->strCalcText.empty()) lstAvailable.addItem(objRechner->strCalcText);
    // Table slots 1 to 30 are read, and slot 0 never is. A definition is offered only when it is
    // not installed and has a description in the window's language; for example, an uninstalled
    // one with only a German text is left out of the English list.
    for (int i = 1; i <= 30; ++i) {
        const DefEntry& d = ctx_.arrDefs[i];
        if (d.bolInstalled) continue;
        const std::string& description = en ? d.strTextEN : d.strTextDE;
        if (description.empty()) continue;
        lstAvailable.addItem(entry::make("DEF: " + description, 75, d.strDefName));
    }
    // Only "SG" adds the two manuals, placed after the definitions and before the solver entry.
    if (ctx_.strLanguage == "SG") {
        lstAvailable.addItem(entry::make("Handbuch Tolvane-Rechner", 75, entry::kManual1));
        lstAvailable.addItem(
            entry::make("Handbuch Berechnungsmodul (1.1 MB)", 75, entry::kManual2));
    }
    lstAvailable.addItem(entry::kSolverLabel);

    if (lstAvailable.listIndex() < 0) {
        ctx_.windows.messageBox(
            en ? "You have all the latest files and programs! There is nothing to download!"
               : "Sie haben alle neusten Dateien und Programme! Sie können nichts mehr downloaden!",
            48, "Tolvane Download Manager");
        ctx_.windows.endProgram();
    }

    // bolLoading is true only while the stored SendMail value is put in the box. A missing setting
    // falls back to "0", which leaves the box clear.
    bolLoading = true;
    chkShowInfo.setValue(storedSendMail(ReadSetting(ctx_, "Settings", "SendMail", "0")));
    bolLoading = false;
}

void frmDownload::cmdNext_Click() { fmeStart.visible = false; }

// The current entry of one list goes, unchanged, to the end of the other.
void frmDownload::move(Control& from, Control& to) {
    // With no current entry there is nothing to move, so the call beeps and leaves both lists
    // alone.
    int i = from.listIndex();
    if (i < 0) {
        ctx_.windows.beep();
        return;
    }
    // The text is copied into the target before the source entry is removed, because index i names
    // that entry only while it is still there.
    to.addItem(from.list(i));
    from.removeItem(i);
}

void frmDownload::cmdRight_Click() {
    if (!bolRunning_) move(lstAvailable, lstDownload);
}

void frmDownload::cmdLeft_Click() {
    if (!bolRunning_) move(lstDownload, lstAvailable);
}

// A single click moves the entry at once, but only when the current entry is also selected.
void frmDownload::lstAvailable_Click() {
    if (bolRunning_) return;
    int i = lstAvailable.listIndex();
    if (i >= 0 && lstAvailable.selected(i)) move(lstAvailable, lstDownload);
}

void frmDownload::lstDownload_DblClick() {
    if (!bolRunning_) move(lstAvailable, lstDownload);
}

void frmDownload::lblShowInfo_Click() {
    // The label's click reaches the model even while the run has the box greyed.
    if (!bolRunning_) chkShowInfo.setValue(1 - chkShowInfo.value());
}

// Cancel, like the close button's Form_QueryUnload, closes the window only when no run is under
// way.
void frmDownload::cmdCancel_Click() {
    if (!bolRunning_) ctx_.windows.unload(*this);
}

// The qualified name calls the free function of the same name with this window's context, not this
// member again.
std::string frmDownload::CheckInstallPath() { return tolvane::CheckInstallPath(ctx_); }

}  // namespace tolvane
