// Reading every settings record of an mrq01 and writing them back, through
// the UpdateRunner the window runs (its workflow on 10 ms ticks of the
// toolkit's loop), against a simulated application firmware that answers
// at once.
#pragma once

#include "bench/BenchTable.h"

// Adds the settings rows; false when the workflow did not complete.
bool RunSettingsBench(BenchTable& table, int repeats);
