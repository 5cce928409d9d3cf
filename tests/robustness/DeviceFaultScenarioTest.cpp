// Devices that misbehave without leaving the bus, on the virtual clock
// without a window: firmware that never acknowledges (from the start, or
// from the middle of reading), that acknowledges twice or puts garbage on
// the wire, and a bootloader that answers "_ER_" or nothing. Each ends as
// the workflow defines, the device is listed again as the main window would
// list it, and a second update of the same device succeeds.
#include <atomic>

#include "discovery/DeviceDiscovery.h"
#include "tests/robustness/VirtualScenario.h"
#include "tests/support/WorkflowTestAccess.h"
#include "update/UpdateRunner.h"

namespace robustness {
namespace {

using virtual_update::DialogRun;
using virtual_update::DialogScript;
using virtual_update::UserView;

class DeviceFaults : public VirtualScenario {};

// Acknowledgements stop once the device is listed. The information
// sequence is abandoned; the link withdraws each frame its sender gave up
// on, so the access query still reaches the firmware, which answers it, but
// the first record request is never acknowledged: the read fails with code
// 70 before anything is flashed. Once the firmware acknowledges again the
// device is updated.
TEST_F(DeviceFaults, FirmwareThatNeverAcknowledgesIsLeftAlone) {
    MakeDevice(kOldFirmware);
    family->PlugRunning();
    auto other = sim::FamilyDevice::Make(4, L"00000815", L"Warden", 1, kOldNVariant);
    other->PlugRunning();

    std::vector<DeviceRecord> listed = ListDevices();
    ASSERT_EQ(listed.size(), 2u);
    const DeviceRecord record = Row(listed, kSerial);
    ASSERT_FALSE(record.blocked);
    const auto before = app->GetSettings();
    sim::FramedDevice::AckPolicy deaf;
    deaf.withhold = true;
    app->SetAckPolicy(deaf);

    bool sequenceStarted = false;
    bool sequenceAbandoned = false;
    DialogScript script;
    script.readyToBegin = [&](UpdateRunner& r) {
        sequenceStarted |= WorkflowTestAccess::InfoStep(r.Workflow()) >= 1;
        sequenceAbandoned = sequenceStarted && WorkflowTestAccess::InfoStep(r.Workflow()) == 0;
        return sequenceAbandoned;
    };
    UserView view;
    EXPECT_EQ(RunUpdate(record, view, script).result, wxID_ABORT);
    ExpectBoxes(view, {"Code (70)"});
    EXPECT_TRUE(sequenceAbandoned);
    EXPECT_EQ(family->BootloaderEntries(), 0u);
    // Only the first record was asked for (with the sender's retries).
    for (const Bytes& request : FramesStartingWith(*app, {0x03})) EXPECT_EQ(request, (Bytes{0x03, 3}));
    EXPECT_TRUE(FramesStartingWith(*app, {0xFC}).empty());

    app->SetAckPolicy({});
    listed = ListAsMainWindow();
    ASSERT_EQ(listed.size(), 2u);
    const DeviceRecord again = Row(listed, kSerial);
    ASSERT_FALSE(again.blocked) << "the device is not listed as selectable";
    const auto settings = app->GetSettings();
    UserView second;
    EXPECT_EQ(RunUpdate(again, second).result, wxID_OK);
    ExpectBoxes(second, {"Update Ok!"});
    EXPECT_EQ(app->FirmwareName(), kNewFirmware);
    EXPECT_EQ(app->ReceivedWrites(), PredictedWrites(settings));
}

// Acknowledgements stop in the middle of reading the settings: the read
// fails with code 70 and nothing is flashed, so no setting is lost. Once
// the firmware acknowledges again the device is updated with its settings.
TEST_F(DeviceFaults, FirmwareThatStopsAcknowledgingWhileReadingIsNotFlashed) {
    MakeDevice(kOldFirmware);
    std::atomic<bool> stopped{false};
    app->beforeAnswer = [&](const Bytes& payload) {
        if (payload == Bytes{0x03, 30} && !stopped.exchange(true)) {
            sim::FramedDevice::AckPolicy deaf;
            deaf.withhold = true;
            app->SetAckPolicy(deaf);
        }
        return true;
    };
    family->PlugRunning();
    const auto before = app->GetSettings();

    const std::vector<DeviceRecord> listed = ListDevices();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_FALSE(listed[0].blocked);
    UserView view;
    EXPECT_EQ(RunUpdate(listed[0], view).result, wxID_ABORT);
    ExpectBoxes(view, {"Code (70)"});
    EXPECT_TRUE(stopped);
    EXPECT_EQ(family->BootloaderEntries(), 0u);
    EXPECT_EQ(app->FirmwareName(), kOldFirmware);
    EXPECT_TRUE(app->ReceivedWrites().empty());

    app->SetAckPolicy({});
    SecondUpdateSucceeds();
}

// Every frame acknowledged twice: the surplus acknowledgements neither
// lose nor repeat a frame.
TEST_F(DeviceFaults, FirmwareThatAcknowledgesTwiceIsUpdatedWithItsSettings) {
    MakeDevice(kOldFirmware);
    sim::FramedDevice::AckPolicy twice;
    twice.repeat = 2;
    app->SetAckPolicy(twice);
    family->PlugRunning();
    const auto before = app->GetSettings();

    const std::vector<DeviceRecord> listed = ListDevices();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_FALSE(listed[0].blocked);
    UserView view;
    EXPECT_EQ(RunUpdate(listed[0], view).result, wxID_OK);
    ExpectBoxes(view, {"Update Ok!"});
    EXPECT_EQ(app->FirmwareName(), kNewFirmware);
    EXPECT_EQ(app->ReceivedWrites(), PredictedWrites(before));
    EXPECT_EQ(FramesStartingWith(*app, {0x03}).size(), 142u) << "each record requested once";
    SecondUpdateSucceeds();
}

// Garbage before every answer: the decoder drops it and the update goes
// through with every setting kept.
TEST_F(DeviceFaults, GarbageFramesAreDroppedAndTheSettingsKept) {
    MakeDevice(kOldFirmware);
    app->garbage = true;
    family->PlugRunning();
    const auto before = app->GetSettings();

    const std::vector<DeviceRecord> listed = ListDevices();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_FALSE(listed[0].blocked);
    EXPECT_EQ(DeviceRowTexts(listed[0])[3], L"01.040");
    UserView view;
    EXPECT_EQ(RunUpdate(listed[0], view).result, wxID_OK);
    ExpectBoxes(view, {"Update Ok!"});
    EXPECT_GT(app->garbageReportsSent, 100);
    EXPECT_EQ(app->FirmwareName(), kNewFirmware);
    EXPECT_EQ(app->ReceivedWrites(), PredictedWrites(before));
    SecondUpdateSucceeds();
}

// The new firmware sends a record of its own (its defaults, say) while its
// settings are being written back: the device ends with what was saved
// before flashing, not with what arrived.
TEST_F(DeviceFaults, ARecordSentWhileWritingBackIsNotWhatTheDeviceGets) {
    MakeDevice(kOldFirmware);
    const auto before = app->GetSettings();
    // The last record written back, with other bytes.
    auto last = before.rbegin();
    while (last != before.rend() && last->first > 202) ++last;
    ASSERT_NE(last, before.rend());
    const sim::SimRecordLayout* layout = sim::SettingsLayoutForProduct(4)->Find(last->first);
    ASSERT_NE(layout, nullptr);
    Bytes stray = {static_cast<uint8_t>(last->first)};
    if (layout->entries != 0) stray.push_back(0);
    for (uint8_t b : last->second[0]) stray.push_back(static_cast<uint8_t>(b ^ 0xA5));
    std::atomic<int> writes{0};
    app->afterFrame = [&](const Bytes& payload) -> std::vector<Bytes> {
        const bool write = !payload.empty() && (payload[0] == 0x01 || payload[0] == 0x02);
        if (write && ++writes == 3) return {stray};
        return {};
    };
    family->PlugRunning();

    const std::vector<DeviceRecord> listed = ListDevices();
    ASSERT_EQ(listed.size(), 1u);
    UserView view;
    EXPECT_EQ(RunUpdate(listed[0], view).result, wxID_OK);
    ExpectBoxes(view, {"Update Ok!"});
    EXPECT_GT(writes, 3) << "the record arrived while writing back";
    EXPECT_EQ(app->ReceivedWrites(), PredictedWrites(before));
}

struct BootloaderFault {
    const char* name;
    sim::BootReply reply;  // to the fifth line
    int code;
};

class BootloaderFaults : public VirtualScenario, public ::testing::WithParamInterface<BootloaderFault> {};

// The bootloader rejects a line or does not answer it: the burner's code,
// and the device, left in its bootloader, is updated from there.
TEST_P(BootloaderFaults, EndWithTheBurnersCodeAndTheDeviceStaysUpdatable) {
    MakeDevice(kOldNVariant);
    family->Bootloader()->SetLineReply(5, GetParam().reply);
    family->PlugRunning();

    const std::vector<DeviceRecord> listed = ListDevices();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_FALSE(listed[0].blocked);
    UserView view;
    EXPECT_EQ(RunUpdate(listed[0], view).result, wxID_ABORT);
    ExpectBoxes(view, {"Code (" + std::to_string(GetParam().code) + ")"});
    const auto transfer = family->Bootloader()->GetTransfer();
    EXPECT_EQ(transfer.lines, 5u) << "nothing sent after the failed line";
    EXPECT_FALSE(transfer.finished);
    EXPECT_TRUE(family->Bootloader()->IsPlugged());

    family->Bootloader()->SetLineReply(5, sim::BootReply::Ok);
    SecondUpdateSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Replies, BootloaderFaults,
                         ::testing::Values(BootloaderFault{"AnswersError", sim::BootReply::Error, 1},
                                           BootloaderFault{"AnswersNothing", sim::BootReply::Silent, 2}),
                         [](const ::testing::TestParamInfo<BootloaderFault>& info) { return info.param.name; });

}  // namespace
}  // namespace robustness
