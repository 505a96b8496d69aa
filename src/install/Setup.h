#pragma once

#include <optional>
#include <string>

#include "start/Context.h"
#include "start/Failure.h"

namespace tolvane {

// The failure when this account may not write `target` into its folder (a trial part file,
// made and deleted again); nothing when it may, and nothing for any other failure, which the
// download then meets and reports itself.
std::optional<Failure> writeRefused(Context& ctx, const std::string& target);

// Starts the calculation module's silent set-up from `folder` (ending in a backslash), hidden,
// with that folder as its working folder, so that a library planted where the download manager
// was started from is never the one found. A run for all users does not start a module that an
// account without administrator rights could have changed or replaced: it fails instead,
// saying why.
void startModuleSetup(Context& ctx, const std::string& folder);

}  // namespace tolvane
