// One whole update of a simulated device on the virtual clock, with the
// faults of a schedule, driven as the update dialog drives it (its timers,
// the link's and the burner's events) but without a window; then the
// invariants every update must keep, checked against the device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/explore/FaultSchedule.h"

namespace explore {

struct RunResult {
    bool ended = false;      // the workflow stopped within the virtual deadline
    bool succeeded = false;  // "Update Ok!" was shown
    std::vector<std::string> boxes;
    std::vector<std::string> violations;  // empty: every invariant held
    uint64_t virtualMs = 0;
    uint64_t switches = 0;  // baton passes of the virtual clock
};

// Runs the update of `schedule` in fresh temporary folders (the settings
// copies, the working folder, HOME), removed afterwards.
RunResult RunSchedule(const Schedule& schedule);

}  // namespace explore
