#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/CheckInstallPath.h"
#include "install/Setup.h"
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

// What is left to a user whom a folder refuses.
std::string rightsAdvice(Context& ctx) {
    return std::string(ctx.sys.forAllUsers() ? text::run::NoRightsEvenForAll.in(ctx.english())
                                             : text::run::NoRights.in(ctx.english()));
}

// runStops: the run goes no further, which the message then says.
std::string folderMessage(Context& ctx, const Failure& f, bool runStops) {
    return (ctx.english()
                ? "It was not possible for the downloadmanager to create the '\\program "
                  "files\\tolvane' folder. Maybe your account may not have the right to do so. "
                  "Please log in as Administrator and try again or download the files manually "
                  "to a different folder from the Tolvane Website."
                : "Es war nicht möglich, den '\\programme\\tolvane' Ordner zu erstellen. "
                  "Vielleicht hat Ihr Benutzerkonto zuwenig Rechte. Bitte loggen Sie sich als "
                  "Administrator ein oder laden Sie die Dateien manuell von der Tolvane Website in "
                  "einen anderen Ordner herunter.") +
           std::string("\r\n\r\n") + f.description() +
           (f.number() == err::PermissionDenied ? "\r\n\r\n" + rightsAdvice(ctx) : std::string()) +
           (runStops ? "\r\n\r\n" + std::string(text::run::NothingDownloaded.in(ctx.english()))
                     : std::string());
}

void showFolderMessage(Context& ctx, const Failure& f, bool runStops) {
    ctx.windows.messageBox(
        folderMessage(ctx, f, runStops), 16,
        ctx.english() ? "Error creating a folder" : "Fehler beim Erstellen eines Ordners");
}

// An installation this run may not write into, as one an administrator made for all users.
void showNotWritable(Context& ctx, const std::string& folder, const Failure& f) {
    using namespace text::run;
    const bool en = ctx.english();
    const bool forAll = ctx.sys.forAllUsers();
    std::string advice(forAll ? NoRightsEvenForAll.in(en) : UpdateForAll.in(en));
    if (!forAll && offersMove(ReadSetting(ctx, "Quarnel", "AppPath", "NO")))
        advice += " " + std::string(OrMoveIt.in(en));
    ctx.windows.messageBox(std::string(NotWritable.in(en)) + "\r\n\r\n" +
                               ctx.sys.displayPath(folder) + "\r\n\r\n" + advice + " " +
                               std::string(NothingDownloaded.in(en)) + "\r\n\r\n" + f.description(),
                           mb::Critical, std::string(NotWritableTitle.in(en)));
}

bool folderExists(Context& ctx, const std::string& folder) {
    try {
        return !ctx.sys.firstMatch(folder, attr::Directory).empty();
    } catch (const Failure&) {
        return false;
    }
}

}  // namespace

void frmDownload::cmdOK_Click() {
    if (bolRunning_) return;
    const bool en = ctx_.english();

    // 1. Empty list.
    if (lstDownload.listCount() == 0) {
        ctx_.windows.messageBox(std::string(text::run::NoItems.in(en)), 48,
                                std::string(text::run::NoItemsTitle.in(en)));
        return;
    }
    RunGuard guard(bolRunning_, {&lstAvailable, &lstDownload, &cmdRight, &cmdLeft, &cmdOK,
                                 &cmdCancel, &chkShowInfo, &lblShowInfo});

    // 2. Installation folder.
    std::string folder = CheckInstallPath();

    // 3. Folder step: each statement goes on after a failure of the one before.
    const std::string standard = ctx_.sys.environment("programfiles") + "\\tolvane";
    std::vector<Failure> folderFailures;  // told once it is known whether the run goes on
    bool exists = false;
    try {
        exists = !ctx_.sys.firstMatch(folder, attr::Directory).empty();
    } catch (const Failure& f) {
        folderFailures.push_back(f);
    }
    bool made = false;
    if (!exists) {
        try {
            ctx_.sys.makeFolder(standard);
            made = true;
        } catch (const Failure& f) {
            folderFailures.push_back(f);
        }
        folder = standard;
    }

    // 4. Closing backslash.
    if (folder.empty() || folder.back() != '\\') folder += "\\";

    // A run without its folder goes no further: every download would fail, and the completion
    // message and the file manager would show an installation that is not there.
    const bool stops = !exists && !made && !folderExists(ctx_, folder);
    for (std::size_t i = 0; i < folderFailures.size(); ++i)
        showFolderMessage(ctx_, folderFailures[i], stops && i + 1 == folderFailures.size());
    if (stops) return;

    // Manuals go to the desktop.
    std::string desktop =
        ctx_.sys.environment("homedrive") + ctx_.sys.environment("Homepath") + "\\Desktop\\";
    if (ctx_.sys.firstMatch(desktop, attr::Directory).empty())
        desktop = ctx_.sys.environment("Userprofile") + "\\Desktop\\";

    // A folder this account may not write into (an installation an administrator made for all
    // users) takes no download: the user is told whose it is and what is left to do.
    std::string firstFile;
    for (int i = 0; i < lstDownload.listCount() && firstFile.empty(); ++i) {
        const std::string name = entry::fileName(lstDownload.list(i));
        if (name == entry::kManual1 || name == entry::kManual2) continue;
        firstFile = name == entry::kSolverLabel ? entry::kSolverFile : name;
        if (!isPlainFileName(firstFile)) firstFile.clear();
    }
    if (!firstFile.empty()) {
        if (const auto refused = writeRefused(ctx_, folder + firstFile)) {
            showNotWritable(ctx_, folder, *refused);
            return;
        }
    }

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
            url = ctx_.vendorBase + "/software/" + text::percentEncode(ctx_.sys.toCodePage(name));
        } else {
            url = ctx_.vendorBase + "/money/" + text::percentEncode(ctx_.sys.toCodePage(name));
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
    using namespace text::run;
    std::string message(missing.empty() ? Completed.in(en) : CompletedMissing.in(en));
    for (const auto& m : missing) message += "\r\n" + m;
    if (!ctx_.bolLanguageStored) message += "\r\n\r\n" + std::string(MakeShortcut.in(en));
    message += "\r\n\r\n" + std::string(OpenFolder.in(en));
    ctx_.windows.messageBox(message, missing.empty() ? 64 : 48, std::string(Title));

    // 8. Manual message.
    if (manualArrived && ctx_.strLanguage == "SG")
        ctx_.windows.messageBox(std::string(ManualOnDesktop), 64, std::string(ManualTitle));

    // 9. File manager. The folder goes without its closing backslash: quoted for a path with
    // blanks, a closing backslash would be doubled so that the quote stays a quote.
    try {
        std::string shown = folder;
        while (shown.size() > 3 && shown.back() == '\\') shown.pop_back();
        ctx_.sys.startProgram("explorer.exe", {shown}, winstyle::NormalFocus, {});
    } catch (const Failure& f) {
        ctx_.windows.messageBox(std::string(FolderNotOpened.in(en)) +
                                    ctx_.sys.displayPath(folder) + "\r\n\r\n" + f.description(),
                                48, std::string(Title));
    }

    // 10. and 11.
    objRechner.reset();
    ctx_.windows.unload(*this);
}

}  // namespace tolvane
