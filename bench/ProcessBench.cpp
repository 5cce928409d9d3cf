#include "bench/ProcessBench.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/ChildProcess.h"
#include "bench/TickAccount.h"
#include "bench/UpdatePhases.h"

namespace {

using namespace bench;

// utime + stime of a process in seconds, from /proc/<pid>/stat.
double CpuSeconds(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Run time of every thread of a process in seconds, from the scheduler's
// nanosecond counters (finer than the stat ticks; threads that ended are
// not counted).
double ThreadRunSeconds(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (!tasks) return -1;
    double total = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::istringstream in(ReadFile(dir + "/" + entry->d_name + "/schedstat"));
        unsigned long long ns = 0;
        if (in >> ns) total += ns / 1e9;
    }
    closedir(tasks);
    return total;
}

struct IdleFigure {
    bool ok = false;
    double cpuMsPerSecond = 0;     // from /proc/<pid>/stat
    double threadMsPerSecond = 0;  // from the threads' schedstat
    long readyRssKb = -1;
};

// Two programs measured over the same window once both are ready: the
// updater and its floor side by side, so that what the machine does
// meanwhile (other work, its clock's speed) weighs on both alike.
std::pair<IdleFigure, IdleFigure> MeasureIdlePair(Child& first, const std::string& firstReport, Child& second,
                                                  const std::string& secondReport, double windowSeconds,
                                                  double readyTimeout) {
    IdleFigure a, b;
    ReportLine readyA, readyB;
    if (!WaitForEvent(first, firstReport, "ready", readyTimeout, &readyA) ||
        !WaitForEvent(second, secondReport, "ready", readyTimeout, &readyB))
        return {a, b};
    // Let the start-up settle (first paint, information sequence).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpuA0 = CpuSeconds(first.Pid()), cpuB0 = CpuSeconds(second.Pid());
    const double runA0 = ThreadRunSeconds(first.Pid()), runB0 = ThreadRunSeconds(second.Pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(Seconds(windowSeconds));
    const double cpuA1 = CpuSeconds(first.Pid()), cpuB1 = CpuSeconds(second.Pid());
    const double runA1 = ThreadRunSeconds(first.Pid()), runB1 = ThreadRunSeconds(second.Pid());
    const double elapsed = Seconds(Clock::now() - t0).count();
    auto figure = [&](Child& child, double cpu0, double cpu1, double run0, double run1, const ReportLine& ready) {
        IdleFigure f;
        f.ok = child.Running() && cpu0 >= 0 && cpu1 >= 0;
        f.cpuMsPerSecond = (cpu1 - cpu0) * 1000 / elapsed;
        // A thread that ended inside the window takes its time with it.
        f.threadMsPerSecond = std::max(0.0, (run1 - run0) * 1000 / elapsed);
        f.readyRssKb = ready.rssKb;
        return f;
    };
    return {figure(first, cpuA0, cpuA1, runA0, runA1, readyA), figure(second, cpuB0, cpuB1, runB0, runB1, readyB)};
}

double Mib(double kb) { return kb / 1024.0; }

// The phases of a whole update in the real program, from the workflow states
// the driver saw (each at the first event dispatched after it began).
// The second pass begins where the wire log shows it (`secondPassMs`, when
// known): the dialog's state changes during the pause that precedes it.
void AddUpdatePhases(BenchTable& table, const std::vector<ReportLine>& lines, double beginMs, double doneMs,
                     double secondPassMs) {
    std::vector<std::pair<std::string, double>> states;
    for (const ReportLine& line : lines)
        if (line.event.rfind("state:", 0) == 0) states.emplace_back(line.event.substr(6), line.ms);
    auto at = [&](const std::string& state, double afterMs) {
        for (const auto& [name, ms] : states)
            if (name == state && ms >= afterMs) return ms;
        return -1.0;
    };
    const double read = at("ReadSettings", beginMs);
    const double select = at("SelectImage", read);
    const double reboot = at("WaitReboot", select);
    const double secondPass = secondPassMs > reboot ? secondPassMs : at("AccessReset", reboot);
    const double write = at("WriteSettings", secondPass);
    const double succeeded = at("Succeeded", write);
    std::fprintf(stderr,
                 "update phases (ms): begin %.0f, read %.0f, select %.0f, reboot %.0f, "
                 "second pass %.0f, write %.0f, succeeded %.0f, done %.0f\n",
                 beginMs, read, select, reboot, secondPass, write, succeeded, doneMs);
    if (read < 0 || select < 0 || reboot < 0 || secondPass < 0 || write < 0 || succeeded < 0) return;

    AddUpdatePhaseRows(table, "real program, whole update of an mrq01: ",
                       {beginMs, read, select, secondPass, write, succeeded, doneMs - beginMs},
                       "Begin to \"Update Ok!\"");
}

}  // namespace

bool RunProcessBench(BenchTable& table, const ProcessBenchOptions& options) {
    const std::string updater = MRQ_BENCH_UPDATER;
    const std::string preload = std::string(MRQ_BENCH_HIDSIM) + " " + MRQ_BENCH_DRIVER;
    const std::string floorProgram = MRQ_BENCH_FLOOR;
    Display display;
    if (display.Name().empty()) {
        std::fprintf(stderr, "process: no display and no Xvfb\n");
        return false;
    }
    const std::string dir = TempDirectory();
    if (dir.empty()) return false;
    bool ok = true;

    auto updaterEnvironment = [&](const std::string& scenario, const std::string& mode, int rows,
                                  const std::string& report) {
        return std::map<std::string, std::string>{{"DISPLAY", display.Name()},
                                                  {"LD_PRELOAD", preload},
                                                  {"MRQ_SIM_SCENARIO", scenario},
                                                  {"MRQ_BENCH_DRIVE", mode},
                                                  {"MRQ_BENCH_ROWS", std::to_string(rows)},
                                                  {"MRQ_BENCH_REPORT", report},
                                                  {"NO_AT_BRIDGE", "1"}};
    };
    // The updater and the floor program in `floorMode`, measured side by side,
    // `runs` times with fresh processes: the pair whose ratio is the median
    // is kept, with the range of the ratios.
    struct IdleRow {
        IdleFigure figure, floor;
        double lowRatio = 0, highRatio = 0;
        int runs = 0;
    };
    auto idlePair = [&](const std::string& floorMode, const std::string& name, const std::string& scenarioText,
                        const std::string& mode, int rows, double readyTimeout, int runs) {
        const std::string scenario = dir + "/" + name + ".scenario";
        WriteText(scenario, scenarioText);
        std::vector<std::pair<double, IdleRow>> measured;
        for (int run = 0; run < runs; ++run) {
            const std::string suffix = "-" + std::to_string(run) + ".txt";
            const std::string floorReport = dir + "/floor-" + floorMode + suffix;
            const std::string report = dir + "/" + name + suffix;
            Child floorChild({floorProgram, floorMode, floorReport},
                             {{"DISPLAY", display.Name()}, {"NO_AT_BRIDGE", "1"}});
            Child child({updater}, updaterEnvironment(scenario, mode, rows, report));
            IdleRow row;
            std::tie(row.figure, row.floor) =
                MeasureIdlePair(child, report, floorChild, floorReport, options.idleWindowSeconds, readyTimeout);
            std::fprintf(stderr,
                         "idle %s: %s, %.3f ms/s (threads %.3f ms/s), RSS at ready %ld kB; beside it the floor %s: "
                         "%.3f ms/s (threads %.3f ms/s), RSS %ld kB; load %.2f\n",
                         name.c_str(), row.figure.ok && row.floor.ok ? "ok" : "FAILED", row.figure.cpuMsPerSecond,
                         row.figure.threadMsPerSecond, row.figure.readyRssKb, floorMode.c_str(),
                         row.floor.cpuMsPerSecond, row.floor.threadMsPerSecond, row.floor.readyRssKb, LoadAverage());
            const double ratio =
                row.floor.threadMsPerSecond > 0 ? row.figure.threadMsPerSecond / row.floor.threadMsPerSecond : 0;
            measured.emplace_back(ratio, row);
            // One failed run fails the row; the others would not make it whole.
            if (!row.figure.ok || !row.floor.ok) return row;
        }
        std::sort(measured.begin(), measured.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        IdleRow row = measured[measured.size() / 2].second;
        row.lowRatio = measured.front().first;
        row.highRatio = measured.back().first;
        row.runs = runs;
        return row;
    };

    std::string twenty;
    for (int i = 0; i < 20; ++i)
        twenty += "app pid=4 serial=" + std::to_string(30000000 + i) +
                  " product=Warden firmware=QF1A.01.047.0000 seed=" + std::to_string(i + 1) + "\n";
    const std::string one = "family pid=4 serial=10000004 product=Warden firmware=QF1A.01.040.0000 seed=4\n";

    // The dialog's 10 ms link reads against the floor's 10 ms waits move by
    // a tenth or more from one pair of processes to the next: that row is
    // the median of several pairs.
    const IdleRow none = idlePair("poll500", "no-device", "# no device\n", "list", 0, 30, 1);
    const IdleRow listed = idlePair("rows20", "twenty-devices", twenty, "list", 20, 120, 1);
    const IdleRow dialog = idlePair("reads10", "dialog-open", one, "dialog", 0, 60, options.idleRuns);
    for (const IdleRow* row : {&none, &listed, &dialog}) ok = ok && row->figure.ok && row->floor.ok;

    // The scheduler's per-thread run time is exact; utime + stime from
    // /proc/<pid>/stat count whole 10 ms ticks and are shown beside it.
    auto addIdleRow = [&](const std::string& measuredText, const IdleRow& row, const std::string& floor) {
        std::string note = "floor: " + floor +
                           "; /proc/<pid>/stat utime+stime: " + FormatFigure(row.figure.cpuMsPerSecond) + " vs " +
                           FormatFigure(row.floor.cpuMsPerSecond) + " ms/s";
        if (row.runs > 1)
            note += "; median of " + std::to_string(row.runs) + " pairs of processes (ratios " +
                    FormatFigure(row.lowRatio) + " to " + FormatFigure(row.highRatio) + ")";
        table.Add({"Idle", measuredText, row.figure.threadMsPerSecond, row.floor.threadMsPerSecond, "ms/s", note});
    };
    addIdleRow("CPU per second, no device (list polled every 500 ms)", none,
               "bare toolkit frame + an empty 500 ms timer");
    addIdleRow("CPU per second, 20 listed devices", listed, "bare toolkit frame listing 20 rows");
    addIdleRow("CPU per second, update dialog open on a connected device", dialog,
               "bare toolkit frame + a thread waking every 10 ms");

    // A whole update through the real dialog: memory at its peak.
    {
        const std::string scenario = dir + "/update.scenario";
        const std::string report = dir + "/update.txt";
        const std::string wireLog = dir + "/update-wire.txt";
        WriteText(scenario, one);
        auto environment = updaterEnvironment(scenario, "update", 0, report);
        environment["LD_PRELOAD"] = std::string(MRQ_BENCH_WIRELOG) + " " + preload;
        environment["MRQ_BENCH_WIRELOG"] = wireLog;
        Child child({updater}, environment);
        ReportLine select, begin, done;
        const bool selected = WaitForEvent(child, report, "select", 60, &select);
        const bool began = selected && WaitForEvent(child, report, "begin", 60, &begin);
        const bool finished = began && WaitForEvent(child, report, "done", 300, &done);
        // The program ends by itself after "Update Ok!" with one updatable device.
        for (int i = 0; i < 100 && child.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const bool ended = !child.Running();
        std::fprintf(stderr,
                     "update: %s; list ready at %.0f ms (RSS %ld kB); begin at %.0f ms; done at %.0f ms "
                     "(RSS %ld kB, peak %ld kB); program %s\n",
                     finished ? "ok" : "FAILED", select.ms, select.rssKb, begin.ms, done.ms, done.rssKb, done.hwmKb,
                     ended ? "ended" : "still running");
        ok = ok && finished;
        if (finished) {
            // The wire log is complete once the program has ended.
            const std::vector<WireEvent> wire = ended ? ReadWireLog(wireLog) : std::vector<WireEvent>();
            AddUpdatePhases(table, ReadReport(report), begin.ms, done.ms, SecondPassStart(wire));
            if (ended) AddTickRows(table, "window", wire);
            table.Add({"Memory", "resident at start (device listed)", Mib(select.rssKb), Mib(listed.floor.readyRssKb),
                       "MiB", "bare toolkit frame with a list"});
            table.Add({"Memory", "resident at the peak of a whole update (VmHWM)", Mib(done.hwmKb), Mib(select.rssKb),
                       "MiB", "the updater's own resident memory at start"});
        }
    }

    RunCommand("rm -rf '" + dir + "'");
    return ok;
}

bool RunBuildBench(BenchTable& table) {
    const std::string dir = TempDirectory();
    if (dir.empty()) return false;
    const std::string build = dir + "/clean-build";
    const double loadBefore = LoadAverage();
    // CPU time of the compilers as well: it hardly depends on what else runs.
    auto childCpu = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double cpuBefore = childCpu();
    const auto start = Clock::now();
    const std::string source = MRQ_BENCH_SOURCE_DIR;
    const int configured =
        RunCommand("cmake -S '" + source + "' -B '" + build +
                   "' -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRQ_BUILD_TESTS=OFF > '" + build + ".log' 2>&1");
    const auto configuredAt = Clock::now();
    const int built =
        configured == 0
            ? RunCommand("cmake --build '" + build + "' -j2 --target mrq03-configure >> '" + build + ".log' 2>&1")
            : -1;
    const auto end = Clock::now();
    const double loadAfter = LoadAverage();
    const double cpu = childCpu() - cpuBefore;
    std::fprintf(stderr,
                 "clean build: configure %.1f s, build %.1f s (%s), %.0f s of CPU; load average %.2f before, %.2f "
                 "after\n",
                 Seconds(configuredAt - start).count(), Seconds(end - configuredAt).count(),
                 built == 0 ? "ok" : "FAILED", cpu, loadBefore, loadAfter);
    if (built == 0) {
        // Two cores can do the CPU work in no less than half its time.
        table.Add({"Build", "clean build of the updater, configure + make -j2", Seconds(end - start).count(), cpu / 2,
                   "s",
                   "its CPU time on 2 cores; load average " + FormatFigure(loadBefore) + " before, " +
                       FormatFigure(loadAfter) + " after"});
    }
    RunCommand("rm -rf '" + dir + "'");
    return built == 0;
}
