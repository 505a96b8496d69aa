#pragma once

#include "start/Context.h"

namespace tolvane {

// The entry procedure: checks the keyword and runs the start sequence. Returns when the start
// sequence has shown the selection window (or ended without one); the window system's loop
// then runs until the last window is unloaded.
void Main(Context& ctx);

}  // namespace tolvane
