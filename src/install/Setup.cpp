/*
 * Checks whether this account may write a download into its folder, and starts the calculation
 * module's silent set-up. Both report trouble as a Failure: the check returns it, while the start
 * throws it before anything is launched.
 */
#include "install/Setup.h"

#include "start/Services.h"
#include "start/Text.h"

namespace tolvane {

std::optional<Failure> writeRefused(Context& ctx, const std::string& target) {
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

void startModuleSetup(Context& ctx, const std::string& folder) {
    // The folder may hold spaces: as a path of its own it needs no quoting.
    const std::string program = folder + "quarnel.exe";
    // The test comes before the start, so a refused run never launches the module at all.
    if (ctx.sys.forAllUsers() && ctx.sys.othersMayChange(program))
        throw Failure(err::PermissionDenied,
                      std::string(text::run::ModuleNotStarted.in(ctx.english())) +
                          ctx.sys.displayPath(folder));
    ctx.sys.startProgram(program, {"SILENTINSTALL"}, winstyle::Hidden, folder);
}

}  // namespace tolvane
