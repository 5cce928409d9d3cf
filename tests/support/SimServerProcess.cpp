/*
 * Runs the device server as a child process in a temporary folder and watches it from outside:
 * through its log file, which is parsed anew on each call, and through a status request over its
 * socket. The constructor goes step by step up to the server's ready line, and Problem() checks
 * the same steps in that order to name the first that failed. Clients find the server through
 * their environment alone, which carries the socket path that the server was started with.
 */
#include "tests/support/SimServerProcess.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/ServerProtocol.h"
#include "sim/ServerSocket.h"

namespace testsupport {

namespace {

std::filesystem::path MakeTemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mrq-simd-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards. An
    // empty path tells the constructor that it failed.
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace

std::string SimServerProcess::ServerProgram() { return MRQ_SIMD_PROGRAM; }
std::string SimServerProcess::ClientLibrary() { return MRQ_HIDSIM_CLIENT_LIBRARY; }

SimServerProcess::SimServerProcess(const std::string& scenarioText) {
    folder_ = MakeTemporaryFolder();
    // Leaves server_ null and ready_ false; Stop(), Pid() and Problem() check for that.
    if (folder_.empty()) return;
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::create_directories(folder_ / "state");
    const auto scenario = folder_ / "scenario.txt";
    // The unnamed stream is closed at the end of this statement, so the scenario is on disk before
    // the server starts.
    std::ofstream(scenario) << scenarioText;
    // The server's own environment must not name another scenario or server.
    std::map<std::string, std::string> environment = {
        {"MRQ_SIM_SCENARIO", ""}, {"MRQ_SIM_SERVER", ""}, {"LD_PRELOAD", ""}};
    server_ = std::make_unique<ChildProcess>(ServerProgram(),
                                             std::vector<std::string>{"--socket", SocketPath().string(), "--scenario",
                                                                      scenario.string(), "--log", LogPath().string()},
                                             environment, folder_, "simd");
    ready_ = server_->Started() && server_->WaitForOutput("ready\n", kReadyTimeoutMs);
}

SimServerProcess::~SimServerProcess() {
    // The server has to end before the removal, because its socket and log lie in this folder.
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string SimServerProcess::Problem() const {
    if (folder_.empty()) return "no temporary folder";
    if (!server_ || !server_->Started()) return "could not start " + ServerProgram();
    if (ready_) return "";
    return "mrq_simd did not become ready: " + server_->Errors();
}

std::map<std::string, std::string> SimServerProcess::ClientEnvironment() const {
    return {{"LD_PRELOAD", ClientLibrary()},
            {"MRQ_SIM_SERVER", SocketPath().string()},
            {"MRQ_SIM_SCENARIO", ""},
            {"XDG_STATE_HOME", (folder_ / "state").string()},
            {"XDG_CONFIG_HOME", (folder_ / "config").string()},
            {"HOME", (folder_ / "home").string()}};
}

std::vector<SimServerLogLine> SimServerProcess::Log() const {
    std::vector<SimServerLogLine> lines;
    std::istringstream in(ReadWholeFile(LogPath()));
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        SimServerLogLine line;
        unsigned productId = 0;
        // Skips a line that lacks one of the first five fields or has text where a number belongs.
        // The hex field is read afterwards and may be absent, which leaves it empty.
        if (!(fields >> line.ms >> line.client >> line.event >> productId >> line.serial)) continue;
        line.productId = static_cast<uint16_t>(productId);
        fields >> line.hex;
        lines.push_back(std::move(line));
    }
    return lines;
}

bool SimServerProcess::WaitForLog(const std::function<bool(const std::vector<SimServerLogLine>&)>& condition,
                                  int timeoutMs) const {
    // Each poll reads the whole log again, so the condition sees all lines so far, not just new
    // ones.
    return WaitUntil([&] { return condition(Log()); }, timeoutMs);
}

int SimServerProcess::OpenHandleCount() const {
    const int fd = sim::server::ConnectToServer(SocketPath().string());
    if (fd < 0) return -1;
    std::vector<uint8_t> reply;
    int count = -1;
    if (sim::server::SendMessage(fd, sim::server::MessageWriter(sim::server::MessageType::Status).Message()) &&
        sim::server::ReceiveMessage(fd, reply) == sim::server::ReceiveResult::Message) {
        sim::server::MessageReader reader(reply);
        const uint32_t open = reader.U32();
        // The number counts only if the reply has the right type and nothing follows it; otherwise
        // the result stays -1, as for a failed send or receive.
        if (reader.Type() == sim::server::MessageType::StatusReply && reader.AtEnd()) count = static_cast<int>(open);
    }
    close(fd);
    return count;
}

bool SimServerProcess::Stop() {
    if (!server_ || !server_->Started()) return false;
    // A server that ended by itself gives false whatever its exit status, since true is kept for
    // an end brought about by this SIGTERM.
    if (server_->Ended()) return false;
    server_->Signal(SIGTERM);
    if (server_->Wait(kStopTimeoutMs)) return server_->ExitCode() == 0 && !std::filesystem::exists(SocketPath());
    server_->Signal(SIGKILL);
    server_->Wait(kStopTimeoutMs);
    return false;
}

size_t CountLogEvents(const std::vector<SimServerLogLine>& lines, pid_t program, const std::string& event,
                      const std::string& serial) {
    size_t count = 0;
    for (const auto& line : lines)
        if (line.client == program && line.event == event && (serial.empty() || line.serial == serial)) ++count;
    return count;
}

}  // namespace testsupport
