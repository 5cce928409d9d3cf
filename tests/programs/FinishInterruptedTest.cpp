// Updates cut off midway, as real programs against the device server: a
// console killed (SIGKILL) in each phase of an update, then `update --all`
// run again, leaves the device on the new firmware with every setting it
// had; a console whose terminal hangs up during the burn goes on to the end.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/SimServerProcess.h"
#include "update/SettingsCopy.h"
#include "update/UpdateHistory.h"

namespace {

using testsupport::ChildProcess;
using testsupport::SimServerLogLine;
using testsupport::SimServerProcess;

const char kWarden[] = "family pid=4 serial=\"10000004\" product=\"Warden\" firmware=QF1A.01.040.0000 seed=4\n";
const char kBootloaderSerial[] = "1.0.0.0.0.0.A";
constexpr int kUpdateMs = 120000;
constexpr int kCommandMs = 30000;

using testsupport::CountLogEvents;

// What the device holds now, read by a console of its own.
SettingsCopy SettingsOnTheDevice(const SimServerProcess& server, const std::string& name) {
    const std::string file = (server.Folder() / (name + ".txt")).string();
    ChildProcess save(MRQ_CLI, {"settings", "save", "10000004", file}, server.ClientEnvironment(), server.Folder(),
                      name);
    SettingsCopy copy;
    if (!save.Wait(kCommandMs) || save.ExitCode() != 0) {
        ADD_FAILURE() << "settings save failed: " << save.Errors();
        return copy;
    }
    std::string error;
    EXPECT_TRUE(ParseSettingsCopy(testsupport::ReadWholeFile(file), copy, error)) << error;
    return copy;
}

bool SameSettings(const SettingsCopy& a, const SettingsCopy& b) {
    if (a.entries.size() != b.entries.size()) return false;
    for (size_t i = 0; i < a.entries.size(); ++i)
        if (a.entries[i].id != b.entries[i].id || a.entries[i].index != b.entries[i].index ||
            a.entries[i].bytes != b.entries[i].bytes)
            return false;
    return !a.entries.empty();
}

struct Phase {
    const char* name;
    // True once the update under way (its process id given) is in the phase.
    std::function<bool(const std::vector<SimServerLogLine>&, pid_t)> reached;
};

const Phase kPhases[] = {
    {"reading", [](const auto& log, pid_t p) { return CountLogEvents(log, p, "write", "10000004") > 40; }},
    {"burning", [](const auto& log, pid_t p) { return CountLogEvents(log, p, "write", kBootloaderSerial) > 100; }},
    // The bootloader has gone: the device restarts into its new firmware.
    {"rebooting", [](const auto& log, pid_t p) { return CountLogEvents(log, p, "lost", kBootloaderSerial) > 0; }},
    // Opened again after the burn, and writing the settings back.
    {"writing back",
     [](const auto& log, pid_t p) {
         bool burnt = false;
         size_t writesAfter = 0;
         for (const auto& line : log) {
             if (line.client != p) continue;
             if (line.serial == kBootloaderSerial) burnt = true;
             if (burnt && line.serial == "10000004" && line.event == "write") ++writesAfter;
         }
         return writesAfter > 30;
     }},
};

TEST(FinishInterrupted, AConsoleKilledInAnyPhaseIsFinishedByTheNextUpdateAll) {
    for (const Phase& phase : kPhases) {
        SCOPED_TRACE(phase.name);
        SimServerProcess server(kWarden);
        ASSERT_TRUE(server.Ready()) << server.Problem();
        const auto env = server.ClientEnvironment();
        const SettingsCopy before = SettingsOnTheDevice(server, "before");

        ChildProcess update(MRQ_CLI, {"update", "10000004", "--yes"}, env, server.Folder(), "update");
        ASSERT_TRUE(server.WaitForLog([&](const auto& log) { return phase.reached(log, update.Pid()); }, kUpdateMs))
            << update.Errors();
        ASSERT_TRUE(update.Signal(SIGKILL));
        ASSERT_TRUE(update.Wait(kCommandMs));

        // Run again once the device is on the bus (killed during a restart,
        // it is off it for a moment).
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                ChildProcess list(MRQ_CLI, {"list", "--json"}, env, server.Folder(), "");
                return list.Wait(kCommandMs) && list.Output().find("\"serial\"") != std::string::npos;
            },
            kCommandMs));
        ChildProcess again(MRQ_CLI, {"update", "--all", "--yes"}, env, server.Folder(), "again");
        ASSERT_TRUE(again.Wait(kUpdateMs));
        EXPECT_EQ(again.ExitCode(), 0) << again.Output() << again.Errors();

        ChildProcess list(MRQ_CLI, {"list", "--json"}, env, server.Folder(), "list");
        ASSERT_TRUE(list.Wait(kCommandMs));
        EXPECT_NE(list.Output().find("\"firmware_name\": \"QF1A.01.047.0000\""), std::string::npos) << list.Output();
        EXPECT_NE(list.Output().find("\"state\": \"up to date\""), std::string::npos) << list.Output();
        EXPECT_TRUE(SameSettings(before, SettingsOnTheDevice(server, "after")));
    }
}

TEST(FinishInterrupted, AHangUpDuringTheBurnLetsTheUpdateEndAndTheHistorySaysHow) {
    SimServerProcess server(kWarden);
    ASSERT_TRUE(server.Ready()) << server.Problem();
    ChildProcess update(MRQ_CLI, {"update", "10000004", "--yes"}, server.ClientEnvironment(), server.Folder(),
                        "update");
    ASSERT_TRUE(server.WaitForLog(
        [&](const auto& log) { return CountLogEvents(log, update.Pid(), "write", kBootloaderSerial) > 50; }, kUpdateMs));
    ASSERT_TRUE(update.Signal(SIGHUP));
    ASSERT_TRUE(update.Wait(kUpdateMs));
    EXPECT_EQ(update.ExitCode(), 0) << update.Errors();

    std::vector<HistoryRecord> records;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(UpdateHistory((server.Folder() / "state" / "mrq03-configure").string()).Read(records, warnings, error))
        << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, "success");
    EXPECT_EQ(records[0].firmwareAfter, "QF1A.01.047.0000");
}

// A hang-up before the device is flashed stops the run as Ctrl-C does.
TEST(FinishInterrupted, AHangUpWhileReadingStopsWithNothingFlashed) {
    SimServerProcess server(kWarden);
    ASSERT_TRUE(server.Ready()) << server.Problem();
    ChildProcess update(MRQ_CLI, {"update", "10000004", "--yes"}, server.ClientEnvironment(), server.Folder(),
                        "update");
    ASSERT_TRUE(server.WaitForLog([&](const auto& log) { return CountLogEvents(log, update.Pid(), "write", "10000004") > 20; },
                                  kUpdateMs));
    ASSERT_TRUE(update.Signal(SIGHUP));
    ASSERT_TRUE(update.Wait(kUpdateMs));
    EXPECT_EQ(update.ExitCode(), 130) << update.Errors();
    EXPECT_EQ(CountLogEvents(server.Log(), update.Pid(), "write", kBootloaderSerial), 0u);
}

}  // namespace
