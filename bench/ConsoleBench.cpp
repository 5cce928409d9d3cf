/*
 * Runs the console updater on a simulated bus and turns its timings into table rows. RunConsole
 * gives the exit status, wall time and stamped phase lines; AddConsolePhases finds the phase
 * boundaries in them with help from the wire log, whose times are on the same clock.
 * RunConsoleBench makes one run for phases and ticks, then three single runs and a batch to
 * compare, all in one temporary folder. Rows come only from runs that exit with status 0.
 */
#include "bench/ConsoleBench.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ChildProcess.h"
#include "bench/TickAccount.h"
#include "bench/UpdatePhases.h"

namespace bench {

namespace {
// Limit for one run, in seconds. A child still running then yields status -1 and is stopped when
// RunConsole returns.
constexpr double kUpdateTimeoutSeconds = 300;
}  // namespace

ConsoleRun RunConsole(const std::vector<std::string>& args, const std::string& scenario, const std::string& dir,
                      const std::string& wireLog) {
    std::vector<std::string> argv = {MRQ_BENCH_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> environment = {
        {"LD_PRELOAD", std::string(MRQ_BENCH_WIRELOG) + " " + MRQ_BENCH_HIDSIM},
        {"MRQ_SIM_SCENARIO", scenario},
        {"XDG_STATE_HOME", dir + "/state"}};
    if (!wireLog.empty()) environment["MRQ_BENCH_WIRELOG"] = wireLog;
    // Standard error is read for the phase lines, while standard output is discarded.
    Child child(argv, environment, true, true);
    ConsoleRun run;
    run.status = child.Wait(Seconds(kUpdateTimeoutSeconds));
    // Taken after Wait, so it includes up to about 5 ms of its polling step.
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - child.Started()).count();
    for (const TimedLine& line : child.StderrLines()) {
        // On the monotonic clock's own scale, as the wire log's times.
        const double ms = std::chrono::duration<double, std::milli>(line.at.time_since_epoch()).count();
        const size_t colon = line.text.find(": ");
        // Drops the text up to the first ": ", so "x: burn" is kept as "burn" and PhaseAt can
        // match it from its start.
        run.phases.emplace_back(ms, colon == std::string::npos ? line.text : line.text.substr(colon + 2));
        std::fprintf(stderr, "  console %8.1f ms  %s\n", ms, line.text.c_str());
    }
    return run;
}

}  // namespace bench

namespace {

using namespace bench;

// When the phase line `phase` first appears at or after `afterMs`; -1 if never.
double PhaseAt(const ConsoleRun& run, const std::string& phase, double afterMs) {
    for (const auto& [ms, text] : run.phases)
        if (ms >= afterMs && text.rfind(phase, 0) == 0) return ms;
    return -1;
}

// The line after the one at `ms`.
double NextLineAt(const ConsoleRun& run, double ms) {
    for (const auto& [at, text] : run.phases)
        if (at > ms) return at;
    return -1;
}

// The second pass begins where the wire log shows it (`secondPassMs`): the
// console names the access check as the pause before it begins.
void AddConsolePhases(BenchTable& table, const ConsoleRun& run, double secondPassMs) {
    // Each search starts at the phase before it, which tells the second access check from the
    // first. A missing phase gives -1 and the next search then starts from the beginning, so all
    // results are tested below, not just the last.
    const double access = PhaseAt(run, "access check", 0);
    const double read = PhaseAt(run, "read", access);
    const double burn = PhaseAt(run, "burn", read);
    // A wire log time not later than the burn cannot be the second pass; the console's own line
    // then stands in, which puts the start before the pause.
    const double secondPass = secondPassMs > burn ? secondPassMs : PhaseAt(run, "access check", burn);
    const double write = PhaseAt(run, "write", secondPass);
    // The end of writing has no name of its own here: it is when the next line arrives. Without
    // the guard, -1 would return the very first line.
    const double written = write < 0 ? -1 : NextLineAt(run, write);
    if (access < 0 || read < 0 || burn < 0 || secondPass < 0 || write < 0 || written < 0) {
        std::fprintf(stderr, "console: phases not found\n");
        return;
    }
    // The first six figures are points on the monotonic clock; the last is a duration, the total.
    AddUpdatePhaseRows(table, "console updater, whole update of an mrq01: ",
                       {access, read, burn, secondPass, write, written, written - access},
                       "access check to the end of writing");
}

}  // namespace

bool RunConsoleBench(BenchTable& table) {
    const std::string dir = TempDirectory();
    if (dir.empty()) return false;
    bool ok = true;

    // The window's device, alone.
    {
        const std::string scenario = dir + "/one.scenario";
        const std::string wireLog = dir + "/console-wire.txt";
        WriteText(scenario, "family pid=4 serial=10000004 product=Warden firmware=QF1A.01.040.0000 seed=4\n");
        const ConsoleRun run = RunConsole({"update", "10000004", "--yes"}, scenario, dir, wireLog);
        std::fprintf(stderr, "console update: status %d in %.0f ms\n", run.status, run.wallMs);
        if (run.status == 0) {
            // The child has ended by now, so nothing more is written to the log.
            const std::vector<WireEvent> wire = ReadWireLog(wireLog);
            AddConsolePhases(table, run, SecondPassStart(wire));
            AddTickRows(table, "console", wire);
        }
        ok = ok && run.status == 0;
    }

    // Three devices of three classes: one batch against three single runs.
    {
        const std::string scenario = dir + "/three.scenario";
        WriteText(scenario,
                  "family pid=4  serial=10000004 product=Warden      firmware=QF1A.01.040.0000 seed=4\n"
                  "family pid=8  serial=10000008 product=Lumen       firmware=QF4W.01.070.0000 seed=8\n"
                  "family pid=10 serial=10000010 product=\"Beacon Card\" firmware=QF4B.01.070.0000 seed=10\n");
        double singles = 0;
        bool singlesOk = true;
        // Each single run sees all three devices on the bus, as the batch does, so only the number
        // updated differs.
        for (const char* serial : {"10000004", "10000008", "10000010"}) {
            const ConsoleRun run = RunConsole({"update", serial, "--yes"}, scenario, dir, "");
            std::fprintf(stderr, "console single %s: status %d in %.0f ms\n", serial, run.status, run.wallMs);
            singles += run.wallMs;
            singlesOk = singlesOk && run.status == 0;
        }
        const ConsoleRun batch = RunConsole({"update", "--all", "--yes"}, scenario, dir, "");
        std::fprintf(stderr, "console batch: status %d in %.0f ms\n", batch.status, batch.wallMs);
        // The sum of the single runs takes the floor's place, in seconds: singles of 40000, 45000
        // and 50000 ms give 135, and a batch below that has saved time.
        if (singlesOk && batch.status == 0)
            table.Add({"Update",
                       "console updater, update --all of three devices of three classes (product ids 4, 8, 10)",
                       batch.wallMs / 1000, singles / 1000, "s",
                       "the same three devices updated one by one (update SERIAL), each run from start to exit"});
        ok = ok && singlesOk && batch.status == 0;
    }

    // Removes the scenarios, logs and state folder, after failed runs too.
    RunCommand("rm -rf '" + dir + "'");
    return ok;
}
