// The window open on a bench while a console updates one of its devices,
// both real programs on one device server: the window meets the device
// busy, writes nothing to it from the console's first word to the device
// until the console has ended, and then lists the firmware it runs now.
// The window runs in this process (its bus library is the server's); the
// console is a child process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <wx/listctrl.h>

#include "app/MainFrame.h"
#include "common/FixedText.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/SimServerProcess.h"

namespace {

using testsupport::ChildProcess;
using testsupport::SimServerProcess;

const char kWarden[] = "family pid=4 serial=\"10000004\" product=\"Warden\" firmware=QF1A.01.040.0000 seed=4\n";

TEST(WindowBesideConsole, TheWindowLeavesTheDeviceAloneWhileTheConsoleUpdatesItThenListsItsNewFirmware) {
    SimServerProcess server(kWarden);
    ASSERT_TRUE(server.Ready()) << server.Problem();
    // This process's bus library reads it at its first call.
    setenv("MRQ_SIM_SERVER", server.SocketPath().c_str(), 1);

    auto* frame = new mrq03_configureFrame(nullptr);
    frame->Show();
    const auto listedFirmware = [frame] {
        return frame->DeviceCount() == 1 ? FieldText(frame->Device(0).deviceVersion) : std::wstring();
    };
    ASSERT_TRUE(RunEventsUntil([&] { return listedFirmware() == L"01.040"; }, 30000));

    ChildProcess console(MRQ_CLI, {"update", "10000004", "--yes"}, server.ClientEnvironment(), server.Folder(),
                         "console");
    bool shownBusy = false;
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            if (frame->DeviceCount() == 1 && frame->Device(0).busy) {
                shownBusy = true;
                EXPECT_TRUE(frame->Device(0).blocked);
                EXPECT_EQ(frame->Device(0).busyHolderPid, console.Pid());
            }
            return console.Wait(0);
        },
        120000));
    EXPECT_EQ(console.ExitCode(), 0) << console.Errors();
    EXPECT_TRUE(shownBusy);

    // Once the device is free the window asks it again, and lists what it runs.
    EXPECT_TRUE(RunEventsUntil([&] { return listedFirmware() == L"01.047" && !frame->Device(0).busy; }, 30000));
    EXPECT_FALSE(frame->Device(0).blocked);

    uint64_t consoleFirst = 0, consoleLast = 0;
    for (const auto& line : server.Log()) {
        if (line.client != console.Pid()) continue;
        if (consoleFirst == 0 && line.event == "write") consoleFirst = line.ms;
        consoleLast = line.ms;
    }
    ASSERT_NE(consoleFirst, 0u);
    size_t windowWritesAfter = 0;
    for (const auto& line : server.Log()) {
        if (line.client != getpid() || line.event != "write") continue;
        EXPECT_FALSE(line.ms >= consoleFirst && line.ms <= consoleLast)
            << "the window wrote " << line.hex << " at " << line.ms << " ms, during the console's update";
        if (line.ms > consoleLast) ++windowWritesAfter;
    }
    EXPECT_GT(windowWritesAfter, 0u) << "the window did not ask the device again";
    frame->Destroy();
}

}  // namespace
