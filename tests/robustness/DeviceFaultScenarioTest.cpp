// Devices that misbehave without leaving the bus: firmware that never
// acknowledges (from the start, or from the middle of reading), that
// acknowledges twice or puts garbage on the wire, and a
// bootloader that answers "_ER_" or nothing. Each ends as the workflow
// defines, the main window comes back usable, and a second update of the
// same device succeeds.
#include <atomic>

#include "tests/robustness/ScenarioFixture.h"

namespace robustness {
namespace {

class DeviceFaults : public ScenarioFixture {};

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

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(2));
    const auto before = app->GetSettings();
    sim::FramedDevice::AckPolicy deaf;
    deaf.withhold = true;
    app->SetAckPolicy(deaf);

    bool sequenceStarted = false;
    bool sequenceAbandoned = false;
    auto ready = [&](SettingsDialog& d) {
        sequenceStarted |= d.Workflow().InfoStep >= 1;
        sequenceAbandoned = sequenceStarted && d.Workflow().InfoStep == 0;
        return sequenceAbandoned;
    };
    EXPECT_EQ(RunUpdate(RowWithSerial(kSerialColumn), {Expect(ExpectMessage("Code (70)", "Error!"))}, {}, ready),
              wxID_ABORT);
    EXPECT_TRUE(sequenceAbandoned);
    EXPECT_EQ(family->BootloaderEntries(), 0u);
    // Only the first record was asked for (with the sender's retries).
    for (const Bytes& request : FramesStartingWith(*app, {0x03})) EXPECT_EQ(request, (Bytes{0x03, 3}));
    EXPECT_TRUE(FramesStartingWith(*app, {0xFC}).empty());
    EXPECT_EQ(app->GetSettings(), before);
    ExpectMainWindowBack();

    app->SetAckPolicy({});
    ASSERT_TRUE(WaitForRows(2));
    ASSERT_GE(RowWithSerial(kSerialColumn), 0);
    const auto settings = app->GetSettings();
    EXPECT_EQ(RunUpdate(RowWithSerial(kSerialColumn), {Expect(ExpectMessage("Update Ok!", "Succeeded!"))}), wxID_OK);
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

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(RunUpdate(0, {Expect(ExpectMessage("Code (70)", "Error!"))}), wxID_ABORT);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(family->BootloaderEntries(), 0u);
    EXPECT_EQ(app->FirmwareName(), kOldFirmware);
    EXPECT_TRUE(app->ReceivedWrites().empty());
    EXPECT_EQ(app->GetSettings(), before);
    ExpectMainWindowBack();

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

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(RunUpdate(0, {Expect(ExpectMessage("Update Ok!", "Succeeded!"))}), wxID_OK);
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

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Cell(0, 3), "01.040");
    EXPECT_EQ(RunUpdate(0, {Expect(ExpectMessage("Update Ok!", "Succeeded!"))}), wxID_OK);
    EXPECT_GT(app->garbageReportsSent, 100);
    EXPECT_EQ(app->FirmwareName(), kNewFirmware);
    EXPECT_EQ(app->ReceivedWrites(), PredictedWrites(before));
    SecondUpdateSucceeds();
}

struct BootloaderFault {
    const char* name;
    sim::BootReply reply;  // to the fifth line
    int code;
};

class BootloaderFaults : public ScenarioFixture, public ::testing::WithParamInterface<BootloaderFault> {};

// The bootloader rejects a line or does not answer it: the burner's code,
// and the device, left in its bootloader, is updated from there.
TEST_P(BootloaderFaults, EndWithTheBurnersCodeAndTheDeviceStaysUpdatable) {
    MakeDevice(kOldNVariant);
    family->Bootloader()->SetLineReply(5, GetParam().reply);
    family->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    const wxString box = wxString::Format("Code (%d)", GetParam().code);
    EXPECT_EQ(RunUpdate(0, {Expect(ExpectMessage(box, "Error!"))}), wxID_ABORT);
    const auto transfer = family->Bootloader()->GetTransfer();
    EXPECT_EQ(transfer.lines, 5u) << "nothing sent after the failed line";
    EXPECT_FALSE(transfer.finished);
    EXPECT_TRUE(family->Bootloader()->IsPlugged());
    ExpectMainWindowBack();

    family->Bootloader()->SetLineReply(5, sim::BootReply::Ok);
    SecondUpdateSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Replies, BootloaderFaults,
                         ::testing::Values(BootloaderFault{"AnswersError", sim::BootReply::Error, 1},
                                           BootloaderFault{"AnswersNothing", sim::BootReply::Silent, 2}),
                         [](const ::testing::TestParamInfo<BootloaderFault>& info) { return info.param.name; });

}  // namespace
}  // namespace robustness
