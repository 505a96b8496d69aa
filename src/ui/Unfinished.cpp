// Placeholders while the rest of the window's operations are being built.
#include "install/CheckInstallPath.h"
#include "start/Failure.h"
#include "start/clsRechner.h"
#include "ui/frmDownload.h"

namespace tolvane {
void frmDownload::chkShowInfo_Click() {}
void frmDownload::ActivateMail() { throw Failure(5, "mail: not built yet"); }
void frmDownload::cmdOK_Click() { throw Failure(5, "run: not built yet"); }
}  // namespace tolvane
