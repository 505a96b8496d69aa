#include "install/CheckInstallPath.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "install/Setup.h"
#include "remote/DefList.h"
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

// The pieces M4 and C2 begin with the standard folder's own name; it is shown together with
// the program files folder, as one path in the reader's form.
constexpr std::string_view kStandardName = "\\tolvane";

std::string withStandardFolder(Context& ctx, const std::string& P, std::string_view piece) {
    return ctx.sys.displayPath(P + std::string(kStandardName)) +
           std::string(piece.substr(kStandardName.size()));
}

// Whether two spellings that differ in case alone name one folder on this system: a file
// made through the one is seen through the other. When that cannot be told, they count as one,
// so that nothing is copied onto itself.
bool sameFolder(Context& ctx, const std::string& a, const std::string& b) {
    if (ctx.sys.firstMatch(b + "\\", attr::Directory).empty()) return false;
    constexpr char kProbe[] = "~tolvane-folder-probe.tmp";
    try {
        ctx.sys.deleteFiles(join(b, kProbe));
    } catch (const std::exception&) {
    }
    try {
        const int n = ctx.sys.freeFile();
        ctx.sys.openBinary(join(a, kProbe), n);
        ctx.sys.closeFile(n);
    } catch (const std::exception&) {
        return true;
    }
    bool seen = true;
    try {
        seen = !ctx.sys.firstMatch(join(b, kProbe), attr::Normal).empty();
    } catch (const std::exception&) {
    }
    try {
        ctx.sys.deleteFiles(join(a, kProbe));
    } catch (const std::exception&) {
    }
    return seen;
}

// A migration that happens whole or not at all: every file is copied first, and only when
// every copy succeeded do the old ones go. A failure removes the copies; the old folder is
// never touched before the end.
class Migration {
public:
    Migration(Context& ctx, std::string from, std::string to)
        : ctx_(ctx), from_(std::move(from)), to_(std::move(to)) {}

    void copy(const std::string& sourceName, const std::string& targetName) {
        ctx_.sys.copyFile(join(from_, sourceName), join(to_, targetName));
        copies_.push_back(join(to_, targetName));
    }

    void moveAll(const std::string& pattern) {
        for (const auto& name : ctx_.sys.allMatches(join(from_, pattern), attr::Normal)) {
            // A name holding wildcards would, as a path, stand for other files too.
            if (name.find_first_of("*?") != std::string::npos)
                throw Failure(err::PathFileAccess, "Path/File access error: " + name);
            copy(name, name);
            moved_.push_back(name);
        }
    }

    void undo() noexcept {
        for (const auto& copy : copies_) quietly([&] { ctx_.sys.deleteFiles(copy); });
    }

    // The old files go. One that cannot be deleted stays behind as a spare: an installation
    // made for all users is copied into the user's own folder and stays theirs.
    void finish() noexcept {
        for (const auto& name : moved_) quietly([&] { ctx_.sys.deleteFiles(join(from_, name)); });
    }

private:
    template <class F>
    static void quietly(F&& f) noexcept {
        try {
            f();
        } catch (...) {
        }
    }

    Context& ctx_;
    std::string from_, to_;
    std::vector<std::string> copies_;
    std::vector<std::string> moved_;
};

}  // namespace

bool offersMove(const std::string& appPath) {
    return appPath != "NO" && appPath.find("tolvane") == std::string::npos;
}

std::string CheckInstallPath(Context& ctx) {
    const std::string A = ReadSetting(ctx, "Quarnel", "AppPath", "NO");
    const std::string P = ctx.sys.environment("programfiles");
    const std::string standard = P + "\\tolvane\\";

    if (!offersMove(A)) return A == "NO" ? standard : A;

    const Question& q = ctx.english() ? kEnglish : kGerman;
    const std::string message = std::string(q.M1) + ctx.sys.displayPath(A) + q.M2 + "\r\n\r\n" +
                                q.M3 + withStandardFolder(ctx, P, q.M4);
    const std::string confirm = std::string(q.C1) + withStandardFolder(ctx, P, q.C2);
    if (!Maxibox(ctx, message, q.T, confirm, q.OK, q.CN)) return A;

    const std::string target = P + "\\tolvane";
    // Where case does not tell names apart the old folder may be the standard folder itself;
    // copying a file onto itself and deleting the "old" one would lose it. Where it does, a
    // Tolvane beside tolvane is a folder of its own and moves like any other.
    if (text::equalsNoCase(withoutTrailingBackslashes(A), target) && sameFolder(ctx, A, target))
        return A;

    Migration migration(ctx, A, target);
    std::string N;
    try {
        N = ReadSetting(ctx, "Quarnel", "AppName", "quarnel");
        // The name is the program's own, never a way into another folder.
        if (!isPlainFileName(N + ".exe"))
            throw Failure(err::PathFileAccess,
                          "Path/File access error: AppName is not a plain file name: " + N);
        if (ctx.sys.firstMatch(target + "\\", attr::Directory).empty()) ctx.sys.makeFolder(target);
        migration.copy(N + ".exe", "quarnel.exe");
        migration.moveAll("*.cld");
        migration.moveAll("*.cls");
    } catch (const std::exception& e) {
        migration.undo();
        report(ctx,
               "Die Tolvane Software konnte nicht in den empfohlenen Pfad verschoben werden. Ihr "
               "bisheriger Installationspfad wird beibehalten.",
               "The Tolvane software could not be moved to the proposed path. Your present "
               "installation path is kept.",
               e);
        return A;
    }
    migration.finish();
    try {
        // Only the program under its usual name goes; a renamed one stays where it is.
        if (ctx.sys.firstMatch(join(A, N + ".exe"), attr::Normal) == "quarnel.exe")
            ctx.sys.deleteFiles(join(A, N + ".exe"));
    } catch (const std::exception&) {
        // Its copy is in place; the old one stays behind as a spare.
    }

    try {
        startModuleSetup(ctx, target + "\\");
    } catch (const std::exception& e) {
        // The files are in the standard folder now, so that is where the run installs.
        report(ctx, "Das Rechenmodul konnte nach dem Verschieben nicht eingerichtet werden.",
               "The calculation module could not be set up after the move.", e);
    }
    return standard;
}

}  // namespace tolvane
