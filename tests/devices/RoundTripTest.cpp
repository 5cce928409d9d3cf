// Against the simulated application firmware: read every settings record,
// write every pending entry back, and the firmware's settings are the same
// as before. Also the many-devices variant without the link: the firmware's
// records of many seeds go through the store and come out as the bytes the
// firmware keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "devices/DeviceFactory.h"
#include "devices/RecordCodec.h"
#include "devices/VersionText.h"
#include "devices/mrq01.h"
#include "sim/AppFirmwareDevice.h"
#include "tests/support/DeviceTestSupport.h"
#include "tests/devices/SettingsWalk.h"

using namespace devicetest;
using linktest::PumpFor;
using linktest::PumpUntil;

namespace {

constexpr long kGenerous = 10000;

class RoundTripTest : public LinkedDeviceFixture<::testing::Test, mrq01> {
protected:
    void Start(uint32_t seed) { LinkedDeviceFixture::Start(4, seed); }
};

TEST_F(RoundTripTest, ReadingAndWritingBackLeavesTheSettingsUnchanged) {
    Start(20240611);
    const auto before = firmware->GetSettings();

    // The read walk: ids 3..60 and 120..203, without waiting for answers.
    size_t expectedRecords = 0;
    size_t expectedPending = 0;
    for (const auto& [id, entries] : before) {
        if (!InReadRanges(id)) continue;
        expectedRecords += entries.size();
        if (id != 127) expectedPending += entries.size();  // the direct value is never taken
    }
    RequestEveryRecord(*device);
    ASSERT_TRUE(PumpUntil([&] { return dialog.framesHandled >= static_cast<int>(expectedRecords); }, kGenerous));
    PumpFor(50);
    EXPECT_EQ(dialog.framesHandled, static_cast<int>(expectedRecords));
    EXPECT_EQ(device->GetPendingCount(), expectedPending);

    // The write walk.
    ScrambleEntriesToBeWritten(*device, *firmware);
    ASSERT_NE(firmware->GetSettings(), before);
    WriteBackEveryMarkedEntry(*device);
    // Record 3 is read but never written by the walk.
    EXPECT_EQ(device->GetPendingCount(), 1);
    EXPECT_TRUE(device->IsEntryMarked(3, 0));

    // Each write frame is as long as the firmware's own layout of the
    // record: its header (write code, id, and the index of an entry) and
    // one entry.
    const auto writes = firmware->ReceivedWrites();
    EXPECT_EQ(writes.size(), expectedPending - 1);
    for (const auto& w : writes) {
        ASSERT_GE(w.size(), 3u);
        EXPECT_NE(w[1], 3);
        const sim::SimRecordLayout* layout = sim::Mrq01SettingsLayout().Find(w[1]);
        ASSERT_NE(layout, nullptr) << int(w[1]);
        EXPECT_EQ(w.size(), (layout->entries != 0 ? 3u : 2u) + layout->EntrySize()) << int(w[1]);
    }
    EXPECT_EQ(firmware->GetSettings(), before);
}

// Two probe objects at once, each on a device of its own: each keeps the
// name its own device gave, whichever answered last.
TEST(FirmwareNamePerDevice, TwoObjectsAtOnceKeepTheirOwnNames) {
    sim::Bus::Instance().Reset();
    const sim::SettingsLayout& layout = *sim::SettingsLayoutForProduct(4);
    sim::Bus::Instance().Plug(
        std::make_shared<sim::AppFirmwareDevice>(4, L"00000101", L"", layout, 1, "QF1A.01.047.0000"));
    sim::Bus::Instance().Plug(
        std::make_shared<sim::AppFirmwareDevice>(4, L"00000102", L"", layout, 2, "QF1N.01.017.0000"));
    std::unique_ptr<SettingsDevice> first(CreateDevice(4, nullptr, linktest::MakeRecord(4, L"00000101", 101), false));
    std::unique_ptr<SettingsDevice> second(CreateDevice(4, nullptr, linktest::MakeRecord(4, L"00000102", 102), false));
    ASSERT_TRUE(PumpUntil([&] { return first->IsConnected() && second->IsConnected(); }, kGenerous));

    char name[kVersionTextSize] = {};
    EXPECT_EQ(first->RequestInfo0D(), 0);
    ASSERT_TRUE(first->WaitFirmwareName(name));
    EXPECT_STREQ(name, "QF1A.01.047.0000");
    EXPECT_EQ(second->RequestInfo0D(), 0);
    ASSERT_TRUE(second->WaitFirmwareName(name));
    EXPECT_STREQ(name, "QF1N.01.017.0000");

    // The second answer changed nothing of the first object's.
    EXPECT_EQ(first->FirmwareName(), "QF1A.01.047.0000");
    EXPECT_FALSE(first->IsVariantN());
    EXPECT_TRUE(second->IsVariantN());
    first->ForgetFirmwareName();
    EXPECT_EQ(first->FirmwareName(), "");
    EXPECT_EQ(second->FirmwareName(), "QF1N.01.017.0000");

    first.reset();
    second.reset();
    sim::Bus::Instance().Reset();
    EXPECT_EQ(sim::Bus::Instance().OpenHandleCount(), 0);
}

TEST_F(RoundTripTest, InformationRequestsFillTheDeviceInfoTexts) {
    Start(7);
    firmware->SetFirmwareName("QF1A.01.040.0000");
    for (uint8_t code : protocol::kInfoRequests) EXPECT_EQ(device->SendInfoRequest(code), 0) << int(code);
    ASSERT_TRUE(PumpUntil([&] { return dialog.framesHandled >= 6; }, kGenerous));
    EXPECT_EQ(dialog.recordIds, (std::vector<int>{0, 61, 63, 64, 65, 77}));
    EXPECT_EQ(dialog.Text(InfoLabel::DeviceFirmware), L"QF1A.01.040.0000");
    EXPECT_EQ(dialog.Text(InfoLabel::SerialNumber).size(), 14u);
    EXPECT_EQ(dialog.Text(InfoLabel::Imei).substr(0, 2), L"35");
    EXPECT_EQ(dialog.Text(InfoLabel::GsmFirmware), L"Rev  13.00.007");
    EXPECT_EQ(dialog.Text(InfoLabel::GpsFirmware), L"GSD4e_4.1.2-P1");
    EXPECT_EQ(dialog.Text(InfoLabel::SrdFirmware), L"VK1R.01.047.0000");
    EXPECT_FALSE(device->IsVariantN());
    EXPECT_EQ(device->GetPendingCount(), 0);
}

TEST_F(RoundTripTest, AccessCommandsAgainstALockedDevice) {
    Start(3);
    firmware->SetPassword("s3cret");
    device->SetAccessState(1);
    EXPECT_EQ(device->SendAccessQuery(), 0);
    ASSERT_TRUE(PumpUntil([&] { return device->GetAccessState() != 1; }, kGenerous));
    EXPECT_EQ(device->GetAccessState(), 3);

    EXPECT_EQ(device->SendPassword("wrong"), 0);
    device->SetAccessState(1);
    device->SendAccessQuery();
    ASSERT_TRUE(PumpUntil([&] { return device->GetAccessState() != 1; }, kGenerous));
    EXPECT_EQ(device->GetAccessState(), 3);

    EXPECT_EQ(device->SendPassword("s3cret"), 0);
    device->SetAccessState(1);
    device->SendAccessQuery();
    ASSERT_TRUE(PumpUntil([&] { return device->GetAccessState() != 1; }, kGenerous));
    EXPECT_EQ(device->GetAccessState(), 2);

    // A new password, then the end of access locks the device again.
    device->ChangePassword("s3cret", "n3w");
    EXPECT_EQ(device->SendAccessEnd(), 0);
    EXPECT_TRUE(firmware->IsLocked());
    device->SendPassword("n3w");
    EXPECT_FALSE(firmware->IsLocked());

    EXPECT_EQ(device->SendSubCommand(3), 0);
    EXPECT_EQ(device->SendDirectValue(40), 0);
    EXPECT_EQ(firmware->DirectValue(), 45);
}

TEST_F(RoundTripTest, EnterBootloaderIsAcknowledgedAndHandedToTheHook) {
    std::atomic<int> calls{0};
    Start(9);
    firmware->onEnterBootloader = [&] { ++calls; };
    const uint8_t enter = 0xFC;
    EXPECT_EQ(device->SendWithAck(&enter, 1), 0);
    EXPECT_TRUE(PumpUntil([&] { return calls.load() == 1; }, kGenerous));
}

TEST_F(RoundTripTest, MarkedEntriesOfOneRecordAreWrittenAndUnmarked) {
    Start(5);
    device->MarkEntry(24, 2);
    device->MarkEntry(24, 7);
    device->MarkEntry(5, 0);
    EXPECT_EQ(device->WriteMarkedEntries(24, 10), 0);
    EXPECT_EQ(device->WriteMarkedEntries(5, 0), 0);
    EXPECT_EQ(device->GetPendingCount(), 0);
    const auto writes = firmware->ReceivedWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 3), Bytes({2, 24, 2}));
    EXPECT_EQ(Bytes(writes[1].begin(), writes[1].begin() + 3), Bytes({2, 24, 7}));
    EXPECT_EQ(writes[2], Bytes({1, 5, 0}));  // nothing was read: the store is zero
}

// Many devices without the link: each firmware record goes through
// HandleRecord and its write frame carries exactly the bytes the firmware
// keeps for it.
TEST(RoundTripManySeedsTest, EveryGeneratedRecordComesBackAsTheFirmwareKeepsIt) {
    sim::Bus::Instance().Reset();
    mrq01 device(nullptr, linktest::MakeRecord(4, L"77777777", 77777777), false);
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        sim::AppFirmwareDevice firmware(4, L"1", L"", sim::Mrq01SettingsLayout(), seed);
        device.CreateStore();
        for (const auto& [id, entries] : firmware.GetSettings()) {
            if (id == 127) continue;
            const sim::SimRecordLayout* layout = sim::Mrq01SettingsLayout().Find(id);
            for (size_t index = 0; index < entries.size(); ++index) {
                Bytes record = {static_cast<uint8_t>(id)};
                if (layout->entries != 0) record.push_back(static_cast<uint8_t>(index));
                record.insert(record.end(), entries[index].begin(), entries[index].end());
                device.HandleRecord(record.data(), static_cast<int>(record.size()));
                ASSERT_TRUE(device.IsEntryMarked(id, static_cast<int>(index))) << "seed " << seed << " id " << id;
                uint8_t frame[records::kMaxFrame];
                const size_t n = device.ComposeWriteFrame(id, static_cast<int>(index), frame);
                const size_t header = layout->entries != 0 ? 3 : 2;
                ASSERT_EQ(n, header + entries[index].size()) << id;
                ASSERT_EQ(Hex(Bytes(frame + header, frame + n)), Hex(entries[index]))
                    << "seed " << seed << " id " << id << " entry " << index;
            }
        }
    }
}

}  // namespace
