// The demo's devices (scripts/demo.scenario) as the README describes them,
// through the main window on real time: the locked Warden is updated with
// its password, and the Bastion Pro found in its bootloader is programmed
// with the image the user picks.
#include <memory>
#include <string>

#include "tests/support/UpdateFixture.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/Scenario.h"
#include "tests/support/SimUpdateChecks.h"

namespace {

constexpr int kDemoDevices = 8;

using sim_checks::RunningDevice;

class DemoScenario : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        ASSERT_EQ(sim::LoadScenarioFile(MRQ_DEMO_SCENARIO), kDemoDevices);
        OpenMainWindow();
        ASSERT_TRUE(WaitForRows(kDemoDevices));
    }
};

TEST_F(DemoScenario, LockedWardenIsUpdatedWithItsPassword) {
    const long row = RowWithSerial("10000044");
    ASSERT_GE(row, 0);
    UpdateDriver driver;
    // Asked once: the new firmware starts with its factory settings, unlocked.
    wxTEST_DIALOG(SelectAndUpdate(row), ExpectPassword::Enter("warden-demo"),
                  ExpectMessage("Update Ok!", "Succeeded!"));

    ASSERT_EQ(frame->results, (std::vector<int>{wxID_OK}));
    const auto device = RunningDevice(L"10000044");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->FirmwareName(), "QF1P.01.047.0001");
}

TEST_F(DemoScenario, BastionProInItsBootloaderIsProgrammed) {
    const long row = RowWithSerial("12345678");
    ASSERT_GE(row, 0) << "the Bastion Pro is listed under its bootloader serial";
    UpdateDriver driver;
    driver.readyToBegin = [](UpdateDialog& dialog) { return dialog.IsBootloaderMode(); };
    wxTEST_DIALOG(SelectAndUpdate(row), ExpectImageChoice("QF4E.01.075.0000"),
                  ExpectMessage("Update Ok!", "Succeeded!"));

    ASSERT_EQ(frame->results, (std::vector<int>{wxID_OK}));
    std::shared_ptr<sim::AppFirmwareDevice> device;
    EXPECT_TRUE(RunEventsUntil([&] { return (device = RunningDevice(L"10000009")) != nullptr; }, kProbeWaitMs))
        << "the Bastion Pro did not start its new firmware";
    if (device) {
        EXPECT_EQ(device->FirmwareName(), "QF4E.01.075.0000");
    }
}

}  // namespace
