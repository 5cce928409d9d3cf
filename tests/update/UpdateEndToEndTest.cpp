// Whole updates of simulated devices through the main window and the update
// dialog: settings kept, the password prompt, a device in its bootloader and
// a firmware variant that keeps no settings.
#include <wx/checkbox.h>
#include <wx/gauge.h>

#include "UpdateFixture.h"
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
    driver.readyToBegin = [&](SettingsDialog& d) {
        if (d.Workflow().InfoStep != 7) return false;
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

}  // namespace
