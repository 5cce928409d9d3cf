// mrq03 and the mrq04 family against their simulated firmware over the
// link: a full read and write-back leaves the settings as they were, the
// mrq04 family pauses before each indexed entry WriteMarkedEntries writes,
// and the direct value goes out unencoded.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "devices/DeviceFactory.h"
#include "devices/SettingsDevice.h"
#include "sim/AppFirmwareDevice.h"
#include "tests/support/DeviceTestSupport.h"
#include "tests/devices/SettingsWalk.h"

using namespace devicetest;
using linktest::PumpFor;
using linktest::PumpUntil;

namespace {

constexpr long kGenerous = 10000;

class ClassLinkTest : public LinkedDeviceFixture<::testing::TestWithParam<uint16_t>> {
protected:
    void Start(uint16_t productId, uint32_t seed) { LinkedDeviceFixture::Start(productId, seed, "QF4W.01.070.0000"); }
};

// The walk of the update dialog: request ids 3..60 and 120..203, then write
// every marked entry of ids 4..202.
TEST_P(ClassLinkTest, ReadingAndWritingBackLeavesTheSettingsUnchanged) {
    const uint16_t productId = GetParam();
    Start(productId, 20240611 + productId);
    const auto before = firmware->GetSettings();

    size_t expectedRecords = 0;
    size_t expectedPending = 0;
    for (const auto& [id, entries] : before) {
        if (!InReadRanges(id)) continue;
        expectedRecords += entries.size();
        const bool readOnly = productId == 7 && (id == 163 || id == 165);
        if (id != 127 && !readOnly) expectedPending += entries.size();
    }
    RequestEveryRecord(*device);
    ASSERT_TRUE(PumpUntil([&] { return dialog.framesHandled >= static_cast<int>(expectedRecords); }, kGenerous));
    PumpFor(50);
    EXPECT_EQ(dialog.framesHandled, static_cast<int>(expectedRecords));
    EXPECT_EQ(device->GetPendingCount(), expectedPending);

    ScrambleEntriesToBeWritten(*device, *firmware);
    ASSERT_NE(firmware->GetSettings(), before);
    WriteBackEveryMarkedEntry(*device);
    EXPECT_EQ(device->GetPendingCount(), 1);  // record 3 is read, never written by the walk
    const auto writes = firmware->ReceivedWrites();
    EXPECT_EQ(writes.size(), expectedPending - 1);
    for (const auto& w : writes) {
        ASSERT_GE(w.size(), 3u);
        EXPECT_EQ(w.size(), device->Table().Find(w[1])->frameLength) << int(w[1]);
        if (w[1] == 164) {
            EXPECT_EQ(Bytes(w.end() - 2, w.end()), (Bytes{0xFF, 0xFF}));
        }
    }
    EXPECT_EQ(firmware->GetSettings(), before);

    EXPECT_EQ(device->SendDirectValue(0x1A5), 0);
    EXPECT_EQ(firmware->DirectValue(), 0xA5) << "the direct value goes out unencoded";
}

INSTANTIATE_TEST_SUITE_P(ProductIds7To10, ClassLinkTest, ::testing::Values(7, 8, 9, 10),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                             return "pid" + std::to_string(info.param);
                         });

class PauseTest : public ClassLinkTest {};

long GapMs(const sim::FramedDevice::ReceivedFrame& a, const sim::FramedDevice::ReceivedFrame& b) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at).count());
}

// Each indexed entry is preceded by a 100 ms pause: the device sees the
// entries at least 100 ms apart (all ten of mrq04 take at least a second).
TEST_P(PauseTest, Mrq04FamilyPausesBeforeEachIndexedEntry) {
    const uint16_t productId = GetParam();
    const int entries = productId == 8 ? 10 : 3;
    Start(productId, 5);
    for (int index = 0; index < entries; ++index) device->MarkEntry(24, index);
    firmware->ClearReceived();
    const auto start = linktest::Clock::now();
    EXPECT_EQ(device->WriteMarkedEntries(24, 10), 0);
    EXPECT_GE(linktest::MillisecondsSince(start), 100L * entries);
    EXPECT_EQ(device->GetPendingCount(), 0);
    const auto frames = firmware->ReceivedFrames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(entries));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(Bytes(frames[i].payload.begin(), frames[i].payload.begin() + 3), (Bytes{2, 24, uint8_t(i)}));
        if (i > 0) {
            EXPECT_GE(GapMs(frames[i - 1], frames[i]), 100L) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mrq04Family, PauseTest, ::testing::Values(8, 9, 10),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                             return "pid" + std::to_string(info.param);
                         });

}  // namespace
