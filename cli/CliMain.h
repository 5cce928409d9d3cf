// The console updater's entry: parses the command line and runs one command.
// wxBase must be initialised (a wxAppConsole) by the caller.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

struct CliIo {
    std::ostream& out;
    std::ostream& err;
    bool stdinTerminal = false;
    bool stderrTerminal = false;
    // When set, a command refused as a whole also leaves its message here
    // (for the document of update --json).
    std::string* refusal = nullptr;
};

// Runs the command `args` (without the program name); returns the exit
// status (cli/ExitStatus.h).
int RunCli(const std::vector<std::string>& args, CliIo& io);

extern const char kCliVersion[];

}  // namespace cli
