// The demo's devices (scripts/demo.scenario) on the virtual clock: one
// device of each class that runs its firmware, listed with the others as
// the main window lists them, goes through a whole update and then runs
// the firmware the tool carries for it.
#include <memory>
#include <string>

#include "discovery/DeviceDiscovery.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/Scenario.h"
#include "tests/support/SimUpdateChecks.h"
#include "sim/SimBus.h"
#include "tests/support/VirtualUpdate.h"

namespace {

using virtual_update::UserView;

constexpr int kDemoDevices = 8;

using sim_checks::RunningDevice;

struct DemoDevice {
    const char* serial;
    const char* newFirmware;
};

class DemoDeviceUpdate : public virtual_update::VirtualUpdateFixture, public ::testing::WithParamInterface<DemoDevice> {
protected:
    void SetUp() override {
        VirtualUpdateFixture::SetUp();
        ASSERT_EQ(sim::LoadScenarioFile(MRQ_DEMO_SCENARIO), kDemoDevices);
    }
};

// One device of each class that runs its firmware, the N variant among them.
TEST_P(DemoDeviceUpdate, GoesThroughAWholeUpdate) {
    const DemoDevice& d = GetParam();
    const std::wstring serial(d.serial, d.serial + std::char_traits<char>::length(d.serial));
    ASSERT_EQ(ListDevices().size(), static_cast<size_t>(kDemoDevices));
    const DeviceRecord record = Listed(serial);
    ASSERT_FALSE(record.blocked) << d.serial << " cannot be selected";
    EXPECT_EQ(DeviceRowTexts(record)[4], std::wstring(d.newFirmware + 5, d.newFirmware + 11)) << "the carried firmware";

    UserView view;
    virtual_update::ExpectPlainSuccess(RunDialog(record, view), view);

    const auto device = RunningDevice(serial);
    ASSERT_NE(device, nullptr) << d.serial << " did not come back";
    EXPECT_EQ(device->FirmwareName(), d.newFirmware);
}

INSTANTIATE_TEST_SUITE_P(
    EveryClass, DemoDeviceUpdate,
    ::testing::Values(DemoDevice{"10000004", "QF1A.01.047.0000"}, DemoDevice{"10000007", "QF3N.01.018.0001"},
                      DemoDevice{"10000008", "QF4W.01.075.0000"}, DemoDevice{"10000010", "QF4B.01.075.0000"},
                      DemoDevice{"10000011", "QF5P.01.051.0000"}, DemoDevice{"10000012", "QF5P.01.051.0000"}),
    [](const ::testing::TestParamInfo<DemoDevice>& info) { return std::string("serial") + info.param.serial; });

}  // namespace
