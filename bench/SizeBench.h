// What the updater costs on disk, held against the firmware images it
// carries: the program and its catalogue library as loaded, and the
// package as installed.
#pragma once

#include <string>

#include "bench/BenchTable.h"

// `debFile`: a built package whose Installed-Size is read; empty: the
// build's install rules are run (stripped) into a temporary folder and
// that folder is measured instead.
bool RunSizeBench(BenchTable& table, const std::string& debFile);
