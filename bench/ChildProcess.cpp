/*
 * Runs programs in their own processes and follows them by polling: for their exit, for a
 * display's socket, and for events in a report file. A Child may also have a thread that stamps
 * each line of its standard error; the list of these lines is shared with the caller under a
 * mutex. Display holds its X server as a Child, so the server lasts as long as the Display object.
 */
#include "bench/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment, bool quiet,
             bool readStderr) {
    int pipeEnds[2] = {-1, -1};
    // Close-on-exec keeps the raw pipe ends out of the new program; the copy that dup2 makes on
    // descriptor 2 lacks the flag and survives. If no pipe can be made, the child still starts and
    // StderrLines stays empty.
    if (readStderr && pipe2(pipeEnds, O_CLOEXEC) != 0) readStderr = false;
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        for (const auto& [key, value] : environment) setenv(key.c_str(), value.c_str(), 1);
        if (quiet || readStderr) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(readStderr ? pipeEnds[1] : null, 2);
        }
        // execv needs a null-terminated array and does not search PATH, so argv[0] must be a path.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    if (!readStderr) return;
    // While the parent held a write end, read would never report end of file and joining the
    // reader would hang.
    close(pipeEnds[1]);
    stderrPipe_ = pipeEnds[0];
    reader_ = std::thread([this] {
        std::string partial;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(stderrPipe_, buffer, sizeof buffer);
            if (n <= 0) break;
            // One stamp per read: lines that arrive together share it, and a line split over two
            // reads gets the time of the one that brought its newline.
            const Clock::time_point at = Clock::now();
            partial.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
                std::lock_guard<std::mutex> lock(linesMutex_);
                lines_.push_back({at, partial.substr(0, end)});
            }
        }
    });
}

Child::~Child() {
    // The order matters: the child's end lets the reader see end of file, and the descriptor is
    // closed only after the thread has finished with it.
    Stop();
    if (reader_.joinable()) reader_.join();
    if (stderrPipe_ >= 0) close(stderrPipe_);
}

bool Child::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the pid may be reused by the system, so it is forgotten and Stop cannot
        // signal a stranger.
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

int Child::Wait(Seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (Running()) return -1;
    // The last lines may still be in the pipe after the exit; joining makes StderrLines complete.
    if (reader_.joinable()) reader_.join();
    return status_;
}

void Child::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Grants 50 waits of 100 ms, about 5 s, before SIGKILL; Running reaps the child if it ends
    // sooner.
    for (int i = 0; i < 50 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::vector<TimedLine> Child::StderrLines() {
    std::lock_guard<std::mutex> lock(linesMutex_);
    return lines_;
}

Display::Display() {
    const char* existing = std::getenv("DISPLAY");
    if (existing && *existing) {
        name_ = existing;
        return;
    }
    // The pid spreads the first try over 90 to 139, so that parallel runs seldom collide: pid 1234
    // starts at 90 + 34 = 124. If every number up to 199 is taken, the name stays empty.
    for (int number = 90 + getpid() % 50; number < 200; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
        name_ = ":" + std::to_string(number);
        xvfb_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/Xvfb", name_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
            std::map<std::string, std::string>{});
        for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string TempDirectory() {
    char pattern[] = "/tmp/mrq_bench.XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

// The result is the wait status from std::system, not a plain exit code; 0 means success.
int RunCommand(const std::string& command) { return std::system(command.c_str()); }

double LoadAverage() {
    double load = -1;
    std::istringstream(ReadFile("/proc/loadavg")) >> load;
    return load;
}

std::vector<ReportLine> ReadReport(const std::string& path) {
    std::vector<ReportLine> lines;
    std::istringstream in(ReadFile(path));
    std::string text;
    while (std::getline(in, text)) {
        ReportLine line;
        std::istringstream fields(text);
        fields >> line.ms >> line.event;
        std::string field;
        while (fields >> field) {
            // The offset 6 is the length of "VmRSS=" and of "VmHWM="; a figure that the line lacks
            // stays -1.
            if (field.rfind("VmRSS=", 0) == 0) line.rssKb = std::atol(field.c_str() + 6);
            if (field.rfind("VmHWM=", 0) == 0) line.hwmKb = std::atol(field.c_str() + 6);
        }
        lines.push_back(line);
    }
    return lines;
}

bool FindEvent(const std::string& path, const std::string& event, ReportLine* found) {
    for (const ReportLine& line : ReadReport(path))
        if (line.event == event) {
            if (found) *found = line;
            return true;
        }
    return false;
}

bool WaitForEvent(Child& child, const std::string& path, const std::string& event, double timeoutSeconds,
                  ReportLine* found) {
    const auto deadline = Clock::now() + Seconds(timeoutSeconds);
    while (Clock::now() < deadline) {
        if (FindEvent(path, event, found)) return true;
        // The child may have written the event between the check above and its exit, so the report
        // is read once more.
        if (!child.Running()) return FindEvent(path, event, found);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace bench
