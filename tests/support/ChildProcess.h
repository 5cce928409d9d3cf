// A program run as a child process for tests that use real processes: its
// standard output and standard error go to files (read them at any time),
// standard input is /dev/null, and its environment is the test's own with
// some variables set or replaced. The destructor kills (SIGKILL) and reaps
// a child still running.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    // Starts `program` with `arguments`; its output files are
    // <outputFolder>/<name>.out and .err (`name`: the program's file name
    // and a number when empty). Started() says whether it could be spawned.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::filesystem::path& outputFolder,
                 const std::string& name = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Sends a signal; false when the child has already been reaped.
    bool Signal(int signal);
    // Waits at most `timeoutMs` for the child to end; true once it has.
    bool Wait(int timeoutMs);
    bool Ended() const { return ended_; }
    // Once ended: its exit code, or -1 when a signal ended it; the signal, or 0.
    int ExitCode() const;
    int TermSignal() const;

    std::string Output() const;
    std::string Errors() const;
    const std::filesystem::path& OutputPath() const { return outputPath_; }
    // Waits at most `timeoutMs` until standard output holds `text` (a
    // child that ends without printing it ends the wait at once).
    bool WaitForOutput(const std::string& text, int timeoutMs);
    // Its standard output's lines.
    std::vector<std::string> OutputLines() const;

private:
    bool Reap(bool block);
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::filesystem::path outputPath_;
    std::filesystem::path errorPath_;
};

// Polls `condition` every few milliseconds for at most `timeoutMs`; true
// once it holds.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// Text of a whole file ("" when it cannot be read).
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace testsupport
