// Two consoles against one device of the device server, as real programs in
// real time: one updates it, the other meets it busy and writes nothing to
// it; a console killed in the middle of an update frees the device at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/SimServerProcess.h"

namespace {

using testsupport::ChildProcess;
using testsupport::SimServerLogLine;
using testsupport::SimServerProcess;

const char kWarden[] = "family pid=4 serial=\"10000004\" product=\"Warden\" firmware=QF1A.01.040.0000 seed=4\n";
constexpr int kUpdateMs = 120000;  // a whole update in real time, with room to spare
constexpr int kCommandMs = 30000;

size_t Writes(const std::vector<SimServerLogLine>& lines, pid_t program) {
    return testsupport::CountLogEvents(lines, program, "write");
}

TEST(SeveralConsoles, OneUpdatesTheDeviceTheOtherFindsItBusyAndWritesNothingToIt) {
    SimServerProcess server(kWarden);
    ASSERT_TRUE(server.Ready()) << server.Problem();
    const auto env = server.ClientEnvironment();
    ChildProcess first(MRQ_CLI, {"update", "10000004", "--yes"}, env, server.Folder(), "first");
    // It is talking to the device (its probe, then its update).
    ASSERT_TRUE(server.WaitForLog([&](const auto& lines) { return Writes(lines, first.Pid()) > 1; }, kCommandMs));

    ChildProcess second(MRQ_CLI, {"update", "10000004", "--yes"}, env, server.Folder(), "second");
    ASSERT_TRUE(second.Wait(kCommandMs));
    EXPECT_EQ(second.ExitCode(), 23) << second.Errors();
    const std::string holder = "(process " + std::to_string(first.Pid()) + ")";
    EXPECT_NE(second.Errors().find("10000004 (HGW30RS) is busy: mrq03-cli " + holder), std::string::npos)
        << second.Errors();

    ChildProcess list(MRQ_CLI, {"list", "--json"}, env, server.Folder(), "list");
    ASSERT_TRUE(list.Wait(kCommandMs));
    ASSERT_FALSE(first.Ended()) << "the update ended before the listing: nothing was shown busy";
    EXPECT_NE(list.Output().find("\"state\": \"busy\""), std::string::npos) << list.Output();
    EXPECT_NE(list.Output().find("\"busy_pid\": " + std::to_string(first.Pid())), std::string::npos);
    EXPECT_NE(list.Output().find("\"busy_program\": \"mrq03-cli\""), std::string::npos);

    ASSERT_TRUE(first.Wait(kUpdateMs));
    EXPECT_EQ(first.ExitCode(), 0) << first.Errors();
    const auto lines = server.Log();
    EXPECT_EQ(Writes(lines, second.Pid()), 0u);
    EXPECT_EQ(Writes(lines, list.Pid()), 0u);
}

TEST(SeveralConsoles, AConsoleKilledDuringAnUpdateFreesTheDeviceAtOnce) {
    SimServerProcess server(kWarden);
    ASSERT_TRUE(server.Ready()) << server.Problem();
    const auto env = server.ClientEnvironment();
    ChildProcess update(MRQ_CLI, {"update", "10000004", "--yes"}, env, server.Folder(), "update");
    // Well into the reading of the settings: a record request a write.
    ASSERT_TRUE(server.WaitForLog([&](const auto& lines) { return Writes(lines, update.Pid()) > 40; }, kCommandMs));
    ASSERT_TRUE(update.Signal(SIGKILL));
    ASSERT_TRUE(update.Wait(kCommandMs));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server.OpenHandleCount() == 0; }, kCommandMs));

    // Nothing to clear: the next program lists the device and may update it.
    ChildProcess list(MRQ_CLI, {"list", "--json"}, env, server.Folder(), "list");
    ASSERT_TRUE(list.Wait(kCommandMs));
    EXPECT_EQ(list.ExitCode(), 0);
    EXPECT_NE(list.Output().find("\"state\": \"updatable\""), std::string::npos) << list.Output();
    EXPECT_GT(Writes(server.Log(), list.Pid()), 0u) << "the listing did not probe the device";
}

}  // namespace
