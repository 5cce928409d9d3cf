// Updates that go wrong, on the virtual clock: the bootloader rejects a
// line, the device is lost while its settings are read, a settings write is
// not acknowledged. Each ends with the box the workflow defines, and the
// device list the main window shows afterwards lets the user go on.
#include <algorithm>

#include "discovery/DeviceDiscovery.h"
#include "sim/FamilyDevice.h"
#include "tests/support/SimUpdateChecks.h"
#include "tests/support/VirtualUpdate.h"
#include "update/UpdateRunner.h"

namespace {

using sim_checks::FactorySettings;
using sim_checks::PredictedWrites;
using virtual_update::DialogRun;
using virtual_update::DialogScript;
using virtual_update::UserView;

constexpr uint32_t kSeed = 99;
const char* const kOldFirmware = "QF1A.01.040.0000";
// The main window lists the devices again this long after the dialog.
constexpr uint64_t kRelistAfterMs = 200;

class UpdateFailure : public virtual_update::VirtualUpdateFixture {
protected:
    // The list the main window shows once it is back.
    std::vector<DeviceRecord> ListedAfterTheDialog() {
        Pass(kRelistAfterMs);
        return ListDevices();
    }
};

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

    const std::vector<DeviceRecord> listed = ListDevices();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_FALSE(listed[0].blocked) << "the device can be selected";
    UserView view;
    const DialogRun run = RunDialog(listed[0], view);

    ASSERT_TRUE(run.closed) << "the dialog hangs";
    EXPECT_EQ(run.result, wxID_ABORT);
    EXPECT_EQ(view.BoxFirstLines(), (std::vector<std::string>{"Code (1)"}));
    EXPECT_EQ(view.prompts, 0);
    EXPECT_EQ(family->Bootloader()->GetTransfer().lines, 3u);
    EXPECT_TRUE(family->Application()->ReceivedWrites().empty());
    // The list shows the device, now in its bootloader, ready to be chosen.
    const std::vector<DeviceRecord> after = ListedAfterTheDialog();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(DeviceRowTexts(after[0])[4], L"??.???");
    EXPECT_EQ(FirstSelectableRow(after.data(), static_cast<uint32_t>(after.size())), 0);
}

TEST_F(UpdateFailure, DeviceLostWhileReadingEndsWithCode70) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", kSeed, kOldFirmware);
    family->PlugRunning();
    auto other = sim::FamilyDevice::Make(4, L"00000815", L"Warden", kSeed + 1, kOldFirmware);
    other->PlugRunning();

    ASSERT_EQ(ListDevices().size(), 2u);
    UserView view;
    DialogScript script;
    bool unplugged = false;
    script.onPoll = [&](UpdateRunner& r) {
        if (!unplugged && r.Workflow().State() == UpdateStateValue::ReadSettings &&
            r.Workflow().Progress().recordId > 20) {
            family->Unplug();
            unplugged = true;
        }
    };
    const DeviceRecord record = Listed(L"00004711");
    ASSERT_FALSE(record.blocked) << "the device can be selected";
    const DialogRun run = RunDialog(record, view, script);

    // The workflow had set its phase back to 0 (which would close with
    // wxID_OK); the error still returns wxID_ABORT, so the window comes back.
    ASSERT_TRUE(run.closed) << "the dialog hangs";
    ASSERT_TRUE(unplugged);
    EXPECT_EQ(run.result, wxID_ABORT);
    EXPECT_EQ(view.BoxFirstLines(), (std::vector<std::string>{"Code (70)"}));
    EXPECT_EQ(family->BootloaderEntries(), 0u);
    // The other device is listed alone, ready to be chosen.
    const std::vector<DeviceRecord> after = ListedAfterTheDialog();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(std::wstring(after[0].serial), L"00000815");
    EXPECT_EQ(FirstSelectableRow(after.data(), static_cast<uint32_t>(after.size())), 0);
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

    ASSERT_EQ(ListDevices().size(), 2u);
    UserView view;
    // The device acknowledges again while the box about the lost write is up.
    view.onBox = [&](const std::string& text) {
        if (text == "Write abort at index 15") app->SetAckPolicy({});
    };
    const DeviceRecord record = Listed(L"00004711");
    ASSERT_FALSE(record.blocked) << "the device can be selected";
    const DialogRun run = RunDialog(record, view);

    // One box for the lost write; the writes behind it still arrive, and the
    // update ends as a failure that names the setting and the saved copy.
    ASSERT_TRUE(run.closed) << "the dialog hangs";
    EXPECT_EQ(run.result, wxID_ABORT);
    EXPECT_EQ(view.BoxFirstLines(),
              (std::vector<std::string>{"Write abort at index 15",
                                        "The new firmware QF1A.01.047.0000 is installed, but 1 of its settings were "
                                        "not written back (record 15)."}));
    EXPECT_EQ(view.prompts, 0);
    ASSERT_FALSE(view.boxes.empty());
    EXPECT_NE(view.boxes.back().find(Copies().Folder()), std::string::npos) << view.boxes.back();
    // Every other entry was written once; the lost one at most as retried.
    auto predicted = PredictedWrites(before);
    auto written = WithoutRepeats(app->ReceivedWrites());
    predicted.erase(std::remove_if(predicted.begin(), predicted.end(), [](const Bytes& w) { return w[1] == 15; }),
                    predicted.end());
    written.erase(std::remove_if(written.begin(), written.end(), [](const Bytes& w) { return w[1] == 15; }),
                  written.end());
    EXPECT_EQ(written, predicted);
    EXPECT_EQ(app->FirmwareName(), "QF1A.01.047.0000");
    // Two updatable devices: both are listed again, one ready to be chosen.
    const std::vector<DeviceRecord> after = ListedAfterTheDialog();
    EXPECT_EQ(after.size(), 2u);
    EXPECT_GE(FirstSelectableRow(after.data(), static_cast<uint32_t>(after.size())), 0);
}

}  // namespace
