// Figures of the real updater as a user runs it: started with the simulated
// bus preloaded on a virtual display, measured from outside through /proc.
// Idle CPU time per second with no device, with 20 listed devices and with
// an update dialog open; resident memory at start and at the peak of a
// whole update; and a clean build's time.
#pragma once

#include <string>

#include "bench/BenchTable.h"

struct ProcessBenchOptions {
    double idleWindowSeconds = 20;
    int idleRuns = 3;  // pairs of processes for the dialog-open row
};

bool RunProcessBench(BenchTable& table, const ProcessBenchOptions& options);

// Configures and builds the updater once from scratch (make -j2, tests off)
// in a temporary directory and adds its time.
bool RunBuildBench(BenchTable& table);
