#include "start/modService.h"

#include <memory>

#include "start/Services.h"
#include "start/Text.h"
#include "start/clsRechner.h"

namespace tolvane {

void Main(Context& ctx) {
    std::string keyword = ctx.sys.commandLine();
    if (keyword.empty()) keyword = "RECHNER";
    if (text::upper(keyword) != "RECHNER") return;
    auto rechner = std::make_shared<clsRechner>(ctx);
    rechner->Start();
}

}  // namespace tolvane
