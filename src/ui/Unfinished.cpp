// Placeholders while the rest of the window's operations are being built.
#include "install/CheckInstallPath.h"
#include "start/Failure.h"
#include "start/clsRechner.h"
#include "ui/frmDownload.h"

namespace tolvane {
std::string CheckInstallPath(Context&) { throw Failure(5, "install path: not built yet"); }
bool Maxibox(Context&, const std::string&, const std::string&, const std::string&,
             const std::string&, const std::string&) {
    throw Failure(5, "Maxibox: not built yet");
}
void clsRechner::InstallFiles(const std::string&, const std::string&) {
    throw Failure(5, "install: not built yet");
}
void clsRechner::MakeLink(const std::string&, const std::string&) {
    throw Failure(5, "shortcuts: not built yet");
}
std::string clsRechner::GetFolder(const std::string&) { throw Failure(5, "not built yet"); }
}  // namespace tolvane
