/*
 * Spawns a program with its output sent to files, then follows it by polling. The constructor
 * settles the file paths, arguments and environment before spawning, and a failed spawn leaves
 * pid_ at -1, which the other methods check. Reap is the one place that collects the exit status,
 * and it sets ended_ and status_ together. Wait and WaitForOutput call it repeatedly through
 * WaitUntil, so the exit code and signal can be read only after one of them has seen the end.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::filesystem::path& outputFolder, const std::string& name) {
    static std::atomic<int> counter{0};
    const std::string base = name.empty() ? std::filesystem::path(program).filename().string() + "-" +
                                                std::to_string(++counter)
                                          : name;
    outputPath_ = outputFolder / (base + ".out");
    errorPath_ = outputFolder / (base + ".err");

    std::vector<std::string> argumentTexts = {program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Splits at the first equals sign, so "A=b=c" gives key "A" and value "b=c".
        const size_t equals = entry.find('=');
        if (equals != std::string::npos) merged[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    // Applied after the inherited variables, so a given value replaces the inherited one instead
    // of adding a second entry for the key.
    for (const auto& [key, value] : environment) merged[key] = value;
    std::vector<std::string> environmentTexts;
    for (const auto& [key, value] : merged) environmentTexts.push_back(key + "=" + value);

    // These pointers refer into the strings above, so both text vectors must stay unchanged until
    // the spawn returns.
    std::vector<char*> argv, envp;
    for (auto& a : argumentTexts) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environmentTexts) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        // Blocks until the killed child is collected, so that no zombie is left.
        Reap(true);
    }
}

bool ChildProcess::Reap(bool block) {
    // Once reaped, the pid may be reused by the system, so it must not be waited for or signalled
    // again.
    if (pid_ <= 0 || ended_) return ended_;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        ended_ = true;
        status_ = status;
    }
    return ended_;
}

bool ChildProcess::Signal(int signal) {
    if (pid_ <= 0 || ended_) return false;
    return kill(pid_, signal) == 0;
}

bool ChildProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return false;
    return WaitUntil([this] { return Reap(false); }, timeoutMs);
}

// A child that called exit(3) gives 3 here and 0 from TermSignal; one ended by SIGKILL gives -1
// and 9. A child not yet reaped also gives -1.
int ChildProcess::ExitCode() const { return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

int ChildProcess::TermSignal() const { return ended_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

std::string ChildProcess::Output() const { return ReadWholeFile(outputPath_); }

std::string ChildProcess::Errors() const { return ReadWholeFile(errorPath_); }

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) {
    bool found = false;
    WaitUntil(
        [&] {
            // Looked at once more after the end: what it printed last counts.
            const bool endedBefore = Reap(false);
            // Read after the Reap above: in the opposite order, text printed between the read and
            // the exit would be missed.
            found = Output().find(text) != std::string::npos;
            return found || endedBefore;
        },
        timeoutMs);
    return found;
}

std::vector<std::string> ChildProcess::OutputLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Output());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace testsupport
