// The simulated application firmware on its own: seeded settings, factory
// reset, the scenario kind.
#include <gtest/gtest.h>

#include <memory>

#include "sim/AppFirmwareDevice.h"
#include "sim/Scenario.h"
#include "sim/SimBus.h"

namespace {

// The last constructor argument is the seed. The first two devices share 11 and differ in serial,
// so equal settings show that the serial plays no part; seed 12 must give others.
TEST(SimFirmwareTest, SettingsFollowTheSeedAndComeBackOnFactoryReset) {
    sim::AppFirmwareDevice a(4, L"1", L"", sim::Mrq01SettingsLayout(), 11);
    sim::AppFirmwareDevice b(4, L"2", L"", sim::Mrq01SettingsLayout(), 11);
    sim::AppFirmwareDevice c(4, L"3", L"", sim::Mrq01SettingsLayout(), 12);
    EXPECT_EQ(a.GetSettings(), b.GetSettings());
    EXPECT_NE(a.GetSettings(), c.GetSettings());
    const auto factory = a.GetSettings();
    // Settings are looked up by id, then by entry index, and each entry is a run of bytes: id 24
    // has ten entries, and entry 3 of id 144 has 85 bytes.
    EXPECT_EQ(factory.at(24).size(), 10u);
    EXPECT_EQ(factory.at(144).at(3).size(), 85u);
    EXPECT_EQ(factory.at(28).at(0).size(), 16u);

    // Index 9 is the last of the ten entries.
    a.SetEntry(24, 9, std::vector<uint8_t>(40, 0xAB));
    EXPECT_NE(a.GetSettings(), factory);
    a.ResetToFactorySettings();
    EXPECT_EQ(a.GetSettings(), factory);
}

TEST(SimFirmwareTest, ScenarioKindAppMakesALockedDeviceWithItsFirmware) {
    sim::Bus::Instance().Reset();
    // One is expected from two lines, as product id 99 yields no device.
    ASSERT_EQ(sim::LoadScenarioText("app pid=4 serial=\"00000042\" firmware=QF1A.01.040.0000 seed=5 password=abc\n"
                                    "app pid=99 serial=\"00000043\"\n"),
              1);
    const auto plugged = sim::Bus::Instance().PluggedDevices();
    ASSERT_EQ(plugged.size(), 1u);
    auto device = std::dynamic_pointer_cast<sim::AppFirmwareDevice>(plugged[0]);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Serial(), L"00000042");
    EXPECT_EQ(device->FirmwareName(), "QF1A.01.040.0000");
    EXPECT_TRUE(device->IsLocked());
    // A device built directly with seed 5 serves as the reference.
    EXPECT_EQ(device->GetSettings(), sim::AppFirmwareDevice(4, L"x", L"", sim::Mrq01SettingsLayout(), 5).GetSettings());
    sim::Bus::Instance().Reset();
}

}  // namespace
