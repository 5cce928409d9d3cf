// Figures of the console updater as a script runs it: a whole update of the
// same simulated device as the window's, phase by phase (from the phase
// lines it prints on standard error, timed as they arrive) and tick by tick
// (bench/TickAccount.h); and a batch of three devices with `update --all`
// against the three single updates.
#pragma once

#include "bench/BenchTable.h"

bool RunConsoleBench(BenchTable& table);
