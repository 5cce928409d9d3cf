// A tray of devices: `update --all` of 1, 2, 4 and 8 simulated devices of
// mixed products (two of one product, whose bootloaders share a serial),
// with the USB frame model on, each against the time of its slowest device
// updated alone; and `list` of 8 devices against `list` of one.
#pragma once

#include "bench/BenchTable.h"

bool RunTrayBench(BenchTable& table);
