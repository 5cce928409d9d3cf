// Figures of the real updater as a user runs it: started with the simulated
// bus preloaded on a virtual display, measured from outside through /proc.
// Idle CPU time per second with no device, with 20 listed devices and with
// an update dialog open; resident memory at start and at the peak of a
// whole update; the binary's size; optionally a clean build's time.
#pragma once

#include <string>

#include "bench/BenchTable.h"

struct ProcessBenchOptions {
    double idleWindowSeconds = 20;
    bool buildTime = false;        // configure and build the updater from scratch once
};

bool RunProcessBench(BenchTable& table, const ProcessBenchOptions& options);
