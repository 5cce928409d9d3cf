// A device that does not come back after flashing: the dialog waits out its
// reboot countdown (5000 ticks of at least 10 ms of device time, on the
// virtual clock) and ends with code 50.
#include "sim/FamilyDevice.h"
#include "tests/support/VirtualUpdate.h"
#include "update/UpdateRunner.h"

namespace {

using virtual_update::DialogRun;
using virtual_update::DialogScript;
using virtual_update::UserView;

class UpdateRebootTimeout : public virtual_update::VirtualUpdateFixture {};

TEST_F(UpdateRebootTimeout, DeviceThatNeverReturnsEndsWithCode50) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", 5, "QF1A.01.040.0000");
    // The bootloader leaves the bus after the image, and nothing comes back.
    family->Bootloader()->SetOnFinished([](const std::string&) {});
    family->PlugRunning();

    const std::vector<DeviceRecord> listed = ListDevices();
    ASSERT_EQ(listed.size(), 1u);
    UserView view;
    uint64_t burnEndedMs = 0, waitedMs = 0;
    DialogScript script;
    script.onPoll = [&](UpdateRunner& r) {
        if (burnEndedMs == 0 && r.Workflow().State() == UpdateStateValue::WaitReboot) burnEndedMs = platform::NowMs();
    };
    view.onBox = [&](const std::string&) { waitedMs = platform::NowMs() - burnEndedMs; };
    const DialogRun run = RunDialog(listed[0], view, script);

    ASSERT_TRUE(run.closed);
    EXPECT_EQ(run.result, wxID_ABORT);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.LastBoxFirstLine(), "Code (50)");
    EXPECT_TRUE(family->Bootloader()->GetTransfer().finished);
    ASSERT_NE(burnEndedMs, 0u);
    EXPECT_GE(waitedMs, 50000u - 20) << "the countdown lasts at least 5000 ticks of 10 ms";

    // Nothing is listed until the device is plugged in again.
    EXPECT_TRUE(ListDevices().empty());
    family->PlugRunning();
    EXPECT_EQ(ListDevices().size(), 1u);
}

}  // namespace
