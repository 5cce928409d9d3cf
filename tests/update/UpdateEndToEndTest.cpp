// Whole updates of simulated devices through the main window and the update
// dialog: settings kept, the password prompt, a device in its bootloader and
// a firmware variant that keeps no settings.
#include <wx/checkbox.h>

#include <atomic>
#include <wx/gauge.h>

#include "tests/support/UpdateFixture.h"
#include "update/SettingsCopy.h"
#include "package/Catalogue.h"

namespace {

constexpr uint32_t kSeed = 4711;
const char* const kOldFirmware = "QF1A.01.040.0000";
const char* const kNewFirmware = "QF1A.01.047.0000";
constexpr int kNewImageIndex = 0;  // "QF1A.01.047.0000"

class UpdateEndToEnd : public UpdateFixture {};

TEST_F(UpdateEndToEnd, UnlockedDeviceIsUpdatedWithItsSettingsKept) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", kSeed, kOldFirmware);
    auto app = family->Application();
    const auto before = app->GetSettings();
    const auto factory = FactorySettings(kSeed);
    ASSERT_NE(before, factory) << "the device must hold settings of its own";
    family->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Cell(0, 3), "01.040");
    EXPECT_EQ(Cell(0, 4), "01.047");

    UpdateDriver driver;
    wxString deviceFwAtBegin;
    bool rowsShownAtBegin = false;
    driver.readyToBegin = [&](UpdateDialog& d) {
        if (!d.Workflow().InfoComplete()) return false;
        deviceFwAtBegin = InfoText(d, "Device FW");
        rowsShownAtBegin = FindControl<wxCheckBox>(&d, "ID_CHECKBOX1")->IsShown() &&
                           FindControl<wxCheckBox>(&d, "ID_CHECKBOX4")->IsShown();
        return true;
    };
    wxTEST_DIALOG(SelectAndUpdate(0), ExpectMessage("Update Ok!", "Succeeded!"));

    ASSERT_EQ(frame->results, (std::vector<int>{wxID_OK}));
    EXPECT_TRUE(frame->hiddenDuringUpdate);
    EXPECT_EQ(driver.title, "WARDEN: QF1A.01.040.0000  -->  QF1A.01.047.0000");
    EXPECT_EQ(deviceFwAtBegin, kOldFirmware);
    EXPECT_TRUE(rowsShownAtBegin);
    EXPECT_EQ(driver.maxBurnGauge, 100);

    // The new firmware runs, and every line of its image arrived valid.
    EXPECT_EQ(app->FirmwareName(), kNewFirmware);
    const auto transfer = family->Bootloader()->GetTransfer();
    EXPECT_TRUE(transfer.finished);
    EXPECT_EQ(transfer.invalidLines, 0u) << transfer.firstProblem;
    EXPECT_EQ(transfer.validLines, ImageLines(kNewImageIndex));
    EXPECT_EQ(transfer.firmwareName, kNewFirmware);

    // Every record it answered comes back as read, and nothing else is
    // written; what the tool does not write back keeps its factory value.
    EXPECT_EQ(app->ReceivedWrites(), PredictedWrites(before));
    const auto after = app->GetSettings();
    for (const auto& record : before) {
        const int id = record.first;
        const bool writtenBack = id >= 4 && id <= 202 && id != 127;
        EXPECT_EQ(after.at(id), writtenBack ? record.second : factory.at(id)) << "record " << id;
    }
    // Every settings record was requested, once per id of both ranges.
    auto requests = FramesStartingWith(*app, {0x03});
    EXPECT_EQ(requests.size(), 142u);
    // The dialog ended the access when it went.
    auto frames = app->ReceivedFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().payload, (Bytes{0x2C, 0xDD}));

    // One updatable device and a successful update: the program ends.
    EXPECT_TRUE(WaitForMainWindowClosed());
}

Bytes PasswordFrame(const std::string& password) {
    Bytes frame{0x2C, 0x55};
    for (size_t i = 0; i < 16; ++i) frame.push_back(i < password.size() ? static_cast<uint8_t>(password[i]) : 0xFF);
    return frame;
}

TEST_F(UpdateEndToEnd, LockedDeviceAsksForThePasswordInBothPasses) {
    const std::string password = "Kestrel-7";
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", kSeed, kOldFirmware);
    auto app = family->Application();
    app->SetPassword(password);
    // The firmware comes back locked after its restart, as a real device
    // does (the simulated one would otherwise keep the access open).
    std::atomic<bool> relocked{false};
    auto enterBootloader = app->onEnterBootloader;
    app->onEnterBootloader = [&, enterBootloader] {
        app->SetPassword(password);
        relocked = true;
        enterBootloader();
    };
    const auto before = app->GetSettings();
    family->PlugRunning();
    // A second updatable device keeps the program running afterwards.
    auto other = sim::FamilyDevice::Make(4, L"00000815", L"Warden", kSeed + 1, kOldFirmware);
    other->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(2));
    EXPECT_EQ(frame->UpdatableCount(), 2u);
    const long row = RowWithSerial("00004711");

    UpdateDriver driver;
    int readsWhenPrompted = -1;
    wxTEST_DIALOG(SelectAndUpdate(row), ExpectPassword::Enter("wrong").Describe("first prompt"),
                  ExpectPassword::Enter(
                      password, [&] { readsWhenPrompted = static_cast<int>(FramesStartingWith(*app, {0x03}).size()); })
                      .Describe("prompt after the wrong password"),
                  ExpectPassword::Enter(password).Describe("prompt after the restart"),
                  ExpectMessage("Update Ok!", "Succeeded!"));

    ASSERT_EQ(frame->results, (std::vector<int>{wxID_OK}));
    EXPECT_TRUE(relocked);
    EXPECT_EQ(readsWhenPrompted, 0) << "nothing is read before access is granted";
    // The password went out as its 16 bytes, 0xFF filled.
    EXPECT_EQ(FramesStartingWith(*app, {0x2C, 0x55}),
              (std::vector<Bytes>{PasswordFrame("wrong"), PasswordFrame(password), PasswordFrame(password)}));
    EXPECT_EQ(app->FirmwareName(), kNewFirmware);
    EXPECT_EQ(app->ReceivedWrites(), PredictedWrites(before));
    // The untouched device was not contacted by the update.
    EXPECT_TRUE(FramesStartingWith(*other->Application(), {0x2C}).empty());

    // Two updatable devices: the main window comes back and lists the
    // device with its new firmware.
    ASSERT_TRUE(frameRef);
    EXPECT_TRUE(RunEventsUntil(
        [&] {
            return frameRef && frame->IsShown() && List()->GetItemCount() == 2 && RowWithSerial("00004711") >= 0 &&
                   Cell(RowWithSerial("00004711"), 3) == "01.047";
        },
        kProbeWaitMs));
}

TEST_F(UpdateEndToEnd, CancelledPasswordFlashesNothingAndKeepsTheMainWindow) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", kSeed, kOldFirmware);
    auto app = family->Application();
    app->SetPassword("secret");
    family->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    UpdateDriver driver;
    wxTEST_DIALOG(SelectAndUpdate(0), ExpectPassword::Cancel());

    // Not a success: the program does not end although the device was the
    // only one to update.
    EXPECT_EQ(frame->results, (std::vector<int>{wxID_ABORT}));
    EXPECT_EQ(family->BootloaderEntries(), 0u);
    EXPECT_TRUE(FramesStartingWith(*app, {0xFC}).empty());
    EXPECT_TRUE(FramesStartingWith(*app, {0x03}).empty());
    EXPECT_TRUE(FramesStartingWith(*app, {0x2C, 0x55}).empty());
    EXPECT_EQ(app->FirmwareName(), kOldFirmware);
    EXPECT_TRUE(RunEventsUntil([&] { return frameRef && frame->IsShown(); }, 5000));
}

// A locked device, Cancel at the password prompt after flashing: the box
// says what happened, the main window stays, and selecting the device again
// offers the saved settings, which then all reach the device.
TEST_F(UpdateEndToEnd, SettingsNotWrittenBackAreRestoredFromTheSavedCopy) {
    const std::string password = "Kestrel-7";
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", kSeed, kOldFirmware);
    auto app = family->Application();
    app->SetPassword(password);
    auto enterBootloader = app->onEnterBootloader;
    app->onEnterBootloader = [&, enterBootloader] {
        app->SetPassword(password);  // back from its restart locked
        enterBootloader();
    };
    const auto before = app->GetSettings();
    family->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    wxString failure;
    {
        UpdateDriver driver;
        wxTEST_DIALOG(SelectAndUpdate(0), ExpectPassword::Enter(password), ExpectPassword::Cancel(),
                      ExpectMessage("No password was given.", "Error!", {}, &failure));
    }
    ASSERT_EQ(frame->results, (std::vector<int>{wxID_ABORT}));
    EXPECT_TRUE(failure.Contains("The new firmware QF1A.01.047.0000 is installed")) << failure;
    EXPECT_TRUE(failure.Contains(SettingsCopyStore::ForUser().Folder())) << failure;
    EXPECT_EQ(app->FirmwareName(), kNewFirmware);
    EXPECT_TRUE(app->ReceivedWrites().empty());
    EXPECT_NE(app->GetSettings(), before) << "the firmware came back with its factory settings";

    // The main window stays, lists the device again and lets it be chosen.
    ASSERT_TRUE(RunEventsUntil(
        [&] { return frameRef && frame->IsShown() && List()->GetItemCount() == 1 && SelectButton()->IsEnabled(); },
        kProbeWaitMs));
    {
        UpdateDriver driver;
        driver.pressBegin = false;  // the restore starts from the question
        // A restore flashes nothing, and says so: no "old --> new", no "Update Ok!".
        wxString titleAtTheEnd;
        const auto readTitle = [&] {
            for (wxWindow* window : wxTopLevelWindows)
                if (auto* dialog = dynamic_cast<UpdateDialog*>(window)) titleAtTheEnd = dialog->GetTitle();
        };
        wxTEST_DIALOG(SelectAndUpdate(0), ExpectMessage::Restore(true), ExpectPassword::Enter(password),
                      ExpectMessage("Settings restored!", "Succeeded!", readTitle));
        EXPECT_FALSE(driver.beginPressed);
        EXPECT_EQ(titleAtTheEnd, "WARDEN: restoring the saved settings");
    }
    EXPECT_EQ(frame->results, (std::vector<int>{wxID_ABORT, wxID_OK}));
    // Every setting an update writes back, from the records the device had.
    EXPECT_EQ(app->ReceivedWrites(), PredictedWrites(before));
    EXPECT_EQ(family->BootloaderEntries(), 1u) << "a restore flashes nothing";
    // Written back: the copy is not offered again.
    std::string path, error;
    SettingsCopy copy;
    EXPECT_EQ(SettingsCopyStore::ForUser().FindPending(4, "00004711", path, copy, error),
              SettingsCopyStore::Lookup::None);
}

TEST_F(UpdateEndToEnd, DeviceInItsBootloaderIsFlashedOnly) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", kSeed, kOldFirmware);
    family->PlugInBootloader();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Cell(0, 0), "WARDEN");
    EXPECT_EQ(Cell(0, 4), "??.???");

    UpdateDriver driver;
    bool rowsGreyed = false;
    wxString deviceFwText;
    driver.readyToBegin = [&](UpdateDialog& d) {
        rowsGreyed = !FindControl<wxCheckBox>(&d, "ID_CHECKBOX1")->IsEnabled() &&
                     !FindControl<wxCheckBox>(&d, "ID_CHECKBOX3")->IsEnabled() &&
                     !FindControl<wxCheckBox>(&d, "ID_CHECKBOX4")->IsEnabled() &&
                     !FindControl<wxGauge>(&d, "ID_GAUGE2")->IsEnabled() &&
                     !FindControl<wxGauge>(&d, "ID_GAUGE3")->IsEnabled() &&
                     FindControl<wxCheckBox>(&d, "ID_CHECKBOX2")->IsEnabled();
        return d.IsBootloaderMode();
    };
    driver.onPoll = [&](UpdateDialog& d) { deviceFwText = InfoText(d, "Device FW"); };
    std::vector<wxString> offered;
    wxTEST_DIALOG(SelectAndUpdate(0), ExpectImageChoice(kNewFirmware, &offered),
                  ExpectMessage("Update Ok!", "Succeeded!"));

    EXPECT_EQ(frame->results, (std::vector<int>{wxID_OK}));
    EXPECT_EQ(offered.size(), 9u) << "the family-1 images";
    EXPECT_EQ(driver.title, "WARDEN:   -->  QF1A.01.047.0000");
    EXPECT_TRUE(rowsGreyed);
    EXPECT_EQ(deviceFwText, "N/A");
    // Burning only: no access check, no reboot wait.
    for (UpdateStateValue state : driver.statesSeen) {
        EXPECT_NE(state, UpdateStateValue::WaitReboot);
        EXPECT_NE(state, UpdateStateValue::AccessWait);
        EXPECT_NE(state, UpdateStateValue::ReadSettings);
    }
    const auto transfer = family->Bootloader()->GetTransfer();
    EXPECT_TRUE(transfer.finished);
    EXPECT_EQ(transfer.invalidLines, 0u) << transfer.firstProblem;
    EXPECT_EQ(transfer.validLines, ImageLines(kNewImageIndex));
    EXPECT_TRUE(family->Application()->ReceivedFrames().empty());
    EXPECT_TRUE(WaitForMainWindowClosed());
}

TEST_F(UpdateEndToEnd, NVariantFirmwareKeepsNoSettings) {
    auto family = sim::FamilyDevice::Make(4, L"00004711", L"Warden", kSeed, "QF1N.01.010.0000");
    auto app = family->Application();
    family->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Cell(0, 4), "01.017");

    UpdateDriver driver;
    bool rowsHidden = false;
    driver.readyToBegin = [&](UpdateDialog& d) {
        if (!d.Workflow().InfoComplete()) return false;
        rowsHidden = !FindControl<wxCheckBox>(&d, "ID_CHECKBOX1")->IsShown() &&
                     !FindControl<wxGauge>(&d, "ID_GAUGE2")->IsShown() &&
                     !FindControl<wxCheckBox>(&d, "ID_CHECKBOX4")->IsShown() &&
                     !FindControl<wxGauge>(&d, "ID_GAUGE3")->IsShown() &&
                     FindControl<wxCheckBox>(&d, "ID_CHECKBOX2")->IsShown();
        return true;
    };
    wxTEST_DIALOG(SelectAndUpdate(0), ExpectMessage("Update Ok!", "Succeeded!"));

    EXPECT_EQ(frame->results, (std::vector<int>{wxID_OK}));
    EXPECT_TRUE(rowsHidden);
    EXPECT_EQ(app->FirmwareName(), "QF1N.01.017.0000");
    EXPECT_TRUE(FramesStartingWith(*app, {0x03}).empty());
    EXPECT_TRUE(app->ReceivedWrites().empty());
    EXPECT_TRUE(WaitForMainWindowClosed());
}

}  // namespace
