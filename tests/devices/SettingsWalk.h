// A device object of one class linked to simulated application firmware,
// and the update dialog's walk over its settings: request ids 3..60 and
// 120..203 without waiting for answers, then write every marked entry of
// ids 4..202.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/SettingsDevice.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/SimBus.h"
#include "tests/support/DeviceTestSupport.h"

namespace devicetest {

inline bool InReadRanges(int id) { return (id >= 3 && id <= 60) || (id >= 120 && id <= 203); }

inline void RequestEveryRecord(SettingsDevice& device) {
    for (int id = 3; id <= 203; id = id == 60 ? 120 : id + 1) ASSERT_EQ(device.RequestRecord(id), 0) << id;
}

// Writes and unmarks every marked entry, plain records as one entry.
inline void WriteBackEveryMarkedEntry(SettingsDevice& device) {
    for (int id = 4; id <= 202; ++id) {
        const int n = device.EntryCount(id);
        for (int index = 0; index < std::max(1, n); ++index) {
            if (!device.IsEntryMarked(id, index)) continue;
            EXPECT_EQ(n == 0 ? device.WriteRecord(id) : device.WriteIndexedRecord(id, index), 0) << id;
            device.UnmarkEntry(id, index);
        }
    }
}

// Changes, in the firmware, every entry the write walk is going to write
// back (each byte XOR 0x5A, so none stays as it was): after the walk the
// firmware holds its old settings again only if every write arrived.
inline void ScrambleEntriesToBeWritten(SettingsDevice& device, sim::AppFirmwareDevice& firmware) {
    const auto settings = firmware.GetSettings();
    for (int id = 4; id <= 202; ++id) {
        auto stored = settings.find(id);
        if (stored == settings.end()) continue;
        for (size_t index = 0; index < stored->second.size(); ++index) {
            if (!device.IsEntryMarked(id, static_cast<int>(index))) continue;
            std::vector<uint8_t> changed = stored->second[index];
            for (uint8_t& b : changed) b ^= 0x5A;
            firmware.SetEntry(id, static_cast<int>(index), changed);
        }
    }
}

// Base is the gtest fixture kind (Test or TestWithParam<...>); Device the
// class the tests expect CreateDevice to make. Every test leaves the bus
// without an open handle.
template <class Base, class Device = SettingsDevice>
class LinkedDeviceFixture : public Base {
protected:
    void SetUp() override { sim::Bus::Instance().Reset(); }
    void TearDown() override {
        delete device;
        device = nullptr;
        dialog.device = nullptr;
        linktest::PumpFor(0);
        sim::Bus::Instance().Reset();
        EXPECT_EQ(sim::Bus::Instance().OpenHandleCount(), 0);
    }

    // Plugs in firmware of the product with settings made from `seed`, and
    // waits until the device object's link is open.
    void Start(uint16_t productId, uint32_t seed, const std::string& firmwareName = "QF1A.01.047.0000") {
        const sim::SettingsLayout* layout = sim::SettingsLayoutForProduct(productId);
        ASSERT_NE(layout, nullptr);
        firmware = std::make_shared<sim::AppFirmwareDevice>(productId, L"00004242", L"", *layout, seed, firmwareName);
        sim::Bus::Instance().Plug(firmware);
        device = dynamic_cast<Device*>(
            CreateDevice(productId, &dialog, linktest::MakeRecord(productId, L"00004242", 4242), false));
        ASSERT_NE(device, nullptr);
        dialog.device = device;
        ASSERT_TRUE(linktest::PumpUntil([&] { return device->IsConnected(); }, 10000));
    }

    std::shared_ptr<sim::AppFirmwareDevice> firmware;
    DialogStandIn dialog;
    Device* device = nullptr;
};

}  // namespace devicetest
