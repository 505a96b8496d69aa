#pragma once

#include <string>

#include "start/Context.h"

namespace tolvane {

// The folder to install into: the standard folder, or where an older installation lives;
// may ask to move that installation into the standard folder.
std::string CheckInstallPath(Context& ctx);

// Whether the stored installation folder `appPath` is one the check offers to move into the
// standard folder.
bool offersMove(const std::string& appPath);

// The modal confirmation dialog.
bool Maxibox(Context& ctx, const std::string& strMessage, const std::string& strTitle,
             const std::string& strConfirm, const std::string& strOKCaption,
             const std::string& strCancelCaption);

}  // namespace tolvane
