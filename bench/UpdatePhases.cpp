#include "bench/UpdatePhases.h"

namespace bench {

void AddUpdatePhaseRows(BenchTable& table, const std::string& what, const UpdatePhaseTimes& t,
                        const std::string& whole) {
    table.Add({"Update", what + "access check", t.read - t.accessCheck, 100 + 3 * 10, "ms",
               "first tick 100 + 3 ticks x 10 ms"});
    table.Add({"Update", what + "read settings", t.burn - t.read, 143 * 10, "ms", "143 ticks x 10 ms"});
    // The dialog's 2 s pause when the device leaves for its bootloader runs
    // beside the burner and the restarts, so the phase is a chain of fixed
    // waits: the device restarts (the simulated one takes 200 ms), the boot
    // link settles, the burner polls and identifies, the image streams
    // (nothing with an instant bootloader), the device restarts again, its
    // own link settles, and the dialog pauses before the second pass.
    const double burnFloor = 3 * 10 + 200 + 700 + 100 + 1 + 200 + 100 + 200 + 700 + 500;
    table.Add({"Update", what + "burn and reboot (select image to the second access check)", t.secondPass - t.burn,
               burnFloor, "ms",
               "3 ticks, restart 200, settle 700, burner 100 + 1 + 200 + 100, restart 200, settle 700, pause 500"});
    table.Add({"Update", what + "access check again", t.write - t.secondPass, 3 * 10, "ms", "3 ticks x 10 ms"});
    table.Add({"Update", what + "write settings", t.written - t.write, 235 * 10, "ms", "235 ticks x 10 ms"});
    table.Add({"Update", what + whole, t.wholeMs, 130 + 1430 + burnFloor + 30 + 2350 + 10, "ms",
               "sum of the above + 1 tick"});
}

}  // namespace bench
