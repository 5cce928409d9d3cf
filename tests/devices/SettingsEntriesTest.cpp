// The settings entries a device object offers an update: which entries it
// writes back, held against the simulated firmware's own record layouts,
// and the bytes of each entry, which a saved copy keeps and a restore puts
// back into the class's own frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "devices/RecordCodec.h"
#include "devices/SettingsDevice.h"
#include "fuzz/OfflineDevice.h"
#include "sim/AppFirmwareDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kProductsWithSettings[] = {4, 7, 8, 9, 10, 11, 12};

std::unique_ptr<SettingsDevice> OfflineSettingsDevice(uint16_t productId) {
    return std::unique_ptr<SettingsDevice>(fuzz::MakeOfflineDevice(productId));
}

// Feeds every record the firmware keeps to the device object, as reading
// would.
void FeedSettings(SettingsDevice& device, const sim::AppFirmwareDevice& firmware, const sim::SettingsLayout& layout) {
    for (const auto& [id, entries] : firmware.GetSettings()) {
        const sim::SimRecordLayout* record = layout.Find(id);
        if (record == nullptr) continue;
        for (size_t index = 0; index < entries.size(); ++index) {
            Bytes frame{static_cast<uint8_t>(id)};
            if (record->entries != 0) frame.push_back(static_cast<uint8_t>(index));
            frame.insert(frame.end(), entries[index].begin(), entries[index].end());
            device.HandleRecord(frame.data(), static_cast<int>(frame.size()));
        }
    }
}

TEST(SettingsEntries, EveryClassWritesBackEachEntryOfItsFirmwaresRecordsOnceInIdOrder) {
    for (uint16_t productId : kProductsWithSettings) {
        SCOPED_TRACE(productId);
        auto device = OfflineSettingsDevice(productId);
        ASSERT_TRUE(device);
        const sim::SettingsLayout& layout = *sim::SettingsLayoutForProduct(productId);
        const std::vector<SettingsEntry> entries = device->SettingsEntries();

        // Ids 4..202, each with every entry the firmware's layout gives it;
        // record 3 is read but never written back.
        std::map<int, std::vector<int>> indexes;
        for (const SettingsEntry& e : entries) indexes[e.id].push_back(e.index);
        EXPECT_EQ(indexes.begin()->first, 4);
        EXPECT_EQ(indexes.rbegin()->first, 202);
        EXPECT_EQ(indexes.size(), 199u);
        for (const auto& [id, list] : indexes) {
            const sim::SimRecordLayout* record = layout.Find(id);
            const int expected = record && record->entries != 0 ? record->entries : 1;
            std::vector<int> all(static_cast<size_t>(expected));
            for (int i = 0; i < expected; ++i) all[static_cast<size_t>(i)] = i;
            EXPECT_EQ(list, all) << "record " << id;
        }
        EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const SettingsEntry& a, const SettingsEntry& b) {
            return a.id != b.id ? a.id < b.id : a.index < b.index;
        }));
        for (const SettingsEntry& e : entries) {
            const sim::SimRecordLayout* record = layout.Find(e.id);
            EXPECT_EQ(e.indexed, record != nullptr && record->entries != 0) << "record " << e.id;
        }
    }
}

TEST(SettingsEntries, BytesOfAnEntryGoBackIntoTheClasssOwnFrameAndNothingElseFits) {
    for (uint16_t productId : kProductsWithSettings) {
        SCOPED_TRACE(productId);
        auto device = OfflineSettingsDevice(productId);
        ASSERT_TRUE(device);
        const sim::SettingsLayout& layout = *sim::SettingsLayoutForProduct(productId);
        const sim::AppFirmwareDevice firmware(productId, L"no-such-device", L"", layout, 4242u + productId);
        FeedSettings(*device, firmware, layout);

        size_t checked = 0;
        for (const SettingsEntry& e : device->SettingsEntries()) {
            if (!device->IsEntryMarked(e.id, e.index)) continue;
            const Bytes bytes = device->EntryBytes(e.id, e.index);
            uint8_t expected[records::kMaxFrame];
            const size_t expectedLength = device->ComposeWriteFrame(e.id, e.index, expected);
            if (expectedLength == 0) {
                EXPECT_TRUE(bytes.empty()) << "record " << e.id;
                continue;
            }
            ASSERT_FALSE(bytes.empty()) << "record " << e.id;
            // The frame begins with the write command, the id and, for an
            // indexed record, the index: the bytes are what follows.
            const Bytes header = e.indexed ? Bytes{0x02, static_cast<uint8_t>(e.id), static_cast<uint8_t>(e.index)}
                                           : Bytes{0x01, static_cast<uint8_t>(e.id)};
            ASSERT_EQ(Bytes(expected, expected + header.size()), header) << "record " << e.id;
            EXPECT_EQ(Bytes(expected + header.size(), expected + expectedLength), bytes) << "record " << e.id;

            uint8_t frame[records::kMaxFrame];
            ASSERT_EQ(device->ComposeEntryFrame(e.id, e.index, bytes, frame), expectedLength) << "record " << e.id;
            EXPECT_EQ(Bytes(frame, frame + expectedLength), Bytes(expected, expected + expectedLength));

            // A byte more or less is another record's layout: never sent.
            Bytes longer = bytes;
            longer.push_back(0);
            const Bytes shorter(bytes.begin(), bytes.end() - 1);
            for (const Bytes& misfit : {longer, shorter}) {
                EXPECT_EQ(device->ComposeEntryFrame(e.id, e.index, misfit, frame), 0u) << "record " << e.id;
                EXPECT_EQ(device->WriteEntryBytes(e.id, e.index, misfit), 1) << "record " << e.id;
            }
            ++checked;
        }
        EXPECT_GT(checked, 20u);
        // An index past the record's entries has no bytes.
        EXPECT_TRUE(device->EntryBytes(24, 40).empty());
        EXPECT_EQ(device->WriteEntryBytes(24, 40, Bytes{1, 2}), 1);
    }
}

}  // namespace
