// mrq_bench: how fast an update runs against the floors that the device,
// the USB bus and the design's own timers set. Prints one table.
//
//   mrq_bench [--only transfer,settings,probe,process,console,tray,size,build] [--build-time]
//             [--idle-seconds N] [--repeats N] [--deb PACKAGE.deb]
// The process rows start the real updater on a virtual display (the
// caller's DISPLAY, or an Xvfb of its own).
#include <wx/init.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "bench/BenchTable.h"
#include "bench/ConsoleBench.h"
#include "bench/ProbeBench.h"
#include "bench/ProcessBench.h"
#include "bench/SettingsBench.h"
#include "bench/SizeBench.h"
#include "bench/TransferBench.h"
#include "bench/TrayBench.h"

namespace {

// Takes the first "model name" line and skips the colon and the space after it; a system whose
// cpuinfo has no such line gives "unknown".
std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

// Relies on MemTotal being the first entry of meminfo, given in kB: 16384000 becomes 16000. An
// unreadable file gives 0.
long MemoryMib() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    long kb = 0;
    in >> key >> kb;
    return kb / 1024;
}

std::string Today() {
    char text[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&now));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // "build" is left out of the defaults, so it runs only when --build-time or --only names it.
    std::set<std::string> sections = {"transfer", "settings", "probe", "process", "console", "tray", "size"};
    ProcessBenchOptions processOptions;
    int repeats = 3;
    std::string debFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--only" && i + 1 < argc) {
            // Replaces whatever was selected so far, so the order of options counts: "--only size
            // --build-time" runs both sections, while "--build-time --only size" drops the build.
            // A name that matches no section below is ignored.
            sections.clear();
            std::stringstream list(argv[++i]);
            std::string name;
            while (std::getline(list, name, ',')) sections.insert(name);
        } else if (arg == "--build-time") {
            sections.insert("build");
        } else if (arg == "--idle-seconds" && i + 1 < argc) {
            processOptions.idleWindowSeconds = std::atof(argv[++i]);
        } else if (arg == "--repeats" && i + 1 < argc) {
            // Text that isn't a number reads as 0 and is raised to 1. The idle runs follow this
            // count only when the option is given; otherwise they keep the default of
            // ProcessBenchOptions.
            repeats = std::max(1, std::atoi(argv[++i]));
            processOptions.idleRuns = repeats;
        } else if (arg == "--deb" && i + 1 < argc) {
            debFile = argv[++i];
        } else {
            // Also reached by an option that lacks its value, since each of those tests requires a
            // following argument.
            std::fprintf(stderr,
                         "usage: %s [--only transfer,settings,probe,process,console,tray,size,build] [--build-time] "
                         "[--idle-seconds N] [--repeats N] [--deb PACKAGE.deb]\n",
                         argv[0]);
            return 2;
        }
    }

    wxInitializer wx;
    if (!wx.IsOk()) return 1;

    BenchTable table;
    bool ok = true;
    // Each call stands to the left of "&& ok", so a failed section doesn't stop the later ones
    // from running and the failure is still remembered.
    if (sections.count("transfer")) ok = RunTransferBench(table, repeats) && ok;
    if (sections.count("settings")) ok = RunSettingsBench(table, repeats) && ok;
    if (sections.count("probe")) ok = RunProbeBench(table) && ok;
    if (sections.count("process")) ok = RunProcessBench(table, processOptions) && ok;
    if (sections.count("console")) ok = RunConsoleBench(table) && ok;
    if (sections.count("tray")) ok = RunTrayBench(table) && ok;
    if (sections.count("size")) ok = RunSizeBench(table, debFile) && ok;
    if (sections.count("build")) ok = RunBuildBench(table) && ok;

    std::printf("mrq_bench %s; %ld cores (nproc), %s, %ld MiB memory; load average at the end %s\n\n", Today().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str(), MemoryMib(),
                [] {
                    // The first three fields are the averages over 1, 5 and 15 minutes; read after
                    // the sections, they include the load of the benchmark itself.
                    std::ifstream in("/proc/loadavg");
                    std::string a, b, c;
                    in >> a >> b >> c;
                    return a + " " + b + " " + c;
                }()
                    .c_str());
    std::printf("%s", table.Markdown().c_str());
    if (!ok) std::printf("\nSome measurement did not complete (see the log above).\n");
    // The table is printed even after a failure, so scripts must look at the exit code: 1 for an
    // incomplete measurement or a toolkit that did not start, 2 for wrong usage.
    return ok ? 0 : 1;
}
