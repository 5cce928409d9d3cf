// Transfer of the largest catalogue image through the flash burner to a
// simulated bootloader: one that answers at once, and one behind a model
// of a USB full-speed interrupt endpoint (one 64-byte report per 1 ms frame
// each way).
#pragma once

#include "bench/BenchTable.h"

// Adds the transfer rows; false when a transfer did not succeed.
bool RunTransferBench(BenchTable& table, int repeats);
