// mrq_simd: the simulated devices of a scenario in a process of their own,
// served to programs that preload libmrq_hidsim_client.so.
//   mrq_simd --socket PATH [--scenario FILE] [--log FILE]
// Prints "ready" once it accepts connections; SIGTERM or SIGINT end it and
// remove the socket.
#include <hidapi.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/DeviceServer.h"
#include "sim/Scenario.h"
#include "sim/ServerLog.h"

namespace {

int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(stopPipe[1], &byte, 1);
    errno = saved;
}

int Usage() {
    std::fprintf(stderr, "usage: mrq_simd --socket PATH [--scenario FILE] [--log FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath, scenarioPath, logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return Usage();
        if (option == "--socket") {
            socketPath = argv[++i];
        } else if (option == "--scenario") {
            scenarioPath = argv[++i];
        } else if (option == "--log") {
            logPath = argv[++i];
        } else {
            return Usage();
        }
    }
    if (socketPath.empty()) return Usage();

    // The scenario comes from --scenario alone: the bus must not load one
    // from the environment the server was started in as well.
    unsetenv("MRQ_SIM_SCENARIO");
    hid_init();

    sim::server::ServerLog log;
    if (!logPath.empty() && !log.Open(logPath)) {
        std::fprintf(stderr, "mrq_simd: %s: %s\n", logPath.c_str(), std::strerror(errno));
        return 2;
    }
    if (!scenarioPath.empty()) {
        if (access(scenarioPath.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "mrq_simd: %s: %s\n", scenarioPath.c_str(), std::strerror(errno));
            return 2;
        }
        sim::LoadScenarioFile(scenarioPath);
    }

    if (pipe2(stopPipe, O_CLOEXEC) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sim::server::DeviceServer server(log);
    std::string error;
    if (!server.Listen(socketPath, error)) {
        std::fprintf(stderr, "mrq_simd: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    server.Serve(stopPipe[0]);
    // The devices' timers and the bus's threads may still run: the process
    // ends here, without running the static destructors under them.
    std::fflush(nullptr);
    _exit(0);
}
