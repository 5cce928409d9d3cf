// Updates that go wrong, through the main window: the bootloader rejects a
// line, a settings write is not acknowledged. Each ends with the box the
// workflow defines, and the main window is usable again afterwards.
#include <algorithm>

#include "tests/support/UpdateFixture.h"
#include "update/SettingsCopy.h"

namespace {

constexpr uint32_t kSeed = 99;
const char* const kOldFirmware = "QF1A.01.040.0000";

class UpdateFailure : public UpdateFixture {};

// Drops repeated copies of the same frame (a retried command).
std::vector<Bytes> WithoutRepeats(const std::vector<Bytes>& frames) {
    std::vector<Bytes> out;
    for (const Bytes& f : frames)
        if (out.empty() || out.back() != f) out.push_back(f);
    return out;
}

TEST_F(UpdateFailure, BootloaderRejectingALineEndsWithCode1) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", kSeed, kOldFirmware);
    family->Bootloader()->SetLineReply(3, sim::BootReply::Error);
    family->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    UpdateDriver driver;
    wxTEST_DIALOG(SelectAndUpdate(0), ExpectMessage("Code (1)", "Error!"));

    EXPECT_EQ(frame->results, (std::vector<int>{wxID_ABORT}));
    EXPECT_EQ(family->Bootloader()->GetTransfer().lines, 3u);
    EXPECT_TRUE(family->Application()->ReceivedWrites().empty());
    // The main window is back and lists the device, now in its bootloader.
    ASSERT_TRUE(frameRef);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_TRUE(RunEventsUntil([&] { return List()->GetItemCount() == 1 && Cell(0, 4) == "??.???"; }, kProbeWaitMs));
    EXPECT_TRUE(SelectButton()->IsEnabled());
}

TEST_F(UpdateFailure, DeviceLostWhileReadingEndsWithCode70) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", kSeed, kOldFirmware);
    family->PlugRunning();
    auto other = sim::FamilyDevice::Make(4, L"00000815", L"Warden", kSeed + 1, kOldFirmware);
    other->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(2));
    UpdateDriver driver;
    bool unplugged = false;
    driver.onPoll = [&](SettingsDialog& d) {
        if (!unplugged && d.Workflow().UpdateState == ReadSettings && d.Workflow().readId > 20) {
            family->Unplug();
            unplugged = true;
        }
    };
    wxTEST_DIALOG(SelectAndUpdate(RowWithSerial("00004711")), ExpectMessage("Code (70)", "Error!"));

    // The workflow had set its phase back to 0 (which would close with
    // wxID_OK); the error still returns wxID_ABORT, so the window comes back.
    EXPECT_EQ(frame->results, (std::vector<int>{wxID_ABORT}));
    EXPECT_EQ(family->BootloaderEntries(), 0u);
    ASSERT_TRUE(frameRef);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_TRUE(WaitForRows(1));
    EXPECT_GE(RowWithSerial("00000815"), 0);
}

// Firmware that does not acknowledge the write of record 15: acknowledgements
// stop after the write of record 14 and resume when the test says so.
class DeafToOneWrite : public sim::AppFirmwareDevice {
public:
    using AppFirmwareDevice::AppFirmwareDevice;

protected:
    void OnFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode) override {
        AppFirmwareDevice::OnFrame(payload, n, mode);
        if (mode == PayloadSum && n >= 2 && payload[0] == 0x01 && payload[1] == 14) {
            AckPolicy deaf;
            deaf.withhold = true;
            SetAckPolicy(deaf);
        }
    }
};

TEST_F(UpdateFailure, UnacknowledgedSettingsWriteIsReportedOnceAndFailsTheUpdate) {
    auto app =
        std::make_shared<DeafToOneWrite>(4, L"00004711", L"Warden", sim::Mrq01SettingsLayout(), kSeed, kOldFirmware);
    // Settings of its own, not the factory ones.
    for (const auto& record : FactorySettings(kSeed + 1000))
        for (size_t index = 0; index < record.second.size(); ++index)
            app->SetEntry(record.first, static_cast<int>(index), record.second[index]);
    const auto before = app->GetSettings();
    sim::FamilyDevice family(app);
    family.PlugRunning();
    auto other = sim::FamilyDevice::Make(4, L"00000815", L"Warden", kSeed + 1, kOldFirmware);
    other->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(2));
    UpdateDriver driver;
    // One box for the lost write; the writes behind it still arrive, and the
    // update ends as a failure that names the setting and the saved copy.
    wxString failure;
    wxTEST_DIALOG(SelectAndUpdate(RowWithSerial("00004711")),
                  ExpectMessage("Write abort at index 15", "Error!", [&] { app->SetAckPolicy({}); }),
                  ExpectMessage("The new firmware QF1A.01.047.0000 is installed, but 1 of its settings were not "
                                "written back (record 15).",
                                "Error!", {}, &failure));

    EXPECT_EQ(frame->results, (std::vector<int>{wxID_ABORT}));
    EXPECT_TRUE(failure.Contains(SettingsCopyStore::ForUser().Folder())) << failure;
    // Every other entry was written once; the lost one at most as retried.
    auto predicted = PredictedWrites(before);
    auto written = WithoutRepeats(app->ReceivedWrites());
    predicted.erase(std::remove_if(predicted.begin(), predicted.end(), [](const Bytes& w) { return w[1] == 15; }),
                    predicted.end());
    written.erase(std::remove_if(written.begin(), written.end(), [](const Bytes& w) { return w[1] == 15; }),
                  written.end());
    EXPECT_EQ(written, predicted);
    EXPECT_EQ(app->FirmwareName(), "QF1A.01.047.0000");
    // Two updatable devices: the main window comes back and lists both.
    ASSERT_TRUE(frameRef);
    EXPECT_TRUE(RunEventsUntil([&] { return frame->IsShown() && List()->GetItemCount() == 2; }, kProbeWaitMs));
    EXPECT_TRUE(RunEventsUntil([&] { return SelectButton()->IsEnabled(); }, kProbeWaitMs));
}

}  // namespace
