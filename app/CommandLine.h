// The updater's command line, answered before the toolkit starts (so that it
// works without a display): --version and --help; any other word is refused.
#pragma once

#include <ostream>

// Exit statuses of the window program besides 0 (the man page lists them).
constexpr int kExitNoDisplay = 1;  // the toolkit could not open a display
constexpr int kExitUsage = 2;      // a word on the command line that is no option of ours

// Returns true when the process should end with *exitCode instead of opening
// a window: an option was answered on `out`, or a word that is not one of
// them was refused on `err`.
bool HandleCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err, int* exitCode);
