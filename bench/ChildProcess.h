// What the benchmark needs to run the real programs from outside: a child
// process (killed and reaped on scope exit, its standard error optionally
// read line by line with each line's arrival time), a virtual display, the
// driver's report lines, and a few /proc readers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// A line a child wrote on standard error, and when it arrived.
struct TimedLine {
    Clock::time_point at;
    std::string text;
};

class Child {
public:
    // Quiet: standard output and error go to /dev/null. With `readStderr`,
    // standard error is read instead (see StderrLines) and standard output
    // still goes to /dev/null.
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
          bool quiet = true, bool readStderr = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    Clock::time_point Started() const { return started_; }
    bool Running();
    // Waits up to `timeout` for the child to end; its exit status, or -1.
    int Wait(Seconds timeout);
    void Stop();
    std::vector<TimedLine> StderrLines();

private:
    pid_t pid_ = -1;
    int status_ = -1;
    Clock::time_point started_;
    int stderrPipe_ = -1;
    std::thread reader_;
    std::mutex linesMutex_;
    std::vector<TimedLine> lines_;
};

// A virtual display for the children: the caller's, or an Xvfb of our own.
class Display {
public:
    Display();
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    std::unique_ptr<Child> xvfb_;
};

std::string ReadFile(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
// A new folder of its own under /tmp; "" when none could be made.
std::string TempDirectory();
int RunCommand(const std::string& command);
double LoadAverage();

// Lines the driver (or the floor program) wrote: "<ms> <event> VmRSS=.. VmHWM=..".
struct ReportLine {
    double ms = 0;
    std::string event;
    long rssKb = -1, hwmKb = -1;
};

std::vector<ReportLine> ReadReport(const std::string& path);
bool FindEvent(const std::string& path, const std::string& event, ReportLine* found);
// Waits until the report holds `event`, or the child ends.
bool WaitForEvent(Child& child, const std::string& path, const std::string& event, double timeoutSeconds,
                  ReportLine* found);

}  // namespace bench
