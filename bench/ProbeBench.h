// The device list refresh with its firmware probe of every running device,
// with 1 and with 20 simulated devices that answer at once.
#pragma once

#include "bench/BenchTable.h"

bool RunProbeBench(BenchTable& table);
