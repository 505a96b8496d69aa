#include <memory>
#include <string>
#include <vector>

#include "remote/DefList.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/Failure.h"
#include "start/Services.h"
#include "start/Text.h"
#include "start/WindowSystem.h"
#include "start/clsRechner.h"
#include "ui/EntryText.h"
#include "ui/frmDownload.h"

namespace tolvane {
namespace {

// Keeps the window from taking input while a run reads and changes its lists; the controls
// show it greyed.
class RunGuard {
public:
    RunGuard(bool& flag, std::vector<Control*> controls) : flag_(flag), controls_(std::move(controls)) {
        flag_ = true;
        for (auto* c : controls_) c->enabled = false;
    }
    ~RunGuard() {
        flag_ = false;
        for (auto* c : controls_) c->enabled = true;
    }

private:
    bool& flag_;
    std::vector<Control*> controls_;
};

std::string folderMessage(Context& ctx, const Failure& f) {
    return (ctx.english()
                ? "It was not possible for the downloadmanager to create the '\\program "
                  "files\\tolvane' folder. Maybe your account may not have the right to do so. "
                  "Please log in as Administrator and try again or download the files manually "
                  "to a different folder from the Tolvane Website."
                : "Es war nicht möglich, den '\\programme\\tolvane' Ordner zu erstellen. "
                  "Vielleicht hat Ihr Benutzerkonto zuwenig Rechte. Bitte loggen Sie sich als "
                  "Administrator ein oder laden Sie die Dateien manuell von der Tolvane Website in "
                  "einen anderen Ordner herunter.") +
           std::string("\r\n\r\n") + f.description();
}

void showFolderMessage(Context& ctx, const Failure& f) {
    ctx.windows.messageBox(folderMessage(ctx, f), 16,
                           ctx.english() ? "Error creating a folder"
                                         : "Fehler beim Erstellen eines Ordners");
}

}  // namespace

void frmDownload::cmdOK_Click() {
    if (bolRunning_) return;
    const bool en = ctx_.english();

    // 1. Empty list.
    if (lstDownload.listCount() == 0) {
        ctx_.windows.messageBox(
            en ? "You did not select any items to download! Click the items you wish to download "
                 "to the right list!"
               : "Sie haben keine Dateien ausgewählt. Klicken Sie die zu herunterladenden Dateien "
                 "in die rechte Liste!",
            48, en ? "No items stated" : "Keine Dateien angegeben!");
        return;
    }
    RunGuard guard(bolRunning_, {&lstAvailable, &lstDownload, &cmdRight, &cmdLeft, &cmdOK,
                                 &cmdCancel, &chkShowInfo, &lblShowInfo});

    // 2. Installation folder.
    std::string folder = CheckInstallPath();

    // 3. Folder step: each statement goes on after a failure of the one before.
    const std::string standard = ctx_.sys.environment("programfiles") + "\\tolvane";
    bool exists = false;
    try {
        exists = !ctx_.sys.firstMatch(folder, attr::Directory).empty();
    } catch (const Failure& f) {
        showFolderMessage(ctx_, f);
    }
    if (!exists) {
        try {
            ctx_.sys.makeFolder(standard);
        } catch (const Failure& f) {
            showFolderMessage(ctx_, f);
        }
        folder = standard;
    }

    // 4. Closing backslash.
    if (folder.empty() || folder.back() != '\\') folder += "\\";

    // Manuals go to the desktop.
    std::string desktop =
        ctx_.sys.environment("homedrive") + ctx_.sys.environment("Homepath") + "\\Desktop\\";
    if (ctx_.sys.firstMatch(desktop, attr::Directory).empty())
        desktop = ctx_.sys.environment("Userprofile") + "\\Desktop\\";

    // Parts a killed run left in the folders this run writes in; those of a running copy stay.
    ctx_.sys.removeStalePartsIn(folder);
    ctx_.sys.removeStalePartsIn(desktop);

    // 5. Download loop.
    const int count = lstDownload.listCount();
    std::vector<bool> arrived(count, false);
    bool manualArrived = false;
    for (int i = 0; i < count; ++i) {
        std::string name = entry::fileName(lstDownload.list(i));
        std::string url;
        if (name == entry::kSolverLabel) {
            name = entry::kSolverFile;
            url = ctx_.vendorBase + "/software/" + text::percentEncode(name);
        } else {
            url = ctx_.vendorBase + "/money/" + text::percentEncode(name);
        }
        // Only plain file names are ever written; the server does not choose the folder.
        if (!isPlainFileName(name)) continue;

        auto download = std::make_shared<clsDownload>(ctx_);
        download->URL = url;
        download->FileName = folder + name;
        const bool manual = name == entry::kManual1 || name == entry::kManual2;
        if (manual) download->FileName = desktop + name;

        auto progress = std::make_shared<frmShowDownload>();
        progress->objDownload = download;
        download->frmShowDownload = progress;
        ctx_.windows.show(progress, false);
        download->CopyURLToFile();
        arrived[i] = download->bolComplete;
        if (manual && arrived[i]) manualArrived = true;
    }

    // 6. Install loop: only what arrived whole is installed.
    std::vector<std::string> missing;
    for (int i = 0; i < count; ++i) {
        std::string name = entry::fileName(lstDownload.list(i));
        if (!arrived[i]) {
            missing.push_back(name);
            continue;
        }
        objRechner->InstallFiles(name, folder);
        objRechner->MakeLink(name, folder);
    }

    // 7. Completion message.
    std::string message;
    if (missing.empty()) {
        message = en ? "The download and installation has been completed successfully!"
                     : "Der Download und die Installation wurden abgeschlossen!";
    } else {
        message = en ? "The download and installation has been completed, but these files "
                       "could not be downloaded and were not installed:"
                     : "Der Download und die Installation wurden abgeschlossen, aber diese "
                       "Dateien konnten nicht heruntergeladen werden und wurden nicht "
                       "installiert:";
        for (const auto& m : missing) message += "\r\n" + m;
    }
    if (!ctx_.bolLanguageStored) {
        message += "\r\n\r\n";
        message += en ? "Please make a shortcut on your desktop by dragging the program to the "
                        "desktop, pressing Shift+Ctrl together while dragging! Alternatively you "
                        "can copy and paste as link."
                      : "Bitte erstellen Sie eine Verknüpfung auf Ihrem Desktop, welche Sie durch "
                        "Ziehen und Ablegen des Programms erstellen können, wenn Sie beim Ziehen "
                        "die Tastenkombination Shift+Ctrl drücken. Alternativ können Sie das "
                        "Programm kopieren und auf dem Desktop als Verknüpfung einfügen.";
    }
    message += "\r\n\r\n";
    message += en ? "The download manager will now open an explorer window so you can see the "
                    "files."
                  : "Der Download-Manager wird anschliessend den Ordner öffnen, wo der "
                    "Tolvane-Rechner gespeichert ist.";
    ctx_.windows.messageBox(message, missing.empty() ? 64 : 48, "Tolvane Download-Manager");

    // 8. Manual message.
    if (manualArrived && ctx_.strLanguage == "SG")
        ctx_.windows.messageBox("Das Handbuch wurde auf Ihren Desktop gelegt", 64, "Handbuch");

    // 9. File manager.
    try {
        ctx_.sys.startProgram("explorer.exe", {folder}, winstyle::NormalFocus);
    } catch (const Failure& f) {
        ctx_.windows.messageBox(
            (en ? "The folder could not be opened: " : "Der Ordner konnte nicht geöffnet werden: ") +
                ctx_.sys.displayPath(folder) + "\r\n\r\n" + f.description(),
            48, "Tolvane Download-Manager");
    }

    // 10. and 11.
    objRechner.reset();
    ctx_.windows.unload(*this);
}

}  // namespace tolvane
