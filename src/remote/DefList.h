#pragma once

#include <array>
#include <string>

#include "start/Context.h"

namespace tolvane {

// A name the server may use for a file: no folder, no drive, no way out of the folder it is
// written to.
bool isPlainFileName(const std::string& name);

}  // namespace tolvane
