// The device is unplugged at each step of an update, and in most cases
// plugged back in, on the virtual clock without a window. Each scenario
// checks the outcome the workflow defines for it (no crash, no hang within
// the scenario deadline of device time), that the device is listed again as
// the main window would list it, and that a second update of the same
// device succeeds.
#include <atomic>

#include "discovery/DeviceDiscovery.h"
#include "tests/robustness/VirtualScenario.h"
#include "update/UpdateRunner.h"

namespace robustness {
namespace {

using virtual_update::DialogRun;
using virtual_update::DialogScript;
using virtual_update::UserView;

class UnplugScenarios;

struct UnplugScenario {
    const char* name;
    const char* firmware;
    // Before the device is plugged in: faults and triggers.
    std::function<void(UnplugScenarios&)> arrange;
    // Every poll (20 ms of device time) while the dialog is open: pulls the
    // plug.
    std::function<void(UnplugScenarios&, UpdateRunner&)> during;
    // The boxes the update shows, by their first lines, in order, and what
    // the dialog returns.
    std::vector<std::string> boxes;
    int result;
    // After the update: what must hold.
    std::function<void(UnplugScenarios&)> verify;
    // Before the second update: puts the device back in a sane state.
    std::function<void(UnplugScenarios&)> recover;
};

class UnplugScenarios : public VirtualScenario, public ::testing::WithParamInterface<UnplugScenario> {
public:
    using VirtualScenario::app;
    using VirtualScenario::family;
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

const std::vector<std::string> kUpdateOk{"Update Ok!"};

std::vector<std::string> ErrorBox(int code) { return {"Code (" + std::to_string(code) + ")"}; }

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
     kUpdateOk,
     wxID_OK,
     [](UnplugScenarios& f) {
         // The sequence ran again after the device came back.
         EXPECT_GE(FramesStartingWith(*f.app, {0x13}).size(), 2u);
         EXPECT_EQ(f.app->FirmwareName(), kNewNVariant);
     },
     {}},

    {"ReadingSettings",
     kOldFirmware,
     {},
     [](UnplugScenarios& f, UpdateRunner& r) {
         if (r.Workflow().State() != UpdateStateValue::ReadSettings || r.Workflow().Progress().recordId < 40 ||
             f.pulled.exchange(true))
             return;
         f.family->Unplug();
         f.After(5000, [&f] { f.family->PlugRunning(); });
     },
     ErrorBox(70),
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
     kUpdateOk,
     wxID_OK,
     [](UnplugScenarios& f) {
         EXPECT_EQ(f.app->FirmwareName(), kNewFirmware);
         f.ExpectSettingsKept();
     },
     {}},

    {"Identification",
     kOldNVariant,
     [](UnplugScenarios& f) { f.family->Bootloader()->SetIgnoredHandshakes(UINT32_MAX); },
     [](UnplugScenarios& f, UpdateRunner&) {
         if (f.family->Bootloader()->GetTransfer().handshakes < 2 || f.pulled.exchange(true)) return;
         f.family->Unplug();
         f.After(1500, [&f] {
             f.family->Bootloader()->SetIgnoredHandshakes(0);
             f.family->PlugInBootloader();
         });
     },
     kUpdateOk,
     wxID_OK,
     [](UnplugScenarios& f) { EXPECT_EQ(f.app->FirmwareName(), kNewNVariant); },
     {}},

    {"MidTransfer", kOldNVariant,
     [](UnplugScenarios& f) { f.family->Bootloader()->SetLineReply(10, sim::BootReply::DropOff); },
     [](UnplugScenarios& f, UpdateRunner&) {
         // The fault happened once the bootloader has left the bus at line 10.
         auto bootloader = f.family->Bootloader();
         if (bootloader->GetTransfer().lines == 10 && !bootloader->IsPlugged()) f.pulled = true;
     },
     ErrorBox(2), wxID_ABORT,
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
     kUpdateOk,
     wxID_OK,
     [](UnplugScenarios& f) {
         EXPECT_EQ(f.app->FirmwareName(), kNewFirmware);
         f.ExpectSettingsKept();
     },
     {}},

    {"WritingSettings",
     kOldFirmware,
     {},
     [](UnplugScenarios& f, UpdateRunner& r) {
         // Pulled while writing; plugged back once the workflow, having
         // failed to write to it, waits for it to come back.
         if (r.Workflow().State() == UpdateStateValue::WriteSettings && r.Workflow().Progress().recordId >= 60 &&
             !f.pulled.exchange(true)) {
             f.family->Unplug();
         } else if (f.pulled && r.Workflow().State() == UpdateStateValue::WaitReboot && !f.app->IsPlugged()) {
             f.family->PlugRunning();
         }
     },
     kUpdateOk,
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

    const DeviceRecord record = Row(ListDevices(), kSerial);
    ASSERT_FALSE(record.blocked) << "the device is not listed as selectable";
    UserView view;
    DialogScript script;
    if (s.during) script.onPoll = [&](UpdateRunner& r) { s.during(*this, r); };
    const DialogRun run = RunUpdate(record, view, script);
    EXPECT_EQ(run.result, s.result);
    ExpectBoxes(view, s.boxes);
    EXPECT_TRUE(pulled) << "the scenario's fault never happened";
    if (s.verify) s.verify(*this);

    if (s.recover) s.recover(*this);
    SecondUpdateSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Unplug, UnplugScenarios, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<UnplugScenario>& info) { return info.param.name; });

// The firmware probe of the device list: the device leaves the bus when it
// is asked for its firmware and comes back once the probe has given up.
// Its row is blocked (nothing to select) until the list is refreshed.
class ProbeUnplug : public VirtualScenario {};

TEST_F(ProbeUnplug, UnplugDuringTheProbeBlocksTheRowUntilRefreshed) {
    MakeDevice(kOldNVariant);
    std::atomic<bool> pulled{false};
    app->beforeAnswer = [&](const Bytes& payload) {
        if (payload != Bytes{0x0D} || pulled.exchange(true)) return true;
        family->Unplug();
        After(8000, [this] { family->PlugRunning(); });
        return false;
    };
    family->PlugRunning();

    std::vector<DeviceRecord> listed = ListDevices();
    EXPECT_TRUE(pulled);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(DeviceRowTexts(listed[0])[3], L"--.---");
    EXPECT_TRUE(listed[0].blocked);
    EXPECT_EQ(FirstSelectableRow(listed.data(), static_cast<uint32_t>(listed.size())), -1) << "a row can be selected";

    // Back on the bus; the user refreshes the list.
    ASSERT_TRUE(PassUntil([&] { return app->IsPlugged(); }, 15000));
    listed = ListAsMainWindow();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(DeviceRowTexts(listed[0])[3], L"01.010");
    EXPECT_FALSE(listed[0].blocked);
    SecondUpdateSucceeds();
}

}  // namespace
}  // namespace robustness
