// A device that does not come back after flashing: the dialog waits out its
// reboot countdown (5000 ticks of at least 10 ms, so this test takes about a
// minute) and ends with code 50.
#include <wx/stopwatch.h>

#include "tests/support/UpdateFixture.h"

namespace {

class UpdateRebootTimeout : public UpdateFixture {};

TEST_F(UpdateRebootTimeout, DeviceThatNeverReturnsEndsWithCode50) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", 5, "QF1A.01.040.0000");
    // The bootloader leaves the bus after the image, and nothing comes back.
    family->Bootloader()->SetOnFinished([](const std::string&) {});
    family->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    UpdateDriver driver;
    wxStopWatch sinceBurnEnded;
    bool burnEnded = false;
    driver.onPoll = [&](SettingsDialog& d) {
        if (!burnEnded && d.Workflow().UpdateState == WaitReboot) {
            burnEnded = true;
            sinceBurnEnded.Start();
        }
    };
    long waitedMs = -1;
    wxTEST_DIALOG(SelectAndUpdate(0), ExpectMessage("Code (50)", "Error!", [&] { waitedMs = sinceBurnEnded.Time(); }));

    EXPECT_EQ(frame->results, (std::vector<int>{wxID_ABORT}));
    EXPECT_TRUE(family->Bootloader()->GetTransfer().finished);
    ASSERT_TRUE(burnEnded);
    EXPECT_GE(waitedMs, 50000 - 100) << "the countdown lasts at least 5000 ticks of 10 ms";

    // The main window is back with an empty list; the device shows up,
    // selectable, once it is plugged in again.
    ASSERT_TRUE(frameRef);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_TRUE(RunEventsUntil([&] { return List()->GetItemCount() == 0 && !SelectButton()->IsEnabled(); }));
    family->PlugRunning();
    EXPECT_TRUE(WaitForRows(1));
}

}  // namespace
