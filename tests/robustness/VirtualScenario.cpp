/*
 * Builds a simulated device whose firmware can be silenced or made noisy, runs update dialogs
 * against it and checks how they end. MakeDevice has to come first, since it fills the app, family
 * and firmwareBefore that the closing check reads; the caller then plugs the device in. Waiting
 * goes through Pass in small steps of device time, so actions queued with After can run between
 * two looks at the device. A scenario normally ends in SecondUpdateSucceeds, which lists the
 * device afresh and repeats the update through the same RunUpdate and ExpectBoxes.
 */
#include "tests/robustness/VirtualScenario.h"

#include <algorithm>

#include "discovery/DeviceDiscovery.h"
#include "platform/Win32Compat.h"
#include "sim/SimBus.h"
#include "update/UpdateRunner.h"

namespace robustness {

namespace {

constexpr uint64_t kRefreshDelayMs = 200;  // the main window's refresh after an update
constexpr uint64_t kPollIntervalMs = 500;  // its refresh while nothing is found
// Allows at most 30000 / 500 = 60 further listings after the first one.
constexpr uint64_t kListWaitMs = 30000;

}  // namespace

using virtual_update::DialogRun;
using virtual_update::DialogScript;
using virtual_update::UserView;

// ---- FaultyFirmware ----------------------------------------------------------

void FaultyFirmware::OnFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode) {
    // Sent ahead of the hook, so the garbage goes out even for a frame that beforeAnswer then
    // leaves unanswered.
    if (garbage) SendGarbage();
    // Returning here keeps the frame from the base class altogether. An unset hook lets every
    // frame through.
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
    // After the leading 0x00 come the bytes of a whole frame: 0xBE, the length 3, the payload 1,
    // 2, 3 and its sum 0x0006. Two loose bytes follow.
    const uint8_t stray[] = {0x00, 0xBE, 0x03, 0x01, 0x02, 0x03, 0x00, 0x06, 0x55, 0xAA};
    SendReport(stray, sizeof stray);
    // A frame with the bootloader's checksum.
    SendFrame(Bytes{'j', 'u', 'n', 'k'}, FullSum);
    // The five sends above count as six because this is a number of reports, and a long frame can
    // take more than one. Keep it in step with the frames sent.
    garbageReportsSent += 6;
}

// ---- VirtualScenario ---------------------------------------------------------

void VirtualScenario::After(uint32_t delayMs, std::function<void()> action) {
    // Whatever the action captures by reference must still exist when the delay has run out.
    sim::Bus::Instance().After(delayMs, std::move(action));
}

void VirtualScenario::MakeDevice(const std::string& firmware, sim::FamilyDevice::Options options) {
    // The firmware is built from this seed, the entries set below from kSeed ^ 0x5EED5EED. If the
    // two sets matched, an update that lost the settings would look like one that restored them.
    constexpr uint32_t kSeed = 4242;
    app = std::make_shared<FaultyFirmware>(4, kSerial, L"Warden", sim::Mrq01SettingsLayout(), kSeed, firmware);
    // Settings of its own, unlike those it comes back with after a restart.
    for (const auto& record : FactorySettings(kSeed ^ 0x5EED5EEDu))
        for (size_t index = 0; index < record.second.size(); ++index)
            app->SetEntry(record.first, static_cast<int>(index), record.second[index]);
    // Fixture and family share one firmware object, so a fault set through app acts on the device
    // that family plugs in.
    family = std::make_shared<sim::FamilyDevice>(app, options);
    firmwareBefore = firmware;
}

std::vector<DeviceRecord> VirtualScenario::ListAsMainWindow() {
    Pass(kRefreshDelayMs);
    std::vector<DeviceRecord> listed = ListDevices();
    // The first listing comes after 200 ms, the next after pauses of 500 ms each. Only the pauses
    // are counted, so time spent inside ListDevices comes on top of the 30 s.
    for (uint64_t waited = 0; listed.empty() && waited < kListWaitMs; waited += kPollIntervalMs) {
        Pass(kPollIntervalMs);
        listed = ListDevices();
    }
    return listed;
}

DeviceRecord VirtualScenario::Row(const std::vector<DeviceRecord>& listed, const std::wstring& serial) {
    for (const DeviceRecord& record : listed)
        if (serial == record.serial) return record;
    ADD_FAILURE() << "no device with that serial is listed";
    // ADD_FAILURE does not stop the test, so the caller still gets a record. Marking it blocked
    // makes a caller that checks for a selectable row stop there.
    DeviceRecord none{};
    none.blocked = 1;
    return none;
}

DialogRun VirtualScenario::RunUpdate(const DeviceRecord& record, UserView& view, DialogScript script) {
    UpdateStateValue state = UpdateStateValue::Idle;
    // Saved before script.onPoll is replaced; the wrapper would otherwise have no scenario hook
    // left to call.
    const std::function<void(UpdateRunner&)> onPoll = script.onPoll;
    script.onPoll = [&state, onPoll](UpdateRunner& runner) {
        // Noted at every poll, so the last state seen can still be reported once the dialog run is
        // over.
        state = runner.Workflow().State();
        if (onPoll) onPoll(runner);
    };
    script.hangMs = kHangMs;
    const DialogRun run = RunDialog(record, view, script);
    EXPECT_TRUE(run.opened) << "no update dialog opened";
    // A dialog that never opened is also not closed; testing opened keeps it from being reported a
    // second time as a hang.
    if (run.opened && !run.closed) ADD_FAILURE() << "the update hangs in workflow state " << static_cast<int>(state);
    return run;
}

void VirtualScenario::ExpectBoxes(const UserView& view, const std::vector<std::string>& firstLines) {
    std::vector<std::string> shown;
    // A box without a line break gives npos, and substr then keeps the whole text.
    for (const std::string& box : view.boxes) shown.push_back(box.substr(0, box.find('\n')));
    EXPECT_EQ(shown, firstLines) << "the message boxes, by their first lines";
    EXPECT_EQ(view.prompts, 0) << "a password prompt came up";
    EXPECT_TRUE(view.restoreQuestions.empty()) << "a restore question came up";
}

bool VirtualScenario::PassUntil(const std::function<bool()>& done, uint64_t ms) {
    constexpr uint64_t kStepMs = 10;
    // The condition is tested before the first pause and once more when the time is used up, so a
    // limit of 0 still gets one test.
    for (uint64_t waited = 0; !done(); waited += kStepMs) {
        if (waited >= ms) return false;
        Pass(kStepMs);
    }
    return true;
}

void VirtualScenario::SecondUpdateSucceeds() {
    // A device plugged back by the scenario may still be on its way (its
    // restart is timed on the bus).
    ASSERT_TRUE(PassUntil([&] { return family->Bootloader()->IsPlugged() || app->IsPlugged(); }, 15000))
        << "the scenario left the device off the bus";
    // Noted before the update, which takes the device out of its bootloader; the checks at the end
    // depend on where it started.
    const bool inBootloader = family->Bootloader()->IsPlugged();
    const std::vector<DeviceRecord> listed = ListAsMainWindow();
    ASSERT_EQ(listed.size(), 1u) << "the device is not listed";
    DeviceRecord record = listed[0];
    ASSERT_FALSE(record.blocked) << "the device is not listed as selectable";
    const auto row = DeviceRowTexts(record);
    if (inBootloader) {
        EXPECT_EQ(row[4], L"??.???");
    } else {
        EXPECT_EQ(row[1], kSerial);
    }

    // The fourth character tells the variants apart: 'N' in QF1N, 'A' in QF1A. The name from
    // before the first update is used, as the firmware may have changed since.
    const bool variantN = firmwareBefore[3] == 'N';
    const char* newFirmware = variantN ? kNewNVariant : kNewFirmware;
    const auto before = app->GetSettings();
    // Drops the writes of the first update, so that the comparison at the end sees those of the
    // second alone.
    app->ClearReceivedWrites();

    // A device found in its bootloader gets the image the user names.
    if (inBootloader) {
        ASSERT_TRUE(ChooseImage(record, newFirmware)) << newFirmware << " is not offered";
    }
    UserView view;
    const DialogRun run = RunUpdate(record, view);
    EXPECT_EQ(run.result, wxID_OK);
    ExpectBoxes(view, {"Update Ok!"});

    EXPECT_TRUE(PassUntil([&] { return app->IsPlugged() && app->FirmwareName() == newFirmware; }, 10000));
    // A device that started in its bootloader was not running firmware to read settings from, and
    // the N variant keeps none, so neither has writes to compare.
    if (!inBootloader && !variantN) {
        // A running device gets back every setting it had.
        EXPECT_EQ(app->ReceivedWrites(), PredictedWrites(before));
    }
}

}  // namespace robustness
