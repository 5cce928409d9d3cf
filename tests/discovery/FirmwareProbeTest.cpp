// The firmware probe inside the device list refresh: a device that answers
// is listed with its running and package versions and becomes selectable;
// the others stay blocked with their placeholders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "discovery/DeviceDiscovery.h"
#include "discovery/FirmwareProbe.h"
#include "sim/AppFirmwareDevice.h"
#include "tests/support/DeviceTestSupport.h"

using linktest::Clock;
using linktest::MillisecondsSince;

namespace {

// Plugs simulated devices into the shared bus, runs a device list refresh that probes each one,
// and checks the records it fills in. A case plugs its devices first, then refreshes, then reads
// the results from the fixture's record array and counters, either as row texts or as raw fields.
// The bus is a single instance shared by the cases, so it is reset on both sides of each one.
class FirmwareProbeTest : public ::testing::Test {
protected:
    void SetUp() override { sim::Bus::Instance().Reset(); }
    // An expectation that fails here still fails the case, so a leaked link handle shows up even
    // when every row came out right.
    void TearDown() override {
        sim::Bus::Instance().Reset();
        EXPECT_EQ(sim::Bus::Instance().OpenHandleCount(), 0) << "the probe's device object must close its link";
    }

    // The device is already on the bus when it is returned. A case that wants it to misbehave
    // changes it through this pointer before refreshing.
    std::shared_ptr<sim::AppFirmwareDevice> Plug(const std::wstring& serial, const std::string& firmware) {
        auto device =
            std::make_shared<sim::AppFirmwareDevice>(4, serial, L"Warden", sim::Mrq01SettingsLayout(), 1, firmware);
        sim::Bus::Instance().Plug(device);
        return device;
    }

    // The time covers the whole refresh, not just the probe, so cases can only set lower bounds on
    // it.
    void Refresh() {
        const auto start = Clock::now();
        FindAllDevices(devices, deviceCount, updatableCount,
                       [&](DeviceRecord& r) { ProbeFirmware(r, &updatableCount); });
        elapsedMs = MillisecondsSince(start);
    }

    // name, serial, model, device firmware, package firmware
    std::array<std::wstring, 5> Row(uint32_t i) const { return DeviceRowTexts(devices[i]); }

    DeviceRecord devices[kMaxDeviceRecords];
    uint32_t deviceCount = 0;
    uint32_t updatableCount = 0;
    // Set by Refresh() alone; a case that calls FindAllDevices itself leaves it at 0.
    long elapsedMs = 0;
};

TEST_F(FirmwareProbeTest, AnsweringDeviceShowsBothVersionsAndBecomesSelectable) {
    Plug(L"00000101", "QF1A.01.040.0000");
    Refresh();
    // An ASSERT, because the checks below read record 0, which is only filled if a device was
    // found.
    ASSERT_EQ(deviceCount, 1u);
    // The row shows the two middle parts of the name: QF1A.01.040.0000 gives 01.040.
    EXPECT_EQ(Row(0)[3], L"01.040");
    EXPECT_EQ(Row(0)[4], L"01.047");
    EXPECT_FALSE(devices[0].blocked);
    EXPECT_EQ(updatableCount, 1u);
    EXPECT_EQ(std::wstring(devices[0].deviceFirmwareName), L"QF1A.01.040.0000");
    EXPECT_EQ(std::wstring(devices[0].imageName), L"QF1A.01.047.0000");
    EXPECT_EQ(devices[0].imageIndex, 0);
    EXPECT_EQ(FirstSelectableRow(devices, deviceCount), 0);
}

TEST_F(FirmwareProbeTest, UnmatchedFirmwareShowsItsVersionButStaysBlocked) {
    Plug(L"00000102", "QF1A.01.040.0009");  // no image with this suffix
    Refresh();
    ASSERT_EQ(deviceCount, 1u);
    // The name was read, so the running version is known; only the package column, which needs a
    // matching image, keeps its placeholder.
    EXPECT_EQ(Row(0)[3], L"01.040");
    EXPECT_EQ(Row(0)[4], L"--.---");
    EXPECT_TRUE(devices[0].blocked);
    EXPECT_EQ(updatableCount, 0u);
    EXPECT_EQ(FirstSelectableRow(devices, deviceCount), -1);
}

TEST_F(FirmwareProbeTest, DeviceWhoseLinkNeverOpensKeepsThePlaceholders) {
    Plug(L"00000103", "QF1A.01.040.0000")->SetOpenRefused(true);
    Refresh();
    ASSERT_EQ(deviceCount, 1u);
    EXPECT_EQ(Row(0)[3], L"--.---");
    EXPECT_EQ(Row(0)[4], L"--.---");
    EXPECT_TRUE(devices[0].blocked);
    // 26 tests have 25 gaps between them, so at least 25 * 20 = 500 ms pass.
    EXPECT_GE(elapsedMs, 25 * 20) << "26 link-up tests, 20 ms apart";
}

TEST_F(FirmwareProbeTest, DeviceThatNeverSendsRecord0KeepsThePlaceholders) {
    auto device = Plug(L"00000104", "QF1A.01.040.0000");
    device->SetAnswer({0x0D}, {});  // acknowledged, never answered
    Refresh();
    ASSERT_EQ(deviceCount, 1u);
    EXPECT_EQ(Row(0)[3], L"--.---");
    EXPECT_TRUE(devices[0].blocked);
    EXPECT_EQ(updatableCount, 0u);
    // 40 waits of 50 ms less one wait of slack: 1950 ms.
    EXPECT_GE(elapsedMs, 40 * 50 - 50) << "the name wait runs out";
    EXPECT_EQ(device->ReceivedCount(), 1u) << "one acknowledged request";
}

TEST_F(FirmwareProbeTest, EachDeviceIsProbedWithItsOwnName) {
    Plug(L"00000105", "QF1P.01.040.0002");
    Plug(L"00000106", "QF1B.01.040.0000");  // variant without image
    Refresh();
    ASSERT_EQ(deviceCount, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const std::wstring serial = devices[i].serial;
        // Rows are matched by serial, so this case does not depend on the order in which devices
        // are listed.
        if (serial == L"00000105") {
            EXPECT_EQ(std::wstring(devices[i].deviceFirmwareName), L"QF1P.01.040.0002");
            EXPECT_EQ(devices[i].imageIndex, 8);
            EXPECT_FALSE(devices[i].blocked);
        } else {
            EXPECT_EQ(std::wstring(devices[i].deviceFirmwareName), L"QF1B.01.040.0000");
            EXPECT_TRUE(devices[i].blocked);
        }
    }
    EXPECT_EQ(updatableCount, 1u);
}

// Probed side by side, each probe on its own thread, the records come out
// as the cases above have them, and the matched device is counted once.
TEST_F(FirmwareProbeTest, SideBySideProbesFillEachRecordAndCountTheMatchedOnes) {
    Plug(L"00000107", "QF1A.01.040.0000");
    Plug(L"00000108", "QF1A.01.040.0009");  // no image with this suffix
    Plug(L"00000109", "QF1A.01.040.0000")->SetOpenRefused(true);
    // The probes run on several threads, so they get no counter to share; the count checked below
    // has to come from FindAllDevices itself.
    FindAllDevices(
        devices, deviceCount, updatableCount, [](DeviceRecord& r) { ProbeFirmware(r, nullptr); },
        ProbeOrder::SideBySide);
    ASSERT_EQ(deviceCount, 3u);
    // Unlike the case above, this one expects the records in plug order, whichever probe finishes
    // first.
    EXPECT_EQ(std::wstring(devices[0].serial), L"00000107");
    EXPECT_EQ(Row(0)[3], L"01.040");
    EXPECT_EQ(Row(0)[4], L"01.047");
    EXPECT_FALSE(devices[0].blocked);
    EXPECT_EQ(std::wstring(devices[1].serial), L"00000108");
    EXPECT_EQ(Row(1)[3], L"01.040");
    EXPECT_EQ(Row(1)[4], L"--.---");
    EXPECT_TRUE(devices[1].blocked);
    EXPECT_EQ(std::wstring(devices[2].serial), L"00000109");
    EXPECT_EQ(Row(2)[3], L"--.---");
    EXPECT_TRUE(devices[2].blocked);
    EXPECT_EQ(updatableCount, 1u);
    EXPECT_EQ(FirstSelectableRow(devices, deviceCount), 0);
}

}  // namespace
