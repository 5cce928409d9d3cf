// The console's listing on the device server's bus, as a real program in
// real time: each device on the USB port its scenario line names, and a
// device sent into its bootloader by another program listed there on the
// same port.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/SimServerProcess.h"

namespace {

using testsupport::ChildProcess;
using testsupport::SimServerProcess;

constexpr int kCommandMs = 30000;

// Two devices of one product on ports of their own, and one on the port
// the server gives it.
const char kScenario[] =
    "family pid=4 serial=\"10000004\" product=\"Warden\" firmware=QF1A.01.040.0000 seed=4 port=1-3\n"
    "family pid=4 serial=\"10000005\" product=\"Warden\" firmware=QF1A.01.040.0000 seed=5 port=2-1.4\n"
    "family pid=9 serial=\"10000009\" product=\"Bastion Pro\" firmware=QF4E.01.070.0000 seed=9\n";

// The value of `"field": "..."` in a line of `list --json` (one device a line).
std::string Field(const std::string& line, const std::string& field) {
    const std::string key = "\"" + field + "\": \"";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "<no " + field + ">";
    const size_t start = at + key.size();
    return line.substr(start, line.find('"', start) - start);
}

// USB serial -> port, for every device `list --json` shows.
std::map<std::string, std::string> ListedPorts(const SimServerProcess& server, const std::string& name) {
    ChildProcess list(MRQ_CLI, {"list", "--json"}, server.ClientEnvironment(), server.Folder(), name);
    EXPECT_TRUE(list.Wait(kCommandMs));
    EXPECT_EQ(list.ExitCode(), 0) << list.Errors();
    std::map<std::string, std::string> ports;
    for (const std::string& line : list.OutputLines())
        if (line.find("\"usb_serial\"") != std::string::npos) ports[Field(line, "usb_serial")] = Field(line, "port");
    return ports;
}

TEST(PortsOverServer, EachDeviceIsListedOnItsPortAndItsBootloaderComesBackThere) {
    SimServerProcess server(kScenario);
    ASSERT_TRUE(server.Ready()) << server.Problem();

    auto ports = ListedPorts(server, "list-running");
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports["10000004"], "1-3");
    EXPECT_EQ(ports["10000005"], "2-1.4");
    const std::string ownPort = ports["10000009"];
    EXPECT_FALSE(ownPort.empty());
    EXPECT_NE(ownPort, "1-3");
    EXPECT_NE(ownPort, "2-1.4");

    // Another program sends 10000005 into its bootloader (0xFC).
    ChildProcess restarter(MRQ_SIM_CLIENT_PROBE, {"send-until-lost", "10000005", "fc"}, server.ClientEnvironment(),
                           server.Folder(), "restarter");
    ASSERT_TRUE(restarter.Wait(kCommandMs));
    ASSERT_EQ(restarter.ExitCode(), 0) << restarter.Output() << restarter.Errors();

    int listing = 0;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            ports = ListedPorts(server, "list-" + std::to_string(++listing));
            return ports.count("1.0.0.0.0.0.A") != 0;
        },
        kCommandMs))
        << "the bootloader never came";
    EXPECT_EQ(ports["1.0.0.0.0.0.A"], "2-1.4");
    EXPECT_EQ(ports.count("10000005"), 0u);
    EXPECT_EQ(ports["10000004"], "1-3");
    EXPECT_EQ(ports["10000009"], ownPort);
}

}  // namespace
