#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "install/Shell.h"
#include "start/Failure.h"
#include "start/Services.h"
#include "start/Text.h"
#include "start/WindowSystem.h"
#include "start/clsRechner.h"

namespace tolvane {
namespace {

constexpr std::size_t kAllUsers = 9;  // "All Users"

}  // namespace

void clsRechner::MakeLink(const std::string& strFile, const std::string& strPath) {
    std::string name;
    std::string target;
    if (strFile == "Tolvane-Rechner.exe") {
        name = "Tolvane Rechner";
        target = strPath + "Tolvane-Rechner.exe";
    } else if (strFile == "Tolvane Sudoku Resolver") {
        name = "Tolvane Sudoku Resolver";
        target = strPath + "TolvaneSudokuResolver.exe";
    } else {
        return;
    }

    try {
        auto shell = ctx_.shell.CreateObject("WScript.Shell");
        const std::string desktop = shell->SpecialFolders("desktop");

        Shortcut link;
        link.TargetPath = target;
        link.Description = name;
        link.WorkingDirectory = strPath;
        link.WindowStyle = 1;

        // A run for the user alone puts the shortcut on that user's desktop. A run for all
        // users puts it on the shared desktop first (where it cannot be found or written, the
        // shell's own desktop for all users, since the profiles no longer end in All Users),
        // but never one to a program that accounts without administrator rights could
        // replace: every user, administrators too, would start what they put there.
        std::vector<std::string> shared;
        if (ctx_.sys.forAllUsers() && !ctx_.sys.othersMayChange(target)) {
            try {
                shared.push_back(GetFolder(desktop));
            } catch (const std::exception&) {
            }
            shared.push_back(shell->SpecialFolders("AllUsersDesktop"));
        }
        for (const auto& folder : shared) {
            if (folder.empty() || ctx_.sys.firstMatch(folder, attr::Directory).empty()) continue;
            link.path = folder + "\\" + name + ".lnk";
            try {
                shell->Save(link);
                return;
            } catch (const std::exception&) {
            }
        }
        link.path = desktop + "\\" + name + ".lnk";
        shell->Save(link);
    } catch (const std::exception& e) {
        ctx_.windows.messageBox(
            "Die Verknüpfung auf dem Desktop konnte nicht angelegt werden.\r\n\r\n"
            "The shortcut on the desktop could not be created.\r\n\r\n" +
                std::string(e.what()),
            mb::Critical, "MakeLink-Function");
    }
}

std::string clsRechner::GetFolder(const std::string& strDefault) {
    const std::string E = ctx_.sys.environment("ALLUSERSPROFILE");
    // Both cuts need enough characters to take away.
    if (text::length(E) < kAllUsers) throw Failure(err::InvalidCall);
    const std::string R = text::dropRight(E, kAllUsers);
    if (text::length(strDefault) < text::length(R)) throw Failure(err::InvalidCall);

    std::string rest = text::dropLeft(strDefault, text::length(R));
    const auto slash = rest.find('\\');
    if (slash != std::string::npos) rest.erase(0, slash + 1);
    return R + "All Users\\" + rest;
}

}  // namespace tolvane
