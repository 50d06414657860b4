#pragma once
// The process entry: reads the command line, starts the run log and the
// hotkeys, chooses the mode and runs the program in it.

#include <string>
#include <vector>

namespace coinwick {

// Runs the program; returns the process's exit code (0 whenever it ends
// normally). Errors it cannot handle (a log folder that cannot be made)
// escape to main.
int run_entry(int argc, char** argv);

// Panel mode: no "--no-gui" among the arguments and the toolkit available.
bool use_panel(const std::vector<std::string>& args, bool toolkit_available);

}  // namespace coinwick
