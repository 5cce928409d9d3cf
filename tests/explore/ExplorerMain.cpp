// Tries random fault schedules over whole updates on the virtual clock and
// checks the invariants after each. A failing schedule is printed with its
// seed and the command that replays it.
//
//   mrq_explore [--seeds N] [--first S] [--seconds T]   N schedules from seed S
//                                                        (stop after T seconds)
//   mrq_explore --seed S                                 one schedule, verbose
//   mrq_explore --found FILE                             the seeds listed in FILE
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/string.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/explore/FaultSchedule.h"
#include "tests/explore/VirtualUpdateRun.h"

namespace {

bool Report(const explore::Schedule& schedule, const explore::RunResult& result, bool verbose, const char* self) {
    if (verbose || !result.violations.empty()) {
        std::printf("%s\n  %s after %llu ms of device time, %llu switches\n", schedule.Describe().c_str(),
                    result.succeeded ? "succeeded" : "failed", static_cast<unsigned long long>(result.virtualMs),
                    static_cast<unsigned long long>(result.switches));
        for (const std::string& box : result.boxes) std::printf("  box: %s\n", box.substr(0, box.find('\n')).c_str());
    }
    if (result.violations.empty()) return true;
    for (const std::string& v : result.violations) std::printf("  VIOLATION: %s\n", v.c_str());
    std::printf("  replay: %s --seed %llu\n", self, static_cast<unsigned long long>(schedule.seed));
    return false;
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
    double seconds = 0;
    bool verbose = false;
    std::vector<uint64_t> seeds;
    bool seedsNamed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--seeds" && value) {
            count = std::strtoull(value, nullptr, 10);
            ++i;
        } else if (arg == "--first" && value) {
            first = std::strtoull(value, nullptr, 10);
            ++i;
        } else if (arg == "--seconds" && value) {
            seconds = std::strtod(value, nullptr);
            ++i;
        } else if (arg == "--seed" && value) {
            seeds.push_back(std::strtoull(value, nullptr, 10));
            seedsNamed = true;
            verbose = true;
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
            std::fprintf(stderr, "usage: %s [--seeds N] [--first S] [--seconds T] | --seed S | --found FILE\n",
                         argv[0]);
            return 2;
        }
    }
    if (!seedsNamed)
        for (uint64_t s = first; s < first + count; ++s) seeds.push_back(s);

    wxInitializer wx;
    if (!wx.IsOk()) return 2;
    // A failed check of the toolkit ends the run loudly instead of asking.
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
            std::fprintf(stderr, "toolkit assertion %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                         static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                         static_cast<const char*>(msg.utf8_str()));
            std::abort();
        });
    const auto start = std::chrono::steady_clock::now();
    uint64_t run = 0, failed = 0, succeeded = 0;
    for (uint64_t seed : seeds) {
        const explore::Schedule schedule = explore::DrawSchedule(seed);
        const explore::RunResult result = explore::RunSchedule(schedule);
        ++run;
        if (result.succeeded) ++succeeded;
        if (!Report(schedule, result, verbose, argv[0])) ++failed;
        std::fflush(stdout);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > 0 && elapsed >= seconds) break;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu schedules (%llu updates succeeded, %llu violated an invariant) in %.1f s: %.1f per second\n",
                static_cast<unsigned long long>(run), static_cast<unsigned long long>(succeeded),
                static_cast<unsigned long long>(failed), elapsed, elapsed > 0 ? run / elapsed : 0.0);
    return failed == 0 ? 0 : 1;
}
