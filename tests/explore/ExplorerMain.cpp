// Tries random fault schedules over whole updates on the virtual clock and
// checks the invariants after each. A failing schedule is printed with its
// seed and the command that replays it.
//
//   mrq_explore [--seeds N] [--first S] [--seconds T]   N schedules from seed S
//                                                        (stop after T seconds);
//                                                        --first random: a new
//                                                        start every run, printed
//   mrq_explore --seed S                                 one schedule, verbose
//   mrq_explore --found FILE                             the seeds listed in FILE
//   ... --jobs J                                         J processes share them
//   ... --twice                                          each schedule twice: the
//                                                        runs must be the same
//   ... --record FILE                                    append each failing seed
//                                                        to FILE
//
// Each process keeps to one processor: under the virtual clock one thread
// runs at a time, and the baton passes far faster between threads that
// share a processor than across two.
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/string.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <random>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/explore/FaultSchedule.h"
#include "tests/explore/VirtualUpdateRun.h"

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Written whole, so that the reports of parallel processes do not mix.
bool Report(const explore::Schedule& schedule, const explore::RunResult& result, bool verbose, const char* self) {
    std::string text;
    if (verbose || !result.violations.empty()) {
        text += Format("%s\n  %s after %llu ms of device time, %llu switches\n", schedule.Describe().c_str(),
                       result.succeeded ? "succeeded" : "failed", static_cast<unsigned long long>(result.virtualMs),
                       static_cast<unsigned long long>(result.switches));
        for (const std::string& box : result.boxes) text += "  box: " + box.substr(0, box.find('\n')) + "\n";
    }
    for (const std::string& v : result.violations) text += "  VIOLATION: " + v + "\n";
    if (!result.violations.empty())
        text += Format("  replay: %s --seed %llu\n", self, static_cast<unsigned long long>(schedule.seed));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return result.violations.empty();
}

struct Tally {
    uint64_t run = 0, succeeded = 0, failed = 0;
    // Schedules with devices updated side by side, and those that failed.
    uint64_t sideBySide = 0, sideBySideFailed = 0;
};

struct Settings {
    double seconds = 0;  // stop after this long (0: no limit)
    bool verbose = false;
    bool twice = false;
    const char* self = "mrq_explore";
    const char* record = nullptr;  // failing seeds are appended here
};

// One line, written whole: the processes of a run append to the same file.
void RecordFailure(const char* path, const explore::Schedule& schedule, const explore::RunResult& result) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line = Format("%llu  # %s: %s\n", static_cast<unsigned long long>(schedule.seed),
                                    schedule.Describe().c_str(), result.violations.front().c_str());
    const ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

// A start seed no earlier run is likely to have used.
uint64_t RandomFirstSeed() {
    std::random_device device;
    const uint64_t high = device(), low = device();
    // Below 2^53, so that the seed survives any tool that reads numbers as
    // doubles, and far from the small seeds the suite and the README use.
    return ((high << 32 | low) & ((1ull << 53) - 1)) | (1ull << 40);
}

std::vector<std::string> FirstLines(const std::vector<std::string>& boxes) {
    std::vector<std::string> lines;
    for (const std::string& box : boxes) lines.push_back(box.substr(0, box.find('\n')));
    return lines;
}

// A second run of the same schedule must be the same run: same device
// time, same hand-overs, same boxes (below their first lines they name the
// run's own folder and the time of day).
void CompareRuns(const explore::RunResult& first, const explore::RunResult& again, explore::RunResult& result) {
    if (again.virtualMs != first.virtualMs || again.switches != first.switches ||
        FirstLines(again.boxes) != FirstLines(first.boxes) || again.violations != first.violations)
        result.violations.push_back(
            Format("the same seed gave another run: %llu ms and %llu switches, then %llu ms and %llu switches",
                   static_cast<unsigned long long>(first.virtualMs), static_cast<unsigned long long>(first.switches),
                   static_cast<unsigned long long>(again.virtualMs), static_cast<unsigned long long>(again.switches)));
}

// Runs the schedules of `seeds` until the time is up.
Tally Explore(const std::vector<uint64_t>& seeds, const Settings& settings) {
    Tally tally;
    wxInitializer wx;
    if (!wx.IsOk()) {
        tally.failed = 1;
        return tally;
    }
    // A failed check of the toolkit ends the run loudly instead of asking.
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
            std::fprintf(stderr, "toolkit assertion %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                         static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                         static_cast<const char*>(msg.utf8_str()));
            std::abort();
        });
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t seed : seeds) {
        const explore::Schedule schedule = explore::DrawSchedule(seed);
        explore::RunResult result = explore::RunSchedule(schedule);
        if (settings.twice) CompareRuns(explore::RunSchedule(schedule), result, result);
        ++tally.run;
        if (result.succeeded) ++tally.succeeded;
        const bool sideBySide = !schedule.alongside.empty();
        if (sideBySide) ++tally.sideBySide;
        if (!Report(schedule, result, settings.verbose, settings.self)) {
            ++tally.failed;
            if (sideBySide) ++tally.sideBySideFailed;
            if (settings.record) RecordFailure(settings.record, schedule, result);
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (settings.seconds > 0 && elapsed >= settings.seconds) break;
    }
    return tally;
}

// The processors this process may run on.
std::vector<int> AllowedProcessors() {
    std::vector<int> cpus;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

void KeepToProcessor(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// `jobs` processes, each on its own processor (as far as there are), take
// every jobs-th seed; their tallies come back through a pipe.
Tally ExploreInProcesses(const std::vector<uint64_t>& seeds, unsigned jobs, const Settings& settings) {
    const std::vector<int> cpus = AllowedProcessors();
    std::vector<std::pair<pid_t, int>> children;
    Tally total;
    for (unsigned job = 0; job < jobs; ++job) {
        std::vector<uint64_t> share;
        for (size_t i = job; i < seeds.size(); i += jobs) share.push_back(seeds[i]);
        int fds[2];
        if (pipe(fds) != 0) {
            ++total.failed;
            break;
        }
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            if (!cpus.empty()) KeepToProcessor(cpus[job % cpus.size()]);
            const Tally tally = Explore(share, settings);
            const ssize_t written = write(fds[1], &tally, sizeof tally);
            std::_Exit(written == static_cast<ssize_t>(sizeof tally) ? 0 : 1);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            ++total.failed;
            break;
        }
        children.emplace_back(pid, fds[0]);
    }
    for (const auto& [pid, fd] : children) {
        Tally tally;
        const bool told = read(fd, &tally, sizeof tally) == static_cast<ssize_t>(sizeof tally);
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!told || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("a process of the explorer ended abnormally (status %d)\n", status);
            ++total.failed;
            continue;
        }
        total.run += tally.run;
        total.succeeded += tally.succeeded;
        total.failed += tally.failed;
        total.sideBySide += tally.sideBySide;
        total.sideBySideFailed += tally.sideBySideFailed;
    }
    return total;
}

std::vector<uint64_t> SeedsInFile(const char* path, bool& ok) {
    std::vector<uint64_t> seeds;
    std::ifstream file(path);
    ok = file.is_open();
    std::string line;
    while (std::getline(file, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        seeds.push_back(std::stoull(line));
    }
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t first = 1, count = 100;
    Settings settings;
    settings.self = argv[0];
    unsigned jobs = 1;
    std::vector<uint64_t> seeds;
    bool seedsNamed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--seeds" && value) {
            count = std::strtoull(value, nullptr, 10);
            ++i;
        } else if (arg == "--first" && value) {
            first = std::strcmp(value, "random") == 0 ? RandomFirstSeed() : std::strtoull(value, nullptr, 10);
            if (std::strcmp(value, "random") == 0)
                std::printf("first seed %llu (this run again: --first %llu)\n", static_cast<unsigned long long>(first),
                            static_cast<unsigned long long>(first));
            ++i;
        } else if (arg == "--record" && value) {
            settings.record = value;
            ++i;
        } else if (arg == "--seconds" && value) {
            settings.seconds = std::strtod(value, nullptr);
            ++i;
        } else if (arg == "--jobs" && value) {
            jobs = static_cast<unsigned>(std::max(1ull, std::strtoull(value, nullptr, 10)));
            ++i;
        } else if (arg == "--twice") {
            settings.twice = true;
        } else if (arg == "--seed" && value) {
            seeds.push_back(std::strtoull(value, nullptr, 10));
            seedsNamed = true;
            settings.verbose = true;
            ++i;
        } else if (arg == "--found" && value) {
            bool ok = false;
            const std::vector<uint64_t> found = SeedsInFile(value, ok);
            if (!ok) {
                std::fprintf(stderr, "mrq_explore: cannot read %s\n", value);
                return 2;
            }
            seeds.insert(seeds.end(), found.begin(), found.end());
            seedsNamed = true;
            ++i;
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--seeds N] [--first S|random] [--seconds T] | --seed S | --found FILE [--jobs J] [--twice] "
                "[--record FILE]\n",
                argv[0]);
            return 2;
        }
    }
    if (!seedsNamed)
        for (uint64_t s = first; s < first + count; ++s) seeds.push_back(s);

    const auto start = std::chrono::steady_clock::now();
    Tally tally;
    if (jobs > 1) {
        tally = ExploreInProcesses(seeds, jobs, settings);
    } else {
        const int here = sched_getcpu();
        if (here >= 0) KeepToProcessor(here);
        tally = Explore(seeds, settings);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu schedules (%llu updates succeeded, %llu violated an invariant) in %.1f s: %.1f per second\n",
                static_cast<unsigned long long>(tally.run), static_cast<unsigned long long>(tally.succeeded),
                static_cast<unsigned long long>(tally.failed), elapsed, elapsed > 0 ? tally.run / elapsed : 0.0);
    std::printf("%llu of them updated several devices side by side (%llu of those violated an invariant)\n",
                static_cast<unsigned long long>(tally.sideBySide),
                static_cast<unsigned long long>(tally.sideBySideFailed));
    if (tally.failed != 0 && settings.record)
        std::printf("the failing seeds are in %s: add them to tests/explore/found-seeds.txt once understood\n",
                    settings.record);
    return tally.failed == 0 ? 0 : 1;
}
