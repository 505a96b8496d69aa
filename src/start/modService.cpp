#include "start/modService.h"

#include <memory>

#include "start/Services.h"
#include "start/StartLine.h"
#include "start/Text.h"
#include "start/clsRechner.h"

namespace tolvane {

bool KeywordAccepted(const std::string& commandLine) {
    return commandLine.empty() || text::upper(commandLine) == "RECHNER";
}

void Main(Context& ctx) {
    auto line = parseStartLine(ctx.sys.commandLine());
    if (!line) return;
    if (line->elevated()) {
        std::string desktop = line->desktop;
        if (desktop.back() != '\\') desktop += '\\';
        if (ctx.sys.firstMatch(desktop, attr::Directory).empty()) {
            ctx.exitCode = kElevatedCopyRefused;
            return;
        }
    }
    ctx.startLine = std::move(*line);
    auto rechner = std::make_shared<clsRechner>(ctx);
    rechner->Start();
}

}  // namespace tolvane
