// The demo's devices (scripts/demo.scenario) as the README describes them:
// each one, listed with the others in the main window, goes through a whole
// update and then runs the firmware the tool carries for it.
#include <memory>
#include <string>

#include "tests/support/UpdateFixture.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/Scenario.h"

namespace {

constexpr int kDemoDevices = 8;

// The device running its application firmware under this serial, if any.
std::shared_ptr<sim::AppFirmwareDevice> RunningDevice(const std::wstring& serial) {
    for (const auto& device : sim::Bus::Instance().PluggedDevices()) {
        auto app = std::dynamic_pointer_cast<sim::AppFirmwareDevice>(device);
        if (app && app->Serial() == serial) return app;
    }
    return nullptr;
}

class DemoScenario : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        ASSERT_EQ(sim::LoadScenarioFile(MRQ_DEMO_SCENARIO), kDemoDevices);
        OpenMainWindow();
        ASSERT_TRUE(WaitForRows(kDemoDevices));
    }
};

struct DemoDevice {
    const char* serial;
    const char* newFirmware;
};

class DemoDeviceUpdate : public DemoScenario, public ::testing::WithParamInterface<DemoDevice> {};

// One device of each class that runs its firmware, the N variant among them.
TEST_P(DemoDeviceUpdate, GoesThroughAWholeUpdate) {
    const DemoDevice& d = GetParam();
    const long row = RowWithSerial(d.serial);
    ASSERT_GE(row, 0) << d.serial << " is not listed";
    EXPECT_EQ(Cell(row, 4), wxString(d.newFirmware).Mid(5, 6)) << "the carried firmware";

    UpdateDriver driver;
    wxTEST_DIALOG(SelectAndUpdate(row), ExpectMessage("Update Ok!", "Succeeded!"));

    ASSERT_EQ(frame->results, (std::vector<int>{wxID_OK}));
    const auto device = RunningDevice(wxString(d.serial).ToStdWstring());
    ASSERT_NE(device, nullptr) << d.serial << " did not come back";
    EXPECT_EQ(device->FirmwareName(), d.newFirmware);
}

INSTANTIATE_TEST_SUITE_P(
    EveryClass, DemoDeviceUpdate,
    ::testing::Values(DemoDevice{"10000004", "QF1A.01.047.0000"}, DemoDevice{"10000007", "QF3N.01.018.0001"},
                      DemoDevice{"10000008", "QF4W.01.075.0000"}, DemoDevice{"10000010", "QF4B.01.075.0000"},
                      DemoDevice{"10000011", "QF5P.01.051.0000"}, DemoDevice{"10000012", "QF5P.01.051.0000"}),
    [](const ::testing::TestParamInfo<DemoDevice>& info) { return std::string("serial") + info.param.serial; });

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
    driver.readyToBegin = [](SettingsDialog& dialog) { return dialog.IsBootloaderMode(); };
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
