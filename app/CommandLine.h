// The options the updater answers on its own, before the toolkit starts (so
// they work without a display): --version and --help.
#pragma once

#include <ostream>

// Returns true when argv asked for one of them; the answer was then written
// to `out` (or the complaint about an unknown option to `err`) and the
// process should end with *exitCode instead of opening a window.
bool HandleCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err, int* exitCode);
