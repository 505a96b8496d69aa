#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/DefList.h"
#include "remote/clsDownload.h"
#include "remote/frmShowDownload.h"
#include "start/Failure.h"
#include "start/Services.h"
#include "start/StartLine.h"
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

enum class Advice { None, Rights, Refused };

std::string folderMessage(Context& ctx, const Failure& f, Advice advice) {
    std::string more;
    if (advice == Advice::Rights) more = text::run::NoRights.in(ctx.english());
    if (advice == Advice::Refused) more = text::run::RightsRefused.in(ctx.english());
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
           (more.empty() ? std::string() : "\r\n\r\n" + more);
}

void showFolderMessage(Context& ctx, const Failure& f, Advice advice = Advice::None) {
    ctx.windows.messageBox(folderMessage(ctx, f, advice), 16,
                           ctx.english() ? "Error creating a folder"
                                         : "Fehler beim Erstellen eines Ordners");
}

// Whether this account may write `target`'s part file into its folder; the failure when the
// rights are lacking. Other failures are left to the download, which reports its own.
std::optional<Failure> lacksRights(Context& ctx, const std::string& target) {
    try {
        const int n = ctx.sys.freeFile();
        const std::string part = ctx.sys.openPartFile(target, n);
        ctx.sys.closeFile(n);
        ctx.sys.deleteFiles(part);
    } catch (const Failure& f) {
        if (f.number() == err::PermissionDenied) return f;
    }
    return std::nullopt;
}

}  // namespace

ElevatedRun frmDownload::restartElevated(const std::string& desktop) {
    StartLine line;
    line.sid = ctx_.sys.userSid();
    line.desktop = ctx_.sys.displayPath(desktop);
    while (line.desktop.size() > 3 && line.desktop.back() == '\\') line.desktop.pop_back();
    // A language asked in this run was stored, but the elevated copy should also know it was
    // asked (the completion message says more then).
    if (!ctx_.bolLanguageStored && (ctx_.strLanguage == "EN" || ctx_.strLanguage == "SG"))
        line.language = ctx_.strLanguage;
    for (int i = 0; i < lstDownload.listCount(); ++i) {
        const std::string name = entry::fileName(lstDownload.list(i));
        if (isPlainFileName(name) &&
            std::find(line.picks.begin(), line.picks.end(), name) == line.picks.end())
            line.picks.push_back(name);
    }
    const std::vector<std::string> args = elevatedArguments(line);
    // Only a line the elevated copy will accept is worth a question for rights.
    if (!parseStartLine(joinArguments(args))) return {};
    return ctx_.sys.restartElevated(args);
}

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

    // 3. Folder step: each statement goes on after a failure of the one before. A lack of
    // rights is answered after it, once.
    std::optional<Failure> noRights;
    const auto folderFailed = [&](const Failure& f) {
        if (f.number() != err::PermissionDenied)
            showFolderMessage(ctx_, f);
        else if (!noRights)
            noRights = f;
    };
    const std::string standard = ctx_.sys.environment("programfiles") + "\\tolvane";
    bool exists = false;
    try {
        exists = !ctx_.sys.firstMatch(folder, attr::Directory).empty();
    } catch (const Failure& f) {
        folderFailed(f);
    }
    if (!exists) {
        try {
            ctx_.sys.makeFolder(standard);
        } catch (const Failure& f) {
            folderFailed(f);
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

    // An account that may not write the folder (it could not make it, or cannot write the
    // first program file into it) hands the run to a copy with administrator rights, which
    // keeps this user's settings and desktop and takes up the picks.
    std::string firstFile;
    for (int i = 0; i < lstDownload.listCount() && firstFile.empty(); ++i) {
        const std::string name = entry::fileName(lstDownload.list(i));
        if (name == entry::kManual1 || name == entry::kManual2) continue;
        firstFile = name == entry::kSolverLabel ? entry::kSolverFile : name;
        if (!isPlainFileName(firstFile)) firstFile.clear();
    }
    if (!noRights && !firstFile.empty()) noRights = lacksRights(ctx_, folder + firstFile);
    if (noRights) {
        Advice advice = Advice::Rights;
        if (!firstFile.empty() && !ctx_.startLine.elevated()) {
            ElevatedRun elevated = restartElevated(desktop);
            if (elevated.outcome == Elevation::Started &&
                elevated.exitCode == kElevatedCopyRefused)
                elevated.outcome = Elevation::Failed;
            if (elevated.outcome == Elevation::Started) {
                ctx_.exitCode = elevated.exitCode;
                objRechner.reset();
                ctx_.windows.unload(*this);
                return;
            }
            if (elevated.outcome == Elevation::Declined) advice = Advice::Refused;
        }
        showFolderMessage(ctx_, *noRights, advice);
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

    // 9. File manager.
    try {
        ctx_.sys.startProgram("explorer.exe", {folder}, winstyle::NormalFocus);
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
