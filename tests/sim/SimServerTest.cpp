// The device server with real programs in real time: what hidraw promises
// programs that share a device, kept across processes.
#include <gtest/gtest.h>
#include <hidapi.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "sim/Scenario.h"
#include "sim/ServerProtocol.h"
#include "sim/ServerSocket.h"
#include "sim/SimBus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimServerProcess.h"

using testsupport::ChildProcess;
using testsupport::SimServerLogLine;
using testsupport::SimServerProcess;
using testsupport::WaitUntil;

namespace {

// A bound for waits on other processes, never reached when all is well.
constexpr int kBoundMs = 20000;

// A device that restarts into its bootloader (listed as 12345678 there) and
// one this user may not open.
const char kScenario[] =
    "family pid=9 serial=\"10000009\" product=\"Bastion Pro\" firmware=QF4E.01.070.0000 seed=9\n"
    "plain pid=4 serial=\"10000077\" product=\"Warden\" access=denied\n";

// Payloads of the frames the probe has printed so far, in order of arrival: "frame ff" gives "ff".
// Other lines, such as "opened", are left out.
std::vector<std::string> Frames(const ChildProcess& program) {
    std::vector<std::string> frames;
    for (const std::string& line : program.OutputLines())
        if (line.rfind("frame ", 0) == 0) frames.push_back(line.substr(6));
    return frames;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// An empty hex matches an entry whatever its bytes, for events where just the client and the kind
// matter.
bool Logged(const std::vector<SimServerLogLine>& log, pid_t client, const std::string& event,
            const std::string& hex = "") {
    return std::any_of(log.begin(), log.end(), [&](const SimServerLogLine& l) {
        return l.client == client && l.event == event && (hex.empty() || l.hex == hex);
    });
}

class SimServerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a server.
    void SetUp() override { ASSERT_TRUE(server_.Ready()) << server_.Problem(); }

    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments) {
        return std::make_unique<ChildProcess>(MRQ_SIM_CLIENT_PROBE, arguments, server_.ClientEnvironment(),
                                              server_.Folder());
    }
    // Runs the probe to its end; its output lines.
    std::vector<std::string> Run(const std::vector<std::string>& arguments, int expectedExit = 0) {
        // The checks below are EXPECT because gtest's ASSERT macros need a function returning
        // void, and this one returns the lines.
        auto program = Start(arguments);
        EXPECT_TRUE(program->Wait(kBoundMs)) << arguments[0] << " did not end";
        EXPECT_EQ(program->ExitCode(), expectedExit) << program->Errors();
        return program->OutputLines();
    }
    std::unique_ptr<ChildProcess> StartWatching() {
        auto watcher = Start({"watch", "10000009"});
        // Once "opened" is printed the handle exists, so a report sent after this function returns
        // must reach the watcher. Without the wait a send could overtake the open.
        EXPECT_TRUE(watcher->WaitForOutput("opened\n", kBoundMs)) << watcher->Errors();
        return watcher;
    }

    // gtest builds a new fixture for each test, so each starts its own server with both devices in
    // their first state, at /dev/hidraw0 and /dev/hidraw1.
    SimServerProcess server_{kScenario};
};

TEST_F(SimServerTest, EveryHandleOfEveryProgramReadsEveryReportSentAfterItsOpen) {
    auto first = StartWatching();
    Run({"send", "10000009", "0d"});  // firmware name: acknowledged, answered with record 0
    auto second = StartWatching();
    Run({"send", "10000009", "0e"});  // identification: acknowledged, answered with record 61

    // Each send produces two frames, the acknowledgement and the answer. The first watcher sees
    // both sends and so four frames; the second opened between them and sees two.
    ASSERT_TRUE(WaitUntil([&] { return Frames(*first).size() >= 4 && Frames(*second).size() >= 2; }, kBoundMs))
        << "first: " << first->Output() << "second: " << second->Output();
    const auto seenByFirst = Frames(*first);
    const auto seenBySecond = Frames(*second);
    // The wait above accepts more than four, so the exact count is checked separately.
    ASSERT_EQ(seenByFirst.size(), 4u);
    EXPECT_EQ(seenByFirst[0], "ff");
    // The first two hex digits are the record number: 00 here, and 3d, which is 61, for the second
    // answer.
    EXPECT_EQ(seenByFirst[1].substr(0, 2), "00");
    // The later watcher must have the same frames in the same order as the tail of the earlier
    // one's.
    EXPECT_EQ(seenBySecond, std::vector<std::string>(seenByFirst.begin() + 2, seenByFirst.end()));
    EXPECT_EQ(seenBySecond.at(1).substr(0, 2), "3d");
}

TEST_F(SimServerTest, KilledProgramHasItsHandleClosedByTheServer) {
    auto holder = StartWatching();
    const pid_t pid = holder->Pid();
    EXPECT_EQ(server_.OpenHandleCount(), 1);
    // SIGKILL cannot be caught, so the program gets no chance to call hid_close and the server has
    // to notice the loss itself.
    ASSERT_TRUE(holder->Signal(SIGKILL));
    ASSERT_TRUE(holder->Wait(kBoundMs));

    // The end of the process and the server's reaction are separate events, so both the log and
    // the count are waited for, not read once.
    EXPECT_TRUE(server_.WaitForLog([pid](const auto& log) { return Logged(log, pid, "closed"); }, kBoundMs));
    EXPECT_TRUE(WaitUntil([&] { return server_.OpenHandleCount() == 0; }, kBoundMs));
    EXPECT_TRUE(Logged(server_.Log(), pid, "opened"));
}

TEST_F(SimServerTest, DeviceSentIntoItsBootloaderByOneProgramStaysThereForTheNext) {
    // The probe ends with 0 if the device was lost within its 10 s and with 4 if it was not, so
    // the exit code alone tells whether the restart happened.
    auto restarter = Start({"send-until-lost", "10000009", "fc"});
    ASSERT_TRUE(restarter->Wait(kBoundMs));
    EXPECT_EQ(restarter->ExitCode(), 0) << restarter->Output();
    // Its handle failed as the device left the bus, with hidraw's words.
    EXPECT_TRUE(Contains(restarter->OutputLines(), "lost hid_read_timeout: device disconnected"));
    const auto log = server_.Log();
    // The one-byte payload fc is framed as five bytes, be 01 before it and its sum 00fc after it.
    // The logged hex has neither the leading report id nor the padding of the report.
    EXPECT_TRUE(Logged(log, restarter->Pid(), "write", "be01fc00fc"));
    EXPECT_TRUE(Logged(log, restarter->Pid(), "lost"));

    // The device is off the bus for a while between the two modes, so the list is polled. It
    // returns at a new node, hidraw2, as the scenario's devices were given 0 and 1.
    ASSERT_TRUE(WaitUntil([&] { return Contains(Run({"list"}), "9 12345678 /dev/hidraw2"); }, kBoundMs));
    // Each Run is a new process, so what it lists comes from the server and not from anything the
    // restarting program left behind.
    const auto listedLater = Run({"list"});
    EXPECT_TRUE(Contains(listedLater, "9 12345678 /dev/hidraw2"));
    EXPECT_FALSE(std::any_of(listedLater.begin(), listedLater.end(),
                             [](const std::string& l) { return l.find("10000009") != std::string::npos; }));
}

TEST_F(SimServerTest, DeniedDeviceFailsItsOpenAsInProcess) {
    // The in-process bus's answer for the same scenario line.
    sim::Bus::Instance().Reset();
    // The same line as the second one of the server's scenario; the two answers are compared
    // below.
    ASSERT_EQ(sim::LoadScenarioText("plain pid=4 serial=\"10000077\" product=\"Warden\" access=denied\n"), 1);
    const std::string inProcessPath = sim::Bus::Instance().PluggedDevices().at(0)->Path();
    errno = 0;
    ASSERT_EQ(hid_open_path(inProcessPath.c_str()), nullptr);
    // Saved at once, since later calls may overwrite errno.
    const int inProcessErrno = errno;
    std::string inProcessText;
    for (const wchar_t* c = hid_error(nullptr); *c; ++c) inProcessText += static_cast<char>(*c);
    sim::Bus::Instance().Reset();
    // The two buses number their nodes separately and this one holds a single device, so its path
    // is exchanged for the server's before the texts are compared.
    inProcessText.replace(inProcessText.find(inProcessPath), inProcessPath.size(), "/dev/hidraw1");

    ASSERT_TRUE(Contains(Run({"list"}), "4 10000077 /dev/hidraw1"));
    // The probe prints errno and text on one line, such as "failed 13 Failed to open a device with
    // path '/dev/hidraw1': Permission denied", and ends with 1.
    EXPECT_EQ(Run({"open-path", "/dev/hidraw1"}, 1),
              std::vector<std::string>{"failed " + std::to_string(inProcessErrno) + " " + inProcessText});
    EXPECT_EQ(inProcessErrno, EACCES);
}

// Requests no program of the bus library sends: each ends its connection
// (or is answered), and the server goes on serving.
TEST_F(SimServerTest, MalformedRequestsEndTheirConnectionAndNothingElse) {
    using sim::server::MessageType;
    auto type = [](MessageType t) { return static_cast<uint8_t>(t); };
    // Each request is wrong in one way. Enumerate takes four bytes after its type, so one byte is
    // too few and five are too many. The path and the serial announce 0xFFFFFFFF characters with
    // one or none following, so a length has to be checked against the message before it is used.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> requests = {
        {"unknown type", {0xEE}},
        {"enumeration cut short", {type(MessageType::Enumerate), 0x09}},
        {"enumeration with bytes left over", {type(MessageType::Enumerate), 0, 0, 0, 0, 7}},
        {"path longer than its message", {type(MessageType::OpenPath), 0xFF, 0xFF, 0xFF, 0xFF, '/'}},
        {"serial of four billion characters", {type(MessageType::OpenMatch), 0, 0, 9, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"write without an open handle", {type(MessageType::Write), 1, 0, 0, 0, 0}},
        {"a reply sent to the server", {type(MessageType::Opened), 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"longer than any message", std::vector<uint8_t>(sim::server::kMaxMessage + 100, type(MessageType::Status))},
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        // A new connection for each request, as the one before it has been ended by the server.
        const int fd = sim::server::ConnectToServer(server_.SocketPath().string());
        ASSERT_GE(fd, 0);
        // A bound of 20 s on the receive: a server that neither answers nor closes fails the case
        // and does not hang it.
        timeval bound{kBoundMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        ASSERT_TRUE(sim::server::SendMessage(fd, request));
        std::vector<uint8_t> reply;
        EXPECT_EQ(sim::server::ReceiveMessage(fd, reply), sim::server::ReceiveResult::Closed);
        close(fd);
    }

    // A program that opens a device and vanishes before its write's result.
    const int fd = sim::server::ConnectToServer(server_.SocketPath().string());
    ASSERT_GE(fd, 0);
    sim::server::MessageWriter open(MessageType::OpenPath);
    open.Text("/dev/hidraw0");
    ASSERT_TRUE(sim::server::SendMessage(fd, open.Message()));
    std::vector<uint8_t> reply;
    int input = -1;
    // The reply to an open brings a file descriptor along with its bytes. It belongs to the
    // receiver, which closes it below.
    ASSERT_EQ(sim::server::ReceiveMessage(fd, reply, &input), sim::server::ReceiveResult::Message);
    ASSERT_EQ(reply.at(0), type(MessageType::Opened));
    const uint8_t report[65] = {0, 0xBE, 1, 0x0D, 0, 0x0D};
    sim::server::MessageWriter write(MessageType::Write);
    write.Bytes(report, sizeof(report));
    ASSERT_TRUE(sim::server::SendMessage(fd, write.Message()));
    // Closed without reading the result of the write, so the server may find nobody there when it
    // replies.
    close(fd);
    close(input);

    // The handle of the vanished program must be released although no close was ever requested.
    EXPECT_TRUE(WaitUntil([&] { return server_.OpenHandleCount() == 0; }, kBoundMs));
    // A new program is still served after all of the above, and the device is still at its first
    // node under its first serial.
    EXPECT_TRUE(Contains(Run({"list"}), "9 10000009 /dev/hidraw0"));
    EXPECT_TRUE(server_.Stop());
}

}  // namespace
