#include "install/CheckInstallPath.h"

#include <exception>
#include <string>

#include "start/Failure.h"
#include "start/Services.h"
#include "start/Text.h"
#include "start/WindowSystem.h"

namespace tolvane {
namespace {

struct Question {
    const char* M1;
    const char* M2;
    const char* M3;
    const char* M4;
    const char* T;
    const char* C1;
    const char* C2;
    const char* OK;
    const char* CN;
};

constexpr Question kEnglish{
    "Your installation path (now: '",
    "') of the Tolvane software is not recommended, however, you can keep it the way it is.",
    "If you like the download manager to install the Tolvane software in the proposed path (",
    "\\tolvane) you may activate the checkbox and click 'change path'. Klick 'no change' to keep "
    "your path.",
    "Installation path check",
    "Set path to ",
    "\\tolvane",
    "Change path",
    "No change"};

constexpr Question kGerman{
    "Ihr Installationspfad der Tolvane Software (aktuell: '",
    "') ist nicht empfehlenswert, Sie können ihn jedoch problemlos beibehalten.",
    "Wenn Sie den Installationspfad in den empfohlenen Pfad ändern möchten (",
    "\\tolvane) aktivieren Sie das Häkchen und klicken auf 'Pfad ändern'. Klicken Sie auf "
    "'Keine Änderung' um Ihren bestehenden Pfad zu behalten.",
    "Überprüfung Installationspfad",
    "Installationspfad auf '",
    "\\tolvane' setzen",
    "Pfad ändern",
    "Keine Änderung"};

constexpr char kTitle[] = "CheckInstallPath-Function";

// A stored folder may or may not end in a backslash; either way one separator joins.
std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '\\') return folder + name;
    return folder + "\\" + name;
}

std::string withoutTrailingBackslashes(std::string path) {
    while (path.size() > 1 && path.back() == '\\') path.pop_back();
    return path;
}

void report(Context& ctx, const std::string& german, const std::string& english,
            const std::exception& e) {
    ctx.windows.messageBox(german + "\r\n\r\n" + english + "\r\n\r\n" + e.what(), mb::Critical,
                           kTitle);
}

// Moves every ordinary file matching the pattern from the old folder into the new one. A file
// leaves the old folder only once its copy is complete.
void moveAll(Context& ctx, const std::string& from, const std::string& to,
             const std::string& pattern) {
    for (;;) {
        const std::string name = ctx.sys.firstMatch(join(from, pattern), attr::Normal);
        if (name.empty()) return;
        // Deleting by a name that holds wildcards would take files not yet copied with it.
        if (name.find_first_of("*?") != std::string::npos)
            throw Failure(err::PathFileAccess, "Path/File access error: " + name);
        ctx.sys.copyFile(join(from, name), join(to, name));
        ctx.sys.deleteFiles(join(from, name));
    }
}

}  // namespace

std::string CheckInstallPath(Context& ctx) {
    const std::string A = ReadSetting(ctx, "Quarnel", "AppPath", "NO");
    const std::string P = ctx.sys.environment("programfiles");
    const std::string standard = P + "\\tolvane\\";

    if (A == "NO") return standard;
    if (A.find("tolvane") != std::string::npos) return A;

    const Question& q = ctx.english() ? kEnglish : kGerman;
    const std::string message = std::string(q.M1) + A + q.M2 + "\r\n\r\n" + q.M3 + P + q.M4;
    const std::string confirm = std::string(q.C1) + P + q.C2;
    if (!Maxibox(ctx, message, q.T, confirm, q.OK, q.CN)) return A;

    const std::string target = P + "\\tolvane";
    // On a file system that ignores case the old folder may be the standard folder itself;
    // copying a file onto itself and deleting the "old" one would lose it.
    if (text::equalsNoCase(withoutTrailingBackslashes(A), target)) return A;

    try {
        const std::string N = ReadSetting(ctx, "Quarnel", "AppName", "quarnel");
        if (ctx.sys.firstMatch(target, attr::Directory).empty()) ctx.sys.makeFolder(target);
        ctx.sys.copyFile(join(A, N + ".exe"), join(target, "quarnel.exe"));
        moveAll(ctx, A, target, "*.cld");
        moveAll(ctx, A, target, "*.cls");
        // Only the program under its usual name goes; a renamed one stays where it is.
        if (ctx.sys.firstMatch(join(A, N + ".exe"), attr::Normal) == "quarnel.exe")
            ctx.sys.deleteFiles(join(A, N + ".exe"));
    } catch (const std::exception& e) {
        report(ctx,
               "Die Tolvane Software konnte nicht in den empfohlenen Pfad verschoben werden. Ihr "
               "bisheriger Installationspfad wird beibehalten.",
               "The Tolvane software could not be moved to the proposed path. Your present "
               "installation path is kept.",
               e);
        return A;
    }

    try {
        ctx.sys.startProgram(join(target, "quarnel.exe"), {"SILENTINSTALL"}, winstyle::Hidden);
    } catch (const std::exception& e) {
        // The files are in the standard folder now, so that is where the run installs.
        report(ctx, "Das Rechenmodul konnte nach dem Verschieben nicht eingerichtet werden.",
               "The calculation module could not be set up after the move.", e);
    }
    return standard;
}

}  // namespace tolvane
