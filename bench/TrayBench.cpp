/*
 * Times whole runs of the console program against simulated devices and adds rows that set each
 * time beside a floor measured in the same session. Every device is first updated alone, which
 * gives the floors; growing groups are then updated in one run and compared with the slowest
 * member's time. Listing works the same way, eight devices against one. Scenario files written to
 * a temporary directory describe the devices to each run, and the directory is removed at the end.
 * A failed run makes the overall result false but does not stop the later measurements.
 */
#include "bench/TrayBench.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ChildProcess.h"
#include "bench/ConsoleBench.h"

namespace {

using namespace bench;

// Full-speed USB: one 64-byte report per 1 ms frame each way.
constexpr int kFrameUs = 1000;

struct TrayDevice {
    const char* serial;
    const char* model;  // what the rows call it
    std::string line;   // its scenario line
};

// The tray in the order the rows take its devices: the first two are of one
// product, then one of each other product.
std::vector<TrayDevice> Tray() {
    // The line feed ends each device's scenario line here, so lines can be joined without a
    // separator.
    const std::string pacing = " pacing=" + std::to_string(kFrameUs) + "\n";
    return {
        {"30000041", "mrq01", "family pid=4 serial=30000041 product=Warden firmware=QF1A.01.040.0000 seed=41" + pacing},
        {"30000042", "mrq01", "family pid=4 serial=30000042 product=Warden firmware=QF1P.01.040.0000 seed=42" + pacing},
        {"30000008", "mrq04", "family pid=8 serial=30000008 product=Lumen firmware=QF4W.01.070.0000 seed=8" + pacing},
        {"30000010", "mrq04_93",
         "family pid=10 serial=30000010 product=\"Beacon Card\" firmware=QF4B.01.070.0000 seed=10" + pacing},
        {"30000007", "mrq03",
         "family pid=7 serial=30000007 product=\"Warden Pro\" firmware=QF3A.01.040.0000 seed=7" + pacing},
        {"30000009", "mrq04_92",
         "family pid=9 serial=30000009 product=\"Bastion Pro\" firmware=QF4E.01.070.0000 seed=9" + pacing},
        {"30000011", "mrq05_94",
         "family pid=11 serial=30000011 product=\"Kestrel one\" firmware=QF5P.01.040.0000 seed=11" + pacing},
        {"30000012", "mrq05_D2",
         "family pid=12 serial=30000012 product=\"Kestrel neo\" firmware=QF5P.01.040.0000 seed=12" + pacing},
    };
}

// The scenario of the tray's first `count` devices.
std::string WriteTray(const std::string& dir, size_t count) {
    const std::vector<TrayDevice> tray = Tray();
    std::string text;
    // A count beyond the tray is cut to its size; 0 gives an empty scenario.
    for (size_t i = 0; i < count && i < tray.size(); ++i) text += tray[i].line;
    // The name depends on the count alone, so the list runs for 1 and 8 write the same text to the
    // paths the update runs used.
    const std::string path = dir + "/tray-" + std::to_string(count) + ".scenario";
    WriteText(path, text);
    return path;
}

// Whether this mrq03-cli updates side by side (`update --all --jobs N`).
bool CliHasJobs(const std::string& dir) {
    // No device is needed: the exit status of the help request alone tells whether the option is
    // accepted.
    const std::string scenario = WriteTray(dir, 0);
    return RunConsole({"update", "--all", "--jobs", "2", "--help"}, scenario, dir, "").status == 0;
}

std::string Models(size_t count) {
    const std::vector<TrayDevice> tray = Tray();
    std::string text;
    // Repeats are kept, so a count of 2 gives "mrq01, mrq01".
    for (size_t i = 0; i < count && i < tray.size(); ++i) text += std::string(i ? ", " : "") + tray[i].model;
    return text;
}

}  // namespace

bool RunTrayBench(BenchTable& table) {
    const std::string dir = TempDirectory();
    if (dir.empty()) return false;
    bool ok = true;
    const std::vector<TrayDevice> tray = Tray();
    const bool jobs = CliHasJobs(dir);
    std::fprintf(stderr, "tray: this mrq03-cli %s --jobs\n", jobs ? "takes" : "does not take");

    // Each device updated alone, in a tray of its own: the floors.
    std::vector<double> aloneMs(tray.size(), -1);
    // An entry stays at -1 when its run fails, which marks that device as having no floor.
    for (size_t i = 0; i < tray.size(); ++i) {
        const std::string scenario = dir + "/alone-" + tray[i].serial + ".scenario";
        WriteText(scenario, tray[i].line);
        const ConsoleRun run = RunConsole({"update", tray[i].serial, "--yes"}, scenario, dir, "");
        std::fprintf(stderr, "tray: %s alone: status %d in %.0f ms\n", tray[i].serial, run.status, run.wallMs);
        if (run.status == 0) aloneMs[i] = run.wallMs;
        ok = ok && run.status == 0;
    }

    for (size_t count : {1u, 2u, 4u, 8u}) {
        const std::string scenario = WriteTray(dir, count);
        std::vector<std::string> args = {"update", "--all", "--yes"};
        // One job per device, so that no device has to wait for a free job.
        if (jobs) args.insert(args.end(), {"--jobs", std::to_string(count)});
        const ConsoleRun run = RunConsole(args, scenario, dir, "");
        std::fprintf(stderr, "tray: update --all of %zu: status %d in %.0f ms\n", count, run.status, run.wallMs);
        // Only the first `count` entries belong to this group: for 2, entries 0 and 1. The count
        // must not exceed the tray's size, or the range would run past the vector.
        const auto slowest = std::max_element(aloneMs.begin(), aloneMs.begin() + count);
        // The smallest entry is above 0 only if every device in the group has a floor. With one
        // missing, the maximum could come from a faster device and the row would compare against
        // too low a time.
        if (run.status == 0 && *std::min_element(aloneMs.begin(), aloneMs.begin() + count) > 0)
            table.Add({"Tray",
                       "update --all of " + std::to_string(count) + (count == 1 ? " device" : " devices") + " (" +
                           Models(count) + "), USB frame model on" +
                           (jobs ? ", --jobs " + std::to_string(count) : ", one after another (no --jobs)"),
                       run.wallMs / 1000, *slowest / 1000, "s",
                       "the slowest of them updated alone (update SERIAL), from start to exit"});
        ok = ok && run.status == 0;
    }

    // The listing: every device probed, 8 against one.
    double listOneMs = -1;
    // One device must come first, because its time is the floor for the row of eight; if that run
    // fails, no row is added.
    for (size_t count : {1u, 8u}) {
        const ConsoleRun run = RunConsole({"list"}, WriteTray(dir, count), dir, "");
        std::fprintf(stderr, "tray: list of %zu: status %d in %.0f ms\n", count, run.status, run.wallMs);
        ok = ok && run.status == 0;
        if (run.status != 0) continue;
        if (count == 1)
            listOneMs = run.wallMs;
        else if (listOneMs > 0)
            table.Add({"Tray", "mrq03-cli list of 8 devices (" + Models(count) + "), USB frame model on",
                       run.wallMs / 1000, listOneMs / 1000, "s", "mrq03-cli list of the first of them alone"});
    }

    // Reached after failed runs as well, since they only clear `ok`.
    RunCommand("rm -rf '" + dir + "'");
    return ok;
}
