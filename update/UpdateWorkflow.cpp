/*
 * Drives an update, a settings restore or a save as a state machine, one state per Tick. An update
 * checks access, reads the settings and saves them as a copy, flashes, waits for the device to
 * return, checks access again, writes the copy back and compares the firmware name; UpdatePhase
 * tells the two access checks apart. A restore enters at the wait for the link, and a save leaves
 * once the copy is stored. InfoTick runs a separate request sequence that sets keepSettings, which
 * decides whether an update reads and writes settings at all.
 */
#include "update/UpdateWorkflow.h"

#include <algorithm>
#include <cwchar>
#include <set>
#include <string>

#include "common/FixedText.h"
#include "common/Utf8Field.h"
#include "package/Catalogue.h"

namespace {

using protocol::kInfoRequests;
// InfoStep values 1 to 6 each send kInfoRequests[step - 1]; reaching 7 means all six were
// acknowledged. A failed send drops it to 0, where ticks send nothing.
constexpr uint32_t kInfoLastStep = 7;
// Step after which the firmware variant is known (its answer to 0x0D has
// arrived by then).
constexpr uint32_t kInfoVariantStep = 3;

// Marks a read or write that has yet to begin. The first tick in that state only resets or
// announces, then sets the sub-state to 0, so work on the records starts one tick later.
constexpr uint32_t kSubStateInit = 99;

std::string EntryText(int id, int index) { return "record " + std::to_string(id) + " entry " + std::to_string(index); }

// The divisor for the reading percentage. With 4 record ids it is 5, so the ticks report 20, 40,
// 60, 80 and 100.
uint32_t ReadSweepTicks() {
    // One tick to begin, then one request a tick.
    return static_cast<uint32_t>(settings_entries::ReadIds().size()) + 1;
}

// The step whose mark blinks while a run is in `stage`; false: none.
bool BlinkingStep(UpdateStage stage, UpdateStep& step) {
    // Access check, firmware check and the burner's launch have no check box, so their stages fall
    // to the default and the marks stay as they were.
    switch (stage) {
    case UpdateStage::Read:
        step = UpdateStep::Read;
        return true;
    case UpdateStage::Write:
        step = UpdateStep::Write;
        return true;
    case UpdateStage::Burn:
        step = UpdateStep::Burn;
        return true;
    case UpdateStage::Reboot:
        step = UpdateStep::Reboot;
        return true;
    default:
        return false;
    }
}

}  // namespace

bool IsBootloaderRecord(const DeviceRecord& record) { return record.inBootloader != 0; }

// The folder for history_ is asked of copies_, because the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so copies_ must stay declared ahead
// of history_.
UpdateWorkflow::UpdateWorkflow(UpdateTarget* device, UpdateView& view, const DeviceRecord& record,
                               SettingsCopyStore copies, UpdatePacing& pacing)
    : bootloaderMode(IsBootloaderRecord(record)),
      imageIndex(record.imageIndex),
      device_(device),
      view_(view),
      pacing_(pacing),
      copies_(std::move(copies)),
      history_(record, copies_.Folder()),
      productId_(record.productId),
      serial_(Utf8Field(FieldText(record.serial))),
      runningFirmware_(Utf8Field(FieldText(record.deviceFirmwareName))) {}

// Empty when the index lies outside the catalogue. CheckFirmwareTick compares only a non-empty
// reported name with this, so an empty result cannot count as a match.
std::string UpdateWorkflow::ImageName() const {
    if (imageIndex < 0 || imageIndex >= kCatalogueSize) return std::string();
    return NarrowFieldText(firmwareCatalogue[imageIndex].name);
}

// True only when the user agreed and the restore has been set up; with every false the state and
// pass are untouched, so the caller can go on to Begin.
bool UpdateWorkflow::OfferRestore() {
    // A device in its bootloader cannot take settings; it is flashed first.
    if (bootloaderMode || !device_ || UpdateState != UpdateStateValue::Idle || UpdatePhase != UpdatePhaseValue::None)
        return false;
    std::string path, error;
    SettingsCopy copy;
    switch (copies_.FindPending(productId_, serial_, path, copy, error)) {
    case SettingsCopyStore::Lookup::None:
        return false;
    case SettingsCopyStore::Lookup::Damaged:
        view_.CopyNotOffered("A saved copy of this device's settings cannot be read:\n" + error +
                             "\nIt is left as it is; the update goes on without it.");
        return false;
    case SettingsCopyStore::Lookup::Found:
        break;
    }
    std::string misfit;
    // Tested before the question is asked, so the user is not offered a copy that could not be
    // written.
    if (!CopyFits(copy, misfit)) {
        view_.CopyNotOffered("The saved copy " + path + " does not fit this device (" + misfit +
                             ").\nIt is left as it is.");
        return false;
    }
    if (!view_.AskRestore(RestoreQuestion(copy.created))) return false;
    BeginRestore(path, copy);
    return true;
}

// Has the same preconditions as OfferRestore, but reports each obstacle through `error` and asks
// no question. All checks come before the first member is changed, so a refused call leaves the
// workflow as it was.
bool UpdateWorkflow::StartRestore(const std::string& path, const SettingsCopy& copy, bool markWhenDone,
                                  std::string& error) {
    if (bootloaderMode || !device_) {
        error = "a device in its bootloader takes no settings";
        return false;
    }
    if (UpdateState != UpdateStateValue::Idle || UpdatePhase != UpdatePhaseValue::None) {
        error = "an update of this device is under way";
        return false;
    }
    std::string misfit;
    if (!CopyFits(copy, misfit)) {
        error = "the saved copy " + path + " does not fit this device (" + misfit + ")";
        return false;
    }
    // When false, MarkCopyWrittenBack leaves the file alone, and the copy stays pending even after
    // a successful restore.
    markCopyWhenDone_ = markWhenDone;
    BeginRestore(path, copy);
    return true;
}

// Compares lengths, not contents: each saved entry must be one the device's class writes, with the
// same number of bytes. Checking the whole copy first means a mismatch in the last entry is found
// before the first is sent. The first misfit ends the search, and a copy without entries fits.
// Callers must have checked device_.
bool UpdateWorkflow::CopyFits(const SettingsCopy& copy, std::string& misfit) const {
    for (const SettingsCopy::Entry& entry : copy.entries) {
        const std::vector<uint8_t> bytes = device_->EntryBytes(entry.id, entry.index);
        if (bytes.empty() || bytes.size() != entry.bytes.size()) {
            misfit = EntryText(entry.id, entry.index);
            return false;
        }
    }
    return true;
}

void UpdateWorkflow::BeginRestore(const std::string& path, const SettingsCopy& copy) {
    savedCopyPath_ = path;
    savedCopy_ = copy;
    restoring_ = true;
    writePosition_ = 0;
    history_.RunBegan();
    // The access check and the writing run as in the second pass, once the
    // device's link is open.
    UpdatePhase = UpdatePhaseValue::First;
    // WaitReboot serves here as a wait for the link: once connected, it sets the second pass, and
    // that makes AccessGranted go on to writing instead of reading.
    UpdateState = UpdateStateValue::WaitReboot;
    rebootCountdown = kRebootTicks;
    view_.RunStarted();
}

// Restarts the information sequence at its first request and returns true, or returns false with
// InfoStep unchanged when no sequence is wanted: in the bootloader, in the second pass or while
// the burner works.
bool UpdateWorkflow::OnLinkConnected() {
    if (bootloaderMode || UpdatePhase == UpdatePhaseValue::Second || UpdateState == UpdateStateValue::WaitBurner)
        return false;
    InfoStep = 1;
    return true;
}

bool UpdateWorkflow::InfoComplete() const { return InfoStep == kInfoLastStep; }

// Sends at most one request per call, and returns false only once the sequence has finished and
// its timer is stopped.
bool UpdateWorkflow::InfoTick() {
    if (InfoStep == kInfoLastStep) {
        pacing_.StopInfoTimer();
        return false;
    }
    if (InfoStep >= 1 && InfoStep < kInfoLastStep && device_) {
        const uint32_t step = InfoStep;
        if (device_->SendInfoRequest(kInfoRequests[step - 1]) != 0) {
            // Abandoned; the timer keeps firing idly until the link reconnects.
            InfoStep = 0;
        } else {
            // AccessGranted reads keepSettings later, so an access check that ends before this
            // step uses the value it had until then.
            if (step == kInfoVariantStep) {
                const bool variantN = device_->IsVariantN();
                view_.SettingsKept(!variantN);
                keepSettings = !variantN;
            }
            InfoStep = step + 1;
        }
    }
    return true;
}

void UpdateWorkflow::Begin() {
    history_.RunBegan();
    UpdatePhase = UpdatePhaseValue::First;
    UpdateState = bootloaderMode ? UpdateStateValue::SelectImage : UpdateStateValue::AccessReset;
    view_.RunStarted();
}

// Moves the pass while the state stays put, so that Ending reports Aborted although no run was
// begun. A later tick in Idle would clear it again.
void UpdateWorkflow::ExitPressed() { UpdatePhase = UpdatePhaseValue::First; }

void UpdateWorkflow::BeginSaveOnly() {
    saveOnly_ = true;
    Begin();
    // A device in its bootloader holds no settings: it ends at once, with
    // nothing read and nothing flashed.
    if (bootloaderMode) {
        // Set together with Idle, so the next tick ends the run as aborted, and RecordInterrupted
        // leaves it out of the history.
        aborted_ = true;
        UpdateState = UpdateStateValue::Idle;
    }
}

// Done needs both conditions: the pass is back at None, and nothing set aborted_. The Idle tick
// resets the pass before it asks, so there aborted_ alone decides.
UpdateEnd UpdateWorkflow::Ending() const {
    return UpdatePhase == UpdatePhaseValue::None && !aborted_ ? UpdateEnd::Done : UpdateEnd::Aborted;
}

// Chooses the way on after either access check. The first pass reads the settings, or goes
// straight to the image if none are kept; the second writes them, or goes straight to the firmware
// check. A save reads and a restore writes whatever keepSettings says.
void UpdateWorkflow::AccessGranted() {
    if (UpdatePhase != UpdatePhaseValue::Second) {
        if (keepSettings || saveOnly_) {
            readSubState = kSubStateInit;
            UpdateState = UpdateStateValue::ReadSettings;
            MarkStep(UpdateStep::Read, StepMark::Undetermined);
        } else {
            UpdateState = UpdateStateValue::SelectImage;
        }
    } else {
        if (keepSettings || restoring_) {
            writeSubState = kSubStateInit;
            UpdateState = UpdateStateValue::WriteSettings;
        } else {
            UpdateState = UpdateStateValue::CheckFirmware;
            firmwareCheckTicks_ = 0;
        }
    }
}

// A cancelled password ends the run quietly only in the first pass of an update or save. After
// flashing, or in a restore, it is a failure like an unanswered query, because settings are still
// waiting to be written.
void UpdateWorkflow::AccessEnded(bool cancelled) {
    if (UpdatePhase != UpdatePhaseValue::Second && !restoring_ && cancelled) {
        // The user stopped before anything was read or flashed: no box, and
        // the main window stays.
        aborted_ = true;
        UpdateState = UpdateStateValue::Idle;
        return;
    }
    Fail(cancelled ? ERR_PASSWORD_CANCELLED : ERR_ACCESS_UNANSWERED);
}

// Only records the code and the state; the following tick reports the failure, writes the history
// and ends the run. Code after a call to this still runs and must not set another state.
void UpdateWorkflow::Fail(int code) {
    resultCode = code;
    UpdateState = UpdateStateValue::Failed;
}

// Clearing the pass does not turn the ending into Done, since the Failed tick sets aborted_.
void UpdateWorkflow::FailReading() {
    Fail(ERR_LINK_LOST_READING);
    UpdatePhase = UpdatePhaseValue::None;
}

// Goes back to the reboot wait with writePosition_ untouched, so after a new access check the
// writing resumes at the entry that was interrupted. The count covers the whole run, not one
// entry, which stops a device that keeps dropping out from looping without end.
void UpdateWorkflow::DeviceLostWhileWriting() {
    if (++writeReconnects_ > kMaxWriteReconnects) {
        Fail(ERR_SETTINGS_NOT_WRITTEN);
        return;
    }
    UpdateState = UpdateStateValue::WaitReboot;
    rebootCountdown = kRebootTicks;
}

// Returns false only from Idle and Failed, in both cases after RunEnded; any other state returns
// true and needs another tick.
bool UpdateWorkflow::Tick() {
    // The states below dereference device_, so a null one is diverted to Failed, which is then
    // handled within this same tick. Idle and Failed get by without a device.
    if (!device_ && UpdateState != UpdateStateValue::Idle && UpdateState != UpdateStateValue::Failed) {
        // No device class for this product: nothing can be flashed.
        resultCode = ERR_IMAGE_REJECTED;
        UpdateState = UpdateStateValue::Failed;
    }

    switch (UpdateState) {
    case UpdateStateValue::AccessReset:
    case UpdateStateValue::AccessQuery:
    case UpdateStateValue::AccessWait: {
        // The check leaves in three ways: granted, ended without access (next is Idle), or another
        // access state for the next tick. Idle is only its signal here; AccessEnded decides
        // whether the run stops quietly or fails.
        const AccessCheck::Result r = access.Tick(UpdateState, *device_, view_);
        if (r.granted)
            AccessGranted();
        else if (r.next == UpdateStateValue::Idle)
            AccessEnded(r.cancelled);
        else
            UpdateState = r.next;
        return true;
    }

    case UpdateStateValue::ReadSettings:
        ReadTick();
        return true;

    case UpdateStateValue::WriteSettings:
        WriteTick();
        return true;

    case UpdateStateValue::ConfirmRecords:
        ConfirmTick();
        return true;

    case UpdateStateValue::CheckFirmware:
        CheckFirmwareTick();
        return true;

    case UpdateStateValue::Idle:
        // Must come before Ending(), which would otherwise see the finished run's pass and report
        // every success as aborted.
        UpdatePhase = UpdatePhaseValue::None;
        view_.RunEnded(Ending());
        return false;

    case UpdateStateValue::SelectImage: {
        const CatalogueEntry* entry =
            imageIndex >= 0 && imageIndex < kCatalogueSize ? &firmwareCatalogue[imageIndex] : nullptr;
        if (entry && device_->AcceptImage(entry)) {
            UpdateState = UpdateStateValue::LaunchBurner;
        } else {
            resultCode = ERR_IMAGE_REJECTED;
            UpdateState = UpdateStateValue::Failed;
        }
        return true;
    }

    case UpdateStateValue::LaunchBurner: {
        // Set before the call, and kept even if the burner is refused or not ready, because the
        // hand-over may already have asked the device to restart. From here on Risk reports danger
        // to the firmware, and a failure leaves the saved copy pending. On NotYet the state stays,
        // so the next tick asks again.
        burnerStarted_ = true;
        // SelectImage found the image and the device accepted it.
        const BurnerStart start = device_->StartBurner(firmwareCatalogue[imageIndex]);
        if (start.status == BurnerStart::Status::Started) {
            // Clears any earlier result, which would otherwise end the wait on the next tick.
            burnResult_ = kBurnNotFinished;
            UpdateState = UpdateStateValue::WaitBurner;
        } else if (start.status == BurnerStart::Status::Refused) {
            Fail(start.code);
        }
        return true;
    }

    case UpdateStateValue::WaitBurner:
        if (burnResult_ == kBurnNotFinished) return true;
        if (burnResult_ == kBurnSucceeded) {
            flashed_ = true;
            // No settings were read from a device found in its bootloader, so there is nothing to
            // write back and the run ends with the flashing.
            if (bootloaderMode) {
                UpdateState = UpdateStateValue::Succeeded;
            } else {
                UpdateState = UpdateStateValue::WaitReboot;
                rebootCountdown = kRebootTicks;
            }
        } else {
            Fail(burnResult_);
        }
        MarkStep(UpdateStep::Burn, StepMark::Checked);
        return true;

    case UpdateStateValue::WaitReboot:
        if (device_->IsConnected()) {
            UpdatePhase = UpdatePhaseValue::Second;
            UpdateState = UpdateStateValue::AccessReset;
            // A restore waits here only for the link to open.
            if (!restoring_) MarkStep(UpdateStep::Reboot, StepMark::Checked);
            pacing_.Pause(kRebootSettleMs);
        }
        if (rebootCountdown == 0) {
            resultCode = ERR_NO_REBOOT;
            UpdateState = UpdateStateValue::Failed;
        } else {
            --rebootCountdown;
        }
        return true;

    case UpdateStateValue::Succeeded:
        UpdateState = UpdateStateValue::Idle;
        // Must precede RecordRun, whose Outcome takes the success code from this flag. Marking the
        // copy also comes first, so that the history does not list it as pending. RunEnded follows
        // on the next tick, from Idle.
        succeeded_ = true;
        MarkCopyWrittenBack();
        RecordRun(false);
        view_.RunSucceeded();
        return true;

    case UpdateStateValue::Failed:
        // Settings that never left the device need no restore.
        if (!burnerStarted_ && !restoring_) MarkCopyWrittenBack();
        // Recorded before aborted_ is set and after the copy is marked, so the history entry and
        // the message describe the same outcome.
        RecordRun(false);
        view_.RunFailed(FailureText(Outcome()));
        aborted_ = true;
        UpdateState = UpdateStateValue::Idle;
        view_.RunEnded(UpdateEnd::Aborted);
        return false;
    }
    return true;
}

void UpdateWorkflow::ReadTick() {
    // A request the device never acknowledged was never answered either,
    // and the frames behind it wait: its setting would be lost by
    // flashing. It fails the read like a lost link, before anything is
    // flashed.
    bool requested = true;
    // The first tick only resets the counters; each later one requests one record. The request for
    // the last id also moves the state to ConfirmRecords, since answers may still be on their way.
    const std::vector<int>& ids = settings_entries::ReadIds();
    if (readSubState == kSubStateInit) {
        readPosition_ = 0;
        readTicks_ = 0;
        lastReadPercent_ = 0;
        readSubState = 0;
    } else if (readPosition_ < ids.size()) {
        currentId_ = ids[readPosition_++];
        requested = device_->RequestRecord(currentId_) == 0;
        if (readPosition_ == ids.size()) {
            UpdateState = UpdateStateValue::ConfirmRecords;
            confirmRound_ = 0;
            confirmWaitTicks_ = 0;
            retryIds_.clear();
            retryPosition_ = 0;
        }
    }

    ++readTicks_;
    const uint32_t percent = readTicks_ * 100 / ReadSweepTicks();
    if (percent != lastReadPercent_) {
        view_.ReadProgressed(static_cast<int>(percent));
        lastReadPercent_ = percent;
    }

    // Comes after the move to ConfirmRecords on purpose: if the last request fails, FailReading
    // replaces that state with Failed.
    if (requested && device_->IsConnected())
        pacing_.StartInfoTimer(kInfoDuringReadMs);
    else
        FailReading();
}

// Alternates between asking again and waiting. A round first sends its retryIds_ one per tick,
// then gives the answers up to kAnswerWaitTicks ticks. The first round has an empty list and only
// waits for the sweep's answers, so with 2 retries there would be up to 3 waits.
void UpdateWorkflow::ConfirmTick() {
    // Ask again for what did not arrive, one request a tick as in reading.
    if (retryPosition_ < retryIds_.size()) {
        currentId_ = retryIds_[retryPosition_++];
        if (device_->RequestRecord(currentId_) != 0 || !device_->IsConnected()) FailReading();
        return;
    }
    if (!device_->IsConnected()) {
        FailReading();
        return;
    }
    const std::vector<int> missing = MissingRecords();
    // With nothing missing, neither this nor the next test applies, and the settings are saved in
    // the same tick without using up the wait.
    if (!missing.empty() && ++confirmWaitTicks_ < kAnswerWaitTicks) return;
    if (!missing.empty() && confirmRound_ < kRecordRetries) {
        ++confirmRound_;
        confirmWaitTicks_ = 0;
        retryIds_ = missing;
        retryPosition_ = 0;
        return;
    }
    // Still missing after the retries: firmware that does not keep these
    // records looks the same on the wire. The copy lists them.
    notReceived_ = missing;
    MarkStep(UpdateStep::Read, StepMark::Checked);
    SaveSettings();
}

// Records the device's class does not keep are left out; waiting for them would use up every retry
// in vain.
std::vector<int> UpdateWorkflow::MissingRecords() {
    std::vector<int> missing;
    for (int id : settings_entries::ReadIds())
        if (device_->HoldsRecord(id) && !device_->RecordReceived(id)) missing.push_back(id);
    return missing;
}

// Stores what writing back would send, so WriteNextCopyEntry can later pass the bytes on
// unchanged. It runs before SelectImage, and a failed save ends the run there: no image is flashed
// while the settings exist only in the device.
void UpdateWorkflow::SaveSettings() {
    SettingsCopy copy;
    copy.productId = productId_;
    copy.serial = serial_;
    copy.firmware = runningFirmware_;
    copy.image = ImageName();
    copy.created = UtcTimestamp();
    copy.notReceived = notReceived_;
    // Taken only to keep: the device still holds every setting.
    copy.writtenBack = saveOnly_;
    // What writing back would send, entry by entry.
    for (const SettingsEntry& entry : PendingWrites()) {
        std::vector<uint8_t> bytes = device_->EntryBytes(entry.id, entry.index);
        // Empty bytes mean the class writes no such entry; storing one would make CopyFits reject
        // the whole copy later.
        if (!bytes.empty()) copy.entries.push_back({entry.id, entry.index, std::move(bytes)});
    }
    std::string path, error;
    if (!copies_.Save(copy, path, error)) {
        savedCopyError_ = error;
        Fail(ERR_SETTINGS_NOT_SAVED);
        UpdatePhase = UpdatePhaseValue::None;
        return;
    }
    // The path is set only after a successful save; an empty path is how MarkCopyWrittenBack and
    // Outcome know there is no copy.
    savedCopyPath_ = path;
    savedCopy_ = std::move(copy);
    writePosition_ = 0;
    UpdateState = saveOnly_ ? UpdateStateValue::Succeeded : UpdateStateValue::SelectImage;
}

// After a lost link this begins again with the full total while the position is kept: with 10
// entries and 4 handled, the view gets WriteBegan(10) and then WriteProgressed(5).
void UpdateWorkflow::WriteTick() {
    if (writeSubState == kSubStateInit) {
        writeSubState = 0;
        // Both an update's write-back and a restore write the saved copy,
        // and go on where a lost device stopped them.
        writeTotal_ = static_cast<uint32_t>(savedCopy_.entries.size());
        view_.WriteBegan(static_cast<int>(writeTotal_));
        return;
    }
    if (WriteNextCopyEntry()) view_.WriteProgressed(static_cast<int>(WrittenSoFar()));
}

// Handles one entry and returns true if the position moved. False means the state has changed
// instead, because all entries are done or the device is gone.
bool UpdateWorkflow::WriteNextCopyEntry() {
    // The copy, not the device object's store, is what goes back: a record
    // the device sends after the copy was saved (the new firmware's own
    // values, say) changes nothing that is written.
    if (writePosition_ >= savedCopy_.entries.size()) {
        WritingDone();
        return false;
    }
    const SettingsCopy::Entry& entry = savedCopy_.entries[writePosition_];
    currentId_ = entry.id;
    // Any non-zero result counts, including bytes that do not fit. Only the connection check
    // separates a refusal, which is noted and passed over, from a lost device, where the same
    // entry is tried again.
    if (device_->WriteEntryBytes(entry.id, entry.index, entry.bytes) != 0) {
        if (!device_->IsConnected()) {
            // Not refused but gone: this entry and the rest wait, and the
            // device is waited for as after flashing; if it does not come
            // back, or keeps going, the run fails.
            DeviceLostWhileWriting();
            return false;
        }
        // A refused write is reported once and the others go on; the run
        // then ends as a failure.
        view_.WriteRefused(static_cast<unsigned>(entry.id));
        refusedWrites_.push_back({entry.id, entry.index});
    }
    ++writePosition_;
    return true;
}

// One refused entry is enough to fail the run, and the copy then stays pending. A restore flashed
// nothing, so it skips the firmware check.
void UpdateWorkflow::WritingDone() {
    MarkStep(UpdateStep::Write, StepMark::Checked);
    if (!refusedWrites_.empty()) {
        Fail(ERR_SETTINGS_NOT_WRITTEN);
    } else if (restoring_) {
        UpdateState = UpdateStateValue::Succeeded;
    } else {
        UpdateState = UpdateStateValue::CheckFirmware;
        firmwareCheckTicks_ = 0;
    }
}

// Runs once per tick until a name arrives or the ticks run out. The send's result is ignored
// because the request is repeated every kFirmwareRequeryTicks ticks: with 5, for example, at ticks
// 0, 5 and 10.
void UpdateWorkflow::CheckFirmwareTick() {
    // The request the list's probe uses; the answer is record 0.
    if (firmwareCheckTicks_ % kFirmwareRequeryTicks == 0) {
        // Forgets the name once only, so that one reported before flashing cannot pass for the new
        // one. Doing it at each repeat could discard an answer that has just come in.
        if (firmwareCheckTicks_ == 0) device_->ForgetFirmwareName();
        device_->SendInfoRequest(protocol::kInfoFirmwareName);
    }
    reportedFirmware_ = device_->ReportedFirmwareName();
    if (!reportedFirmware_.empty()) {
        if (reportedFirmware_ == ImageName()) {
            UpdateState = UpdateStateValue::Succeeded;
        } else {
            // The settings did reach the device: nothing left to restore.
            MarkCopyWrittenBack();
            Fail(ERR_WRONG_FIRMWARE);
        }
        return;
    }
    // Silence gets the same code as a wrong name; the outcome tells them apart by its empty
    // reportedFirmware.
    if (++firmwareCheckTicks_ >= kFirmwareCheckTicks) Fail(ERR_WRONG_FIRMWARE);
}

// Does nothing without a copy, for one already marked (as a save's copy is from the start), or
// when the caller of StartRestore asked for no mark.
void UpdateWorkflow::MarkCopyWrittenBack() {
    if (savedCopyPath_.empty() || savedCopy_.writtenBack || !markCopyWhenDone_) return;
    // Set in memory before the file is rewritten, so this run's outcome no longer calls the copy
    // pending even if the rewrite fails.
    savedCopy_.writtenBack = true;
    std::string error;
    // Not fatal: the copy is then offered once more, which is harmless.
    copies_.Rewrite(savedCopyPath_, savedCopy_, error);
}

// Joins the refused entries, which lie before writePosition_, with those not reached yet. Of 5
// entries numbered from 0, with entry 1 refused and the position at 3, the result holds 1, 3 and
// 4. The set drops duplicates and sorts by record id, then index.
std::vector<std::pair<int, int>> UpdateWorkflow::UnwrittenSettings() const {
    std::set<std::pair<int, int>> unwritten(refusedWrites_.begin(), refusedWrites_.end());
    for (size_t i = writePosition_; i < savedCopy_.entries.size(); ++i)
        unwritten.insert({savedCopy_.entries[i].id, savedCopy_.entries[i].index});
    return std::vector<std::pair<int, int>>(unwritten.begin(), unwritten.end());
}

// Asks the device once and keeps the answer; an empty list is asked for again. Without a device it
// stays empty, which is why PendingWrites and Outcome can use it without a null check.
const std::vector<SettingsEntry>& UpdateWorkflow::Entries() const {
    if (entries_.empty() && device_) entries_ = device_->SettingsEntries();
    return entries_;
}

std::vector<SettingsEntry> UpdateWorkflow::PendingWrites() const {
    std::vector<SettingsEntry> pending;
    for (const SettingsEntry& entry : Entries())
        if (device_->IsEntryMarked(entry.id, entry.index)) pending.push_back(entry);
    return pending;
}

// recordsAsked counts the first sweep only. Repeated requests change recordId but not the count,
// so it does not exceed recordsToAsk.
UpdateProgress UpdateWorkflow::Progress() const {
    UpdateProgress p;
    p.recordsAsked = static_cast<uint32_t>(readPosition_);
    p.recordsToAsk = static_cast<uint32_t>(settings_entries::ReadIds().size());
    p.writeTotal = writeTotal_;
    p.written = WrittenSoFar();
    p.recordId = currentId_;
    return p;
}

// Counts entries dealt with, refused ones included; RecordRun subtracts those.
uint32_t UpdateWorkflow::WrittenSoFar() const { return static_cast<uint32_t>(writePosition_); }

// Tells what would be lost if the run stopped now. Before the burner is launched, and throughout a
// restore, the answer is nothing, as the firmware is not being replaced.
UpdateRisk UpdateWorkflow::Risk() const {
    if (!burnerStarted_ || restoring_) return UpdateRisk::None;
    switch (UpdateState) {
    case UpdateStateValue::Idle:
    case UpdateStateValue::Succeeded:
    case UpdateStateValue::Failed:
    case UpdateStateValue::CheckFirmware:  // every setting is back
        return UpdateRisk::None;
    default:
        break;
    }
    if (!flashed_) return UpdateRisk::Firmware;
    // Between flashing and the end of the writing, the settings are still to be put back from the
    // copy; this applies only if the run saved them.
    return keepSettings && !bootloaderMode ? UpdateRisk::Settings : UpdateRisk::None;
}

UpdateOutcome UpdateWorkflow::Outcome() const {
    UpdateOutcome o;
    o.code = succeeded_ ? kResultSuccess : resultCode;
    o.restoring = restoring_;
    o.bootloaderMode = bootloaderMode;
    o.keepSettings = keepSettings;
    o.burnerStarted = burnerStarted_;
    o.flashed = flashed_;
    o.image = ImageName();
    o.reportedFirmware = reportedFirmware_;
    o.savedCopyPath = savedCopyPath_;
    // A copy without entries is not pending, since there is nothing in it to restore.
    o.copyPending = !savedCopyPath_.empty() && !savedCopy_.writtenBack && !savedCopy_.entries.empty();
    o.savedEntries = savedCopy_.entries.size();
    o.copyFolder = copies_.Folder();
    o.saveError = savedCopyError_;
    for (const auto& entry : UnwrittenSettings()) {
        const std::vector<SettingsEntry>& entries = Entries();
        // Looks up whether the record is one with several entries, so that the index is worth
        // naming to the user.
        const bool indexed = std::any_of(entries.begin(), entries.end(),
                                         [&](const SettingsEntry& e) { return e.id == entry.first && e.indexed; });
        o.unwritten.push_back({entry.first, entry.second, indexed});
    }
    return o;
}

// Remembers the mark as well as passing it on, because Blink derives the next mark from the last
// one.
void UpdateWorkflow::MarkStep(UpdateStep step, StepMark mark) {
    stepMarks_[static_cast<int>(step)] = mark;
    view_.StepMarked(step, mark);
}

void UpdateWorkflow::Blink() {
    UpdateStep step;
    if (!BlinkingStep(StageOf(UpdateState), step)) return;
    // Toggles between two marks; a Checked step whose state is entered again, such as Reboot after
    // a link lost during writing, turns Undetermined and blinks anew.
    MarkStep(step, stepMarks_[static_cast<int>(step)] == StepMark::Undetermined ? StepMark::Unchecked
                                                                                : StepMark::Undetermined);
}

// ----- Update history -----

void UpdateWorkflow::RecordInterrupted() {
    // For a run cut off before its end. One that ended by itself was recorded by its last state,
    // and one the user cancelled at the password is left out by aborted_.
    if (history_.Pending() && !aborted_ && !succeeded_) RecordRun(true);
}

void UpdateWorkflow::RecordRun(bool interrupted) {
    if (!history_.Pending()) return;
    RunSummary run;
    run.kind = restoring_ ? RunSummary::Kind::Restore : saveOnly_ ? RunSummary::Kind::Save : RunSummary::Kind::Update;
    run.outcome = Outcome();
    run.outcome.interrupted = interrupted;
    run.settingsSent = burnerStarted_ || restoring_;
    if (run.settingsSent) {
        // Refused entries advanced the position too, so they are taken off: 10 handled with 2
        // refused gives 8. Signed arithmetic keeps a negative difference from wrapping before it
        // is raised to 0.
        const long long written =
            static_cast<long long>(Progress().written) - static_cast<long long>(refusedWrites_.size());
        run.settingsWritten = std::max(0LL, written);
    }
    std::string error;
    if (!history_.Record(run, error)) view_.HistoryNotWritten("the update history could not be written: " + error);
}
