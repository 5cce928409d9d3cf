// The rows of a whole update's phases, for the window and the console
// alike, held against the design's timers and the simulated device's
// restart times (200 ms each way).
#pragma once

#include <string>

#include "bench/BenchTable.h"

namespace bench {

// When each phase began (ms, one clock), and the whole run's length.
struct UpdatePhaseTimes {
    double accessCheck = 0;
    double read = 0;
    double burn = 0;        // the image chosen: burner, restarts, pause
    double secondPass = 0;  // the second access check
    double write = 0;
    double written = 0;  // the write-back done
    double wholeMs = 0;
};

// `what` begins each row's text; `whole` names the last row.
void AddUpdatePhaseRows(BenchTable& table, const std::string& what, const UpdatePhaseTimes& t,
                        const std::string& whole);

}  // namespace bench
