#include "tests/robustness/ScenarioFixture.h"

#include <wx/app.h>
#include <wx/stopwatch.h>

#include "package/Catalogue.h"

namespace robustness {

// ---- FaultyFirmware ----------------------------------------------------------

void FaultyFirmware::OnFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode) {
    if (garbage) SendGarbage();
    if (beforeAnswer && !beforeAnswer(Bytes(payload, payload + n))) return;
    AppFirmwareDevice::OnFrame(payload, n, mode);
}

void FaultyFirmware::SendGarbage() {
    // Complete frames whose checksum fits neither sum.
    SendOptions corrupt;
    corrupt.corruptChecksum = true;
    SendFrame(Bytes{5, 0x42}, PayloadSum, corrupt);
    SendFrame(Bytes(90, 0x17), PayloadSum, corrupt);
    // Empty frames, then a report that does not start with a frame.
    const uint8_t empty[] = {0xBE, 0x00, 0xBE, 0x00};
    SendReport(empty, sizeof empty);
    const uint8_t stray[] = {0x00, 0xBE, 0x03, 0x01, 0x02, 0x03, 0x00, 0x06, 0x55, 0xAA};
    SendReport(stray, sizeof stray);
    // A frame with the bootloader's checksum.
    SendFrame(Bytes{'j', 'u', 'n', 'k'}, FullSum);
    garbageReportsSent += 6;
}

// ---- ScenarioFixture ---------------------------------------------------------

void ScenarioFixture::TearDown() {
    // Nothing scheduled by a scenario may outlive it.
    sim::Bus::Instance().Reset();
    UpdateFixture::TearDown();
}

void ScenarioFixture::MakeDevice(const std::string& firmware, sim::FamilyDevice::Options options) {
    constexpr uint32_t kSeed = 4242;
    app = std::make_shared<FaultyFirmware>(4, kSerial, L"Warden", sim::Mrq01SettingsLayout(), kSeed, firmware);
    // Settings of its own, unlike those it comes back with after a restart.
    for (const auto& record : FactorySettings(kSeed ^ 0x5EED5EEDu))
        for (size_t index = 0; index < record.second.size(); ++index)
            app->SetEntry(record.first, static_cast<int>(index), record.second[index]);
    family = std::make_shared<sim::FamilyDevice>(app, options);
    firmwareBefore = firmware;
}

int ScenarioFixture::RunUpdate(long row, const Expectations& boxes, std::function<void(SettingsDialog&)> onPoll,
                               std::function<bool(SettingsDialog&)> readyToBegin) {
    if (!frameRef) {
        ADD_FAILURE() << "no main window";
        return 0;
    }
    const size_t resultsBefore = frame->results.size();
    UpdateDriver driver;
    if (readyToBegin) driver.readyToBegin = readyToBegin;
    wxStopWatch watch;
    driver.onPoll = [&](SettingsDialog& d) {
        if (onPoll) onPoll(d);
        if (!hung && watch.Time() > kHangMs) {
            // Out of a hung update, so that the test can report it.
            hung = true;
            ADD_FAILURE() << "the update hangs in workflow state " << d.Workflow().UpdateState;
            d.EndModal(wxID_CANCEL);
        }
    };
    {
        UpdateTestHook hook(__FILE__, __LINE__, "RunUpdate");
        for (const auto& box : boxes) hook.AddExpectation(*box);
        SelectAndUpdate(row);
        hook.CheckUnmetExpectations();
    }
    // Read at once: after a success with one updatable device the main
    // window is closing, but it is still there until events run.
    if (!frameRef || frame->results.size() == resultsBefore) return 0;
    return frame->results.back();
}

void ScenarioFixture::ExpectMainWindowBack() {
    ASSERT_TRUE(frameRef) << "the main window is gone";
    EXPECT_TRUE(frame->IsShown());
    EXPECT_FALSE(frame->IsBeingDeleted());
}

void ScenarioFixture::EnsureMainWindow() {
    // After a successful update of the only updatable device the main
    // window closes (the program ends): wait until it is gone, then start
    // the program again.
    if (frameRef && (wxTheApp->IsScheduledForDestruction(frame) || !frame->IsShown())) {
        EXPECT_TRUE(WaitForMainWindowClosed());
    }
    if (!frameRef) OpenMainWindow();
}

void ScenarioFixture::SecondUpdateSucceeds() {
    EnsureMainWindow();
    // A device plugged back by the scenario may still be on its way (its
    // restart is timed on the bus); give it time on a slow machine.
    RunEventsUntil([&] { return family->Bootloader()->IsPlugged() || app->IsPlugged(); }, 15000);
    const bool inBootloader = family->Bootloader()->IsPlugged();
    ASSERT_TRUE(inBootloader || app->IsPlugged()) << "the scenario left the device off the bus";
    // The list is refreshed shortly after an update closed; until then it
    // may still show the device as it was.
    RunEventsFor(400);
    auto listed = [&] {
        if (!frameRef || List()->GetItemCount() != 1 || !SelectButton()->IsEnabled()) return false;
        return inBootloader ? Cell(0, 4) == "??.???" : Cell(0, 1) == kSerialColumn;
    };
    ASSERT_TRUE(RunEventsUntil(listed, kProbeWaitMs)) << "the device is not listed as selectable";

    const bool variantN = firmwareBefore[3] == 'N';
    const char* newFirmware = variantN ? kNewNVariant : kNewFirmware;
    const auto before = app->GetSettings();
    app->ClearReceivedWrites();

    Expectations boxes;
    if (inBootloader) {
        boxes.push_back(Expect(ExpectImageChoice(newFirmware)));
    }
    boxes.push_back(Expect(ExpectMessage("Update Ok!", "Succeeded!")));
    EXPECT_EQ(RunUpdate(0, boxes), wxID_OK);

    EXPECT_TRUE(RunEventsUntil([&] { return app->IsPlugged() && app->FirmwareName() == newFirmware; }, 10000));
    if (!inBootloader && !variantN) {
        // A running device gets back every setting it had.
        EXPECT_EQ(app->ReceivedWrites(), PredictedWrites(before));
    }
}

void ScenarioFixture::After(uint32_t delayMs, std::function<void()> action) {
    sim::Bus::Instance().After(delayMs, std::move(action));
}

}  // namespace robustness
