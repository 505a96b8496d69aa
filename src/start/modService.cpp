/*
 * Entry point: only an empty or RECHNER command line builds a shared clsRechner and runs Start,
 * which needs the shared ownership for shared_from_this.
 */
#include "start/modService.h"

#include <memory>

#include "start/Services.h"
#include "start/Text.h"
#include "start/clsRechner.h"

namespace tolvane {

bool KeywordAccepted(const std::string& commandLine) {
    return commandLine.empty() || text::upper(commandLine) == "RECHNER";
}

void Main(Context& ctx) {
    if (!KeywordAccepted(ctx.sys.commandLine())) return;
    auto rechner = std::make_shared<clsRechner>(ctx);
    rechner->Start();
}

}  // namespace tolvane
