// A device server (build/sim/mrq_simd) for tests with several real
// programs: started on a scenario text in a fresh temporary folder, with
// its socket, its log and a private home there; ready once the
// constructor returns with Ready() true. Programs started with
// ClientEnvironment() preload the server's bus library and share its
// devices. The destructor stops the server (SIGTERM, a bounded wait, then
// SIGKILL) and removes the folder.
//
//   testsupport::SimServerProcess server("family pid=9 serial=\"10000009\"\n");
//   ASSERT_TRUE(server.Ready()) << server.Problem();
//   testsupport::ChildProcess program(path, {"list"}, server.ClientEnvironment(), server.Folder());
//   ASSERT_TRUE(program.Wait(10000));
//   server.WaitForLog([](const auto& lines) { return !lines.empty(); }, 10000);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace testsupport {

// One line of the server's log (sim/ServerLog.h).
struct SimServerLogLine {
    uint64_t ms = 0;
    pid_t client = 0;
    std::string event;  // opened, closed, write, lost
    uint16_t productId = 0;
    std::string serial;
    std::string hex;  // write: the data bytes, trailing zeros trimmed; "" otherwise
};

// How many lines of `program` are `event`, on the device with `serial`
// ("": any device).
size_t CountLogEvents(const std::vector<SimServerLogLine>& lines, pid_t program, const std::string& event,
                      const std::string& serial = "");

class SimServerProcess {
public:
    // Bounds of the start and of the stop.
    static constexpr int kReadyTimeoutMs = 10000;
    static constexpr int kStopTimeoutMs = 5000;

    explicit SimServerProcess(const std::string& scenarioText);
    ~SimServerProcess();
    SimServerProcess(const SimServerProcess&) = delete;
    SimServerProcess& operator=(const SimServerProcess&) = delete;

    // Whether the server printed "ready"; if not, what went wrong.
    bool Ready() const { return ready_; }
    std::string Problem() const;

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path SocketPath() const { return folder_ / "simd.sock"; }
    std::filesystem::path LogPath() const { return folder_ / "simd.log"; }
    pid_t Pid() const { return server_ ? server_->Pid() : -1; }

    // What a program needs to use the server's devices: LD_PRELOAD of the
    // client library, MRQ_SIM_SERVER, and XDG_STATE_HOME and HOME in the
    // folder (so that programs keep their state files there).
    std::map<std::string, std::string> ClientEnvironment() const;

    std::vector<SimServerLogLine> Log() const;
    // Waits at most `timeoutMs` until `condition` holds for the log.
    bool WaitForLog(const std::function<bool(const std::vector<SimServerLogLine>&)>& condition, int timeoutMs) const;
    // Handles open on the server now (asked over its socket), -1 when it
    // does not answer.
    int OpenHandleCount() const;

    // SIGTERM, then SIGKILL after kStopTimeoutMs. True when it ended on the
    // SIGTERM with status 0 (and removed its socket).
    bool Stop();

    static std::string ServerProgram();
    static std::string ClientLibrary();

private:
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> server_;
    bool ready_ = false;
};

}  // namespace testsupport
