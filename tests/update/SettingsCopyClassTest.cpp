// The saved copy of every device class: the settings a simulated device of
// the class holds are read into a device object by the real workflow and
// saved; a fresh device object of the class then writes from that copy
// exactly the frames the first would have written.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <vector>

#include "tests/support/WorkflowFakes.h"
#include "devices/DeviceFactory.h"
#include "sim/AppFirmwareDevice.h"
#include "update/DeviceUpdateTarget.h"

namespace {

using namespace workflow_test;

// A device object whose record requests are answered at once by a
// simulated firmware's stored settings, and whose writes are recorded.
class FeedingTarget : public DeviceUpdateTarget {
public:
    FeedingTarget(SettingsDevice& device, const sim::AppFirmwareDevice& firmware)
        : DeviceUpdateTarget(device),
          device_(device),
          settings_(firmware.GetSettings()),
          layout_(*sim::SettingsLayoutForProduct(device.GetDeviceRecord().productId)) {}

    bool IsConnected() override { return true; }
    int SendInfoRequest(uint8_t) override { return 0; }
    int SendAccessQuery() override {
        device_.SetAccessState(2);
        return 0;
    }
    int RequestRecord(int id) override {
        auto stored = settings_.find(id);
        const sim::SimRecordLayout* record = layout_.Find(id);
        if (stored == settings_.end() || record == nullptr) return 0;
        for (size_t index = 0; index < stored->second.size(); ++index) {
            std::vector<uint8_t> frame{static_cast<uint8_t>(id)};
            if (record->entries != 0) frame.push_back(static_cast<uint8_t>(index));
            frame.insert(frame.end(), stored->second[index].begin(), stored->second[index].end());
            device_.HandleRecord(frame.data(), static_cast<int>(frame.size()));
        }
        return 0;
    }
    // The copy is what this test is about: any image, and a burner that
    // cannot start.
    bool AcceptImage(const CatalogueEntry*) override { return true; }
    BurnerStart StartBurner(const CatalogueEntry&) override { return BurnerStart::Refused(20); }
    // The frame the device object makes of a saved entry, recorded instead
    // of sent.
    int WriteEntryBytes(int id, int index, const std::vector<uint8_t>& bytes) override {
        uint8_t frame[records::kMaxFrame];
        const size_t length = device_.ComposeEntryFrame(id, index, bytes, frame);
        if (length == 0) return 1;
        written.emplace_back(frame, frame + length);
        return 0;
    }

    std::vector<std::vector<uint8_t>> written;

private:
    SettingsDevice& device_;
    sim::AppFirmwareDevice::Settings settings_;
    const sim::SettingsLayout& layout_;
};

// The device objects here never meet a device: with the link stopped, their
// sends fail at once rather than wait.
std::unique_ptr<SettingsDevice> OfflineDevice(const DeviceRecord& record) {
    std::unique_ptr<SettingsDevice> device(CreateDevice(record.productId, nullptr, record, false));
    if (device) device->StopLink();
    return device;
}

TEST(SettingsCopyOfEveryClass, WritesBackWhatTheDeviceWouldHaveWritten) {
    for (uint16_t productId : {4, 7, 8, 9, 10, 11, 12}) {
        SCOPED_TRACE(productId);
        TemporaryFolder state;
        DeviceRecord record = TestRecord();
        record.productId = productId;
        std::wcsncpy(record.serial, L"no-such-device", 30);
        const sim::AppFirmwareDevice firmware(productId, L"no-such-device", L"",
                                              *sim::SettingsLayoutForProduct(productId), 1000u + productId);

        // Read and saved by the workflow; the burner then refuses to start.
        auto device = OfflineDevice(record);
        ASSERT_TRUE(device);
        FeedingTarget target(*device, firmware);
        RecordingView view;
        UpdateWorkflow flow(&target, view, record, SettingsCopyStore(state.Path()));
        flow.Begin();
        for (int i = 0; i < 2000 && flow.Tick(); ++i) {}
        ASSERT_EQ(flow.ResultCode(), 20);
        EXPECT_TRUE(flow.SavedCopy().notReceived.empty());
        std::vector<std::vector<uint8_t>> expected;
        for (int id = 4; id <= 202; ++id)
            for (int index = 0; index < std::max(1, device->EntryCount(id)); ++index)
                if (device->IsEntryMarked(id, index)) {
                    uint8_t frame[records::kMaxFrame];
                    const size_t length = device->ComposeWriteFrame(id, index, frame);
                    if (length != 0) expected.emplace_back(frame, frame + length);
                }
        ASSERT_FALSE(expected.empty());

        // A flash that may have started keeps the copy on offer: a fresh
        // object of the class writes it back frame for frame.
        auto fresh = OfflineDevice(record);
        FeedingTarget restoreTarget(*fresh, firmware);
        RecordingView restoreView;
        UpdateWorkflow restore(&restoreTarget, restoreView, record, SettingsCopyStore(state.Path()));
        ASSERT_TRUE(restore.OfferRestore()) << (restoreView.boxes.empty() ? "" : restoreView.boxes[0]);
        for (int i = 0; i < 5000 && restore.Tick(); ++i) {}
        EXPECT_EQ(restoreView.boxes, (std::vector<std::string>{"Update Ok!"}));
        EXPECT_EQ(restoreTarget.written, expected);
    }
}

}  // namespace
