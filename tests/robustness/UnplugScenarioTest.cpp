// The device is unplugged at each step of an update, and in most cases
// plugged back in. Each scenario checks the outcome the workflow defines
// for it (no crash, no hang), that the main window comes back usable, and
// that a second update of the same device succeeds.
#include <atomic>

#include "tests/robustness/ScenarioFixture.h"

namespace robustness {
namespace {

class UnplugScenarios;

struct UnplugScenario {
    const char* name;
    const char* firmware;
    // Before the device is plugged in: faults and triggers.
    std::function<void(UnplugScenarios&)> arrange;
    // Every poll while the dialog is open (GUI thread): pulls the plug.
    std::function<void(UnplugScenarios&, SettingsDialog&)> during;
    // The boxes the update shows, in order, and what the dialog returns.
    std::function<Expectations()> boxes;
    int result;
    // After the update: what must hold.
    std::function<void(UnplugScenarios&)> verify;
    // Before the second update: puts the device back in a sane state.
    std::function<void(UnplugScenarios&)> recover;
};

class UnplugScenarios : public ScenarioFixture, public ::testing::WithParamInterface<UnplugScenario> {
public:
    using ScenarioFixture::After;
    using ScenarioFixture::app;
    using ScenarioFixture::family;
    std::atomic<bool> pulled{false};
    sim::AppFirmwareDevice::Settings settingsBefore;

    // The settings the tool writes back (ids 4..202 but the direct value)
    // are the device's own again.
    void ExpectSettingsKept() {
        const auto after = app->GetSettings();
        for (const auto& record : settingsBefore) {
            const int id = record.first;
            if (id < 4 || id > 202 || id == 127) continue;
            EXPECT_EQ(after.at(id), record.second) << "record " << id;
        }
    }
    void ExpectNotFlashed() {
        EXPECT_EQ(family->BootloaderEntries(), 0u);
        EXPECT_EQ(app->FirmwareName(), firmwareBefore);
        EXPECT_TRUE(app->ReceivedWrites().empty());
        EXPECT_EQ(app->GetSettings(), settingsBefore);
    }
};

Expectations UpdateOk() { return {Expect(ExpectMessage("Update Ok!", "Succeeded!"))}; }
Expectations ErrorBox(int code) { return {Expect(ExpectMessage(wxString::Format("Code (%d)", code), "Error!"))}; }

const UnplugScenario kScenarios[] = {
    {"InformationSequence",
     kOldNVariant,
     [](UnplugScenarios& f) {
         // Leaves the bus when asked for 0x13 (step 3), back a second later.
         f.app->beforeAnswer = [&f](const Bytes& payload) {
             if (payload != Bytes{0x13} || f.pulled.exchange(true)) return true;
             f.family->Unplug();
             f.After(1000, [&f] { f.family->PlugRunning(); });
             return false;
         };
     },
     {},
     UpdateOk,
     wxID_OK,
     [](UnplugScenarios& f) {
         // The sequence ran again after the device came back.
         EXPECT_GE(UnplugScenarios::FramesStartingWith(*f.app, {0x13}).size(), 2u);
         EXPECT_EQ(f.app->FirmwareName(), kNewNVariant);
     },
     {}},

    {"ReadingSettings",
     kOldFirmware,
     {},
     [](UnplugScenarios& f, SettingsDialog& d) {
         if (d.Workflow().UpdateState != ReadSettings || d.Workflow().readId < 40 || f.pulled.exchange(true)) return;
         f.family->Unplug();
         f.After(5000, [&f] { f.family->PlugRunning(); });
     },
     [] { return ErrorBox(70); },
     wxID_ABORT,
     [](UnplugScenarios& f) { f.ExpectNotFlashed(); },
     {}},

    {"EnteringTheBootloader",
     kOldFirmware,
     [](UnplugScenarios& f) {
         // Pulled while restarting into its bootloader; plugged back into
         // the bootloader 2.5 s later.
         f.app->onEnterBootloader = [&f] {
             f.pulled = true;
             f.family->Unplug();
             f.After(2500, [&f] { f.family->PlugInBootloader(); });
         };
     },
     {},
     UpdateOk,
     wxID_OK,
     [](UnplugScenarios& f) {
         EXPECT_EQ(f.app->FirmwareName(), kNewFirmware);
         f.ExpectSettingsKept();
     },
     {}},

    {"Identification",
     kOldNVariant,
     [](UnplugScenarios& f) { f.family->Bootloader()->SetIgnoredHandshakes(UINT32_MAX); },
     [](UnplugScenarios& f, SettingsDialog&) {
         if (f.family->Bootloader()->GetTransfer().handshakes < 2 || f.pulled.exchange(true)) return;
         f.family->Unplug();
         f.After(1500, [&f] {
             f.family->Bootloader()->SetIgnoredHandshakes(0);
             f.family->PlugInBootloader();
         });
     },
     UpdateOk,
     wxID_OK,
     [](UnplugScenarios& f) { EXPECT_EQ(f.app->FirmwareName(), kNewNVariant); },
     {}},

    {"MidTransfer", kOldNVariant,
     [](UnplugScenarios& f) { f.family->Bootloader()->SetLineReply(10, sim::BootReply::DropOff); },
     [](UnplugScenarios& f, SettingsDialog&) {
         // The fault happened once the bootloader has left the bus at line 10.
         auto bootloader = f.family->Bootloader();
         if (bootloader->GetTransfer().lines == 10 && !bootloader->IsPlugged()) f.pulled = true;
     },
     [] { return ErrorBox(2); }, wxID_ABORT,
     [](UnplugScenarios& f) {
         const auto transfer = f.family->Bootloader()->GetTransfer();
         EXPECT_EQ(transfer.lines, 10u);
         EXPECT_FALSE(transfer.finished);
         EXPECT_FALSE(f.family->Bootloader()->IsPlugged());
     },
     [](UnplugScenarios& f) {
         // Plugged back in, it is still in its bootloader.
         f.family->Bootloader()->SetLineReply(10, sim::BootReply::Ok);
         f.family->PlugInBootloader();
     }},

    {"RebootWait",
     kOldFirmware,
     [](UnplugScenarios& f) {
         // The new firmware is off the bus for 3 s of the reboot wait.
         f.family->Bootloader()->SetOnFinished([&f](const std::string& name) {
             f.pulled = true;
             f.After(3000, [&f, name] {
                 f.app->SetFirmwareName(name);
                 f.app->ResetToFactorySettings();
                 f.family->PlugRunning();
             });
         });
     },
     {},
     UpdateOk,
     wxID_OK,
     [](UnplugScenarios& f) {
         EXPECT_EQ(f.app->FirmwareName(), kNewFirmware);
         f.ExpectSettingsKept();
     },
     {}},

    {"WritingSettings",
     kOldFirmware,
     {},
     [](UnplugScenarios& f, SettingsDialog& d) {
         // Pulled while writing; plugged back once the workflow, having
         // failed to write to it, waits for it to come back.
         if (d.Workflow().UpdateState == WriteSettings && d.Workflow().writeId >= 60 && !f.pulled.exchange(true)) {
             f.family->Unplug();
         } else if (f.pulled && d.Workflow().UpdateState == WaitReboot && !f.app->IsPlugged()) {
             f.family->PlugRunning();
         }
     },
     UpdateOk,
     wxID_OK,
     [](UnplugScenarios& f) {
         EXPECT_EQ(f.app->FirmwareName(), kNewFirmware);
         f.ExpectSettingsKept();
     },
     {}},
};

TEST_P(UnplugScenarios, EndsAsDefinedAndTheDeviceStaysUpdatable) {
    const UnplugScenario& s = GetParam();
    MakeDevice(s.firmware);
    settingsBefore = app->GetSettings();
    if (s.arrange) s.arrange(*this);
    family->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    std::function<void(SettingsDialog&)> during;
    if (s.during) during = [&](SettingsDialog& d) { s.during(*this, d); };
    EXPECT_EQ(RunUpdate(RowWithSerial(kSerialColumn), s.boxes(), during), s.result);
    EXPECT_TRUE(pulled) << "the scenario's fault never happened";
    if (s.verify) s.verify(*this);
    if (s.result != wxID_OK) ExpectMainWindowBack();

    if (s.recover) s.recover(*this);
    SecondUpdateSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Unplug, UnplugScenarios, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<UnplugScenario>& info) { return info.param.name; });

// The firmware probe of the device list: the device leaves the bus when it
// is asked for its firmware and comes back once the probe has given up.
// Its row stays blocked until the list is refreshed.
TEST_F(ScenarioFixture, UnplugDuringTheProbeBlocksTheRowUntilRefreshed) {
    MakeDevice(kOldNVariant);
    std::atomic<bool> pulled{false};
    app->beforeAnswer = [&](const Bytes& payload) {
        if (payload != Bytes{0x0D} || pulled.exchange(true)) return true;
        family->Unplug();
        After(8000, [this] { family->PlugRunning(); });
        return false;
    };
    family->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(RunEventsUntil([&] { return pulled && List()->GetItemCount() == 1; }, kProbeWaitMs));
    EXPECT_EQ(Cell(0, 3), "--.---");
    EXPECT_FALSE(SelectButton()->IsEnabled());

    // Back on the bus; the user refreshes the list.
    ASSERT_TRUE(RunEventsUntil([&] { return app->IsPlugged(); }, 15000));
    auto* refresh = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_BUTTON3", frame));
    ASSERT_TRUE(refresh && refresh->IsEnabled());
    PressButton(refresh);
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Cell(0, 3), "01.010");
    SecondUpdateSucceeds();
}

}  // namespace
}  // namespace robustness
