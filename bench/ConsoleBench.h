// Figures of the console updater as a script runs it: a whole update of the
// same simulated device as the window's, phase by phase (from the phase
// lines it prints on standard error, timed as they arrive) and tick by tick
// (bench/TickAccount.h); and a batch of three devices with `update --all`
// against the three single updates.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench/BenchTable.h"

bool RunConsoleBench(BenchTable& table);

namespace bench {

struct ConsoleRun {
    int status = -1;
    double wallMs = 0;
    std::vector<std::pair<double, std::string>> phases;  // ms of the monotonic clock, phase line
};

// One run of mrq03-cli with `args`, the simulated bus (and the wire log,
// written to `wireLog` unless empty) preloaded with `scenario`, and a state
// folder of its own under `dir`.
ConsoleRun RunConsole(const std::vector<std::string>& args, const std::string& scenario, const std::string& dir,
                      const std::string& wireLog);

}  // namespace bench
