#pragma once

#include <string>

#include "start/Context.h"

namespace tolvane {

// Whether the program runs for this command line: none, or "RECHNER" in any case. An entry may
// ask before it touches the window system, so that a refused line ends without a trace.
bool KeywordAccepted(const std::string& commandLine);

// The entry procedure: checks the keyword and runs the start sequence. Returns when the start
// sequence has shown the selection window (or ended without one); the window system's loop
// then runs until the last window is unloaded.
void Main(Context& ctx);

}  // namespace tolvane
