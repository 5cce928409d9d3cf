#include "update/UpdateWorkflow.h"

#include <wx/defs.h>

#include <algorithm>
#include <cwchar>
#include <set>
#include <string>

#include "common/FixedText.h"
#include "common/Products.h"
#include "package/Catalogue.h"

namespace {

using protocol::kInfoRequests;
constexpr uint32_t kInfoLastStep = 7;
// Step after which the firmware variant is known (its answer to 0x0D has
// arrived by then).
constexpr uint32_t kInfoVariantStep = 3;

constexpr uint32_t kReadFirstId = 3;
constexpr uint32_t kReadFirstRangeEnd = 59;  // the last id incremented in the first range
constexpr uint32_t kReadSecondId = 120;
constexpr uint32_t kReadLastId = 202;  // requests run through kReadLastId + 1

constexpr uint32_t kSubStateInit = 99;

size_t FrameHeaderLength(const std::vector<uint8_t>& frame) {
    return !frame.empty() && frame[0] == protocol::kWriteIndexedRecord ? 3 : 2;
}

// UTF-8 of a fixed-width wide text of the record.
std::string Utf8Field(const std::wstring& text) { return std::string(wxString(text).utf8_str()); }

std::string EntryText(const std::pair<int, int>& entry, bool indexed) {
    return indexed ? "record " + std::to_string(entry.first) + " entry " + std::to_string(entry.second)
                   : "record " + std::to_string(entry.first);
}

}  // namespace

bool IsBootloaderRecord(const DeviceRecord& record) {
    return StartsAsBootloaderSerial(FieldText(record.serial).c_str(), record.productId);
}

UpdateWorkflow::UpdateWorkflow(UpdateTarget* device, UpdateView& view, const DeviceRecord& record,
                               SettingsCopyStore copies)
    : bootloaderMode(IsBootloaderRecord(record)),
      imageIndex(record.imageIndex),
      device_(device),
      view_(view),
      copies_(std::move(copies)),
      productId_(record.productId),
      serial_(Utf8Field(FieldText(record.serial))),
      runningFirmware_(Utf8Field(FieldText(record.deviceFirmwareName))) {}

std::string UpdateWorkflow::ImageName() const {
    if (imageIndex < 0 || imageIndex >= kCatalogueSize) return std::string();
    return NarrowFieldText(firmwareCatalogue[imageIndex].name);
}

bool UpdateWorkflow::OfferRestore() {
    // A device in its bootloader cannot take settings; it is flashed first.
    if (bootloaderMode || !device_ || UpdateState != Idle || UpdatePhase != 0) return false;
    std::string path, error;
    SettingsCopy copy;
    switch (copies_.FindPending(productId_, serial_, path, copy, error)) {
    case SettingsCopyStore::Lookup::None:
        return false;
    case SettingsCopyStore::Lookup::Damaged:
        view_.ShowErrorBox("A saved copy of this device's settings cannot be read:\n" + error +
                           "\nIt is left as it is; the update goes on without it.");
        return false;
    case SettingsCopyStore::Lookup::Found:
        break;
    }
    std::vector<std::vector<uint8_t>> frames;
    std::string misfit;
    if (!RestoreFrames(copy, frames, misfit)) {
        view_.ShowErrorBox("The saved copy " + path + " does not fit this device (" + misfit +
                           ").\nIt is left as it is.");
        return false;
    }
    // "2026-12-15T13:36:23.123Z" is shown as "2026-12-15 13:36:23 UTC".
    const std::string when = copy.created.size() >= 19 && copy.created[10] == 'T'
                                 ? copy.created.substr(0, 10) + " " + copy.created.substr(11, 8) + " UTC"
                                 : copy.created;
    const std::string question = "The settings of this device were saved on " + when +
                                 " before an update, and not all of them were written back.\n"
                                 "Write the saved settings back to the device now?";
    if (!view_.AskRestore(question)) return false;
    BeginRestore(path, copy, std::move(frames));
    return true;
}

bool UpdateWorkflow::StartRestore(const std::string& path, const SettingsCopy& copy, bool markWhenDone,
                                  std::string& error) {
    if (bootloaderMode || !device_) {
        error = "a device in its bootloader takes no settings";
        return false;
    }
    if (UpdateState != Idle || UpdatePhase != 0) {
        error = "an update of this device is under way";
        return false;
    }
    std::vector<std::vector<uint8_t>> frames;
    std::string misfit;
    if (!RestoreFrames(copy, frames, misfit)) {
        error = "the saved copy " + path + " does not fit this device (" + misfit + ")";
        return false;
    }
    markCopyWhenDone_ = markWhenDone;
    BeginRestore(path, copy, std::move(frames));
    return true;
}

bool UpdateWorkflow::RestoreFrames(const SettingsCopy& copy, std::vector<std::vector<uint8_t>>& frames,
                                   std::string& misfit) const {
    // Every entry must be one this device's class writes, of the length it
    // writes; the header of each frame is the class's own.
    frames.clear();
    for (const SettingsCopy::Entry& entry : copy.entries) {
        std::vector<uint8_t> frame = device_->WriteFrame(entry.id, entry.index);
        const size_t header = FrameHeaderLength(frame);
        if (frame.size() <= header || frame.size() - header != entry.bytes.size()) {
            misfit = EntryText({entry.id, entry.index}, true);
            return false;
        }
        std::copy(entry.bytes.begin(), entry.bytes.end(), frame.begin() + static_cast<long>(header));
        frames.push_back(std::move(frame));
    }
    return true;
}

void UpdateWorkflow::BeginRestore(const std::string& path, const SettingsCopy& copy,
                                  std::vector<std::vector<uint8_t>> frames) {
    savedCopyPath_ = path;
    savedCopy_ = copy;
    restoring_ = true;
    restoreFrames_ = std::move(frames);
    restorePosition_ = 0;
    view_.EnableBegin(false);
    view_.EnableExit(false);
    view_.ShowProcessing();
    // The access check and the writing run as in the second pass, once the
    // device's link is open.
    UpdatePhase = 1;
    UpdateState = WaitReboot;
    rebootCountdown = kRebootTicks;
}

bool UpdateWorkflow::OnLinkConnected() {
    if (bootloaderMode || UpdatePhase == 2 || UpdateState == WaitBurner) return false;
    InfoStep = 1;
    return true;
}

bool UpdateWorkflow::InfoTick() {
    if (InfoStep == kInfoLastStep) {
        view_.StopInfoTimer();
        return false;
    }
    if (InfoStep >= 1 && InfoStep < kInfoLastStep && device_) {
        const uint32_t step = InfoStep;
        if (device_->SendInfoRequest(kInfoRequests[step - 1]) != 0) {
            // Abandoned; the timer keeps firing idly until the link reconnects.
            InfoStep = 0;
        } else {
            if (step == kInfoVariantStep) {
                const bool variantN = device_->IsVariantN();
                view_.ShowSettingsRows(!variantN);
                keepSettings = !variantN;
            }
            InfoStep = step + 1;
        }
    }
    return true;
}

void UpdateWorkflow::Begin() {
    view_.EnableBegin(false);
    view_.EnableExit(false);
    UpdatePhase = 1;
    UpdateState = bootloaderMode ? SelectImage : AccessReset;
    view_.ShowProcessing();
}

void UpdateWorkflow::BeginSaveOnly() {
    saveOnly_ = true;
    Begin();
    // A device in its bootloader holds no settings: it ends at once, with
    // nothing read and nothing flashed.
    if (bootloaderMode) {
        aborted_ = true;
        UpdateState = Idle;
    }
}

int UpdateWorkflow::CloseCode() const { return UpdatePhase == 0 && !aborted_ ? wxID_OK : wxID_ABORT; }

void UpdateWorkflow::AccessGranted() {
    if (UpdatePhase != 2) {
        if (keepSettings || saveOnly_) {
            readSubState = kSubStateInit;
            UpdateState = ReadSettings;
            view_.SetStepMark(UpdateStep::Read, StepMark::Undetermined);
        } else {
            UpdateState = SelectImage;
        }
    } else {
        if (keepSettings || restoring_) {
            writeSubState = kSubStateInit;
            UpdateState = WriteSettings;
        } else {
            UpdateState = CheckFirmware;
            firmwareCheckTicks_ = 0;
        }
    }
}

void UpdateWorkflow::AccessEnded(bool cancelled) {
    if (UpdatePhase != 2 && !restoring_ && cancelled) {
        // The user stopped before anything was read or flashed: no box, and
        // the main window stays.
        aborted_ = true;
        UpdateState = Idle;
        return;
    }
    Fail(cancelled ? ERR_PASSWORD_CANCELLED : ERR_ACCESS_UNANSWERED);
}

void UpdateWorkflow::Fail(int code) {
    resultCode = code;
    UpdateState = Failed;
}

void UpdateWorkflow::FailReading() {
    Fail(ERR_LINK_LOST_READING);
    UpdatePhase = 0;
}

void UpdateWorkflow::DeviceLostWhileWriting() {
    if (++writeReconnects_ > kMaxWriteReconnects) {
        Fail(ERR_SETTINGS_NOT_WRITTEN);
        return;
    }
    UpdateState = WaitReboot;
    rebootCountdown = kRebootTicks;
}

std::pair<int, int> UpdateWorkflow::RestoreEntry(size_t i) const {
    return {savedCopy_.entries[i].id, savedCopy_.entries[i].index};
}

bool UpdateWorkflow::Tick() {
    if (!device_ && UpdateState != Idle && UpdateState != Failed) {
        // No device class for this product: nothing can be flashed.
        resultCode = ERR_IMAGE_REJECTED;
        UpdateState = Failed;
    }

    switch (UpdateState) {
    case AccessReset:
    case AccessQuery:
    case AccessWait: {
        const AccessCheck::Result r = access.Tick(UpdateState, *device_, view_);
        if (r.granted)
            AccessGranted();
        else if (r.next == Idle)
            AccessEnded(r.cancelled);
        else
            UpdateState = r.next;
        return true;
    }

    case ReadSettings:
        ReadTick();
        return true;

    case WriteSettings:
        WriteTick();
        return true;

    case ConfirmRecords:
        ConfirmTick();
        return true;

    case CheckFirmware:
        CheckFirmwareTick();
        return true;

    case Idle:
        view_.EnableExit(true);
        UpdatePhase = 0;
        view_.SetModalResult(aborted_ ? wxID_ABORT : wxID_OK);
        view_.RequestClose();
        return false;

    case SelectImage: {
        const CatalogueEntry* entry =
            imageIndex >= 0 && imageIndex < kCatalogueSize ? &firmwareCatalogue[imageIndex] : nullptr;
        if (entry && device_->AcceptImage(entry)) {
            UpdateState = LaunchBurner;
        } else {
            resultCode = ERR_IMAGE_REJECTED;
            UpdateState = Failed;
        }
        return true;
    }

    case LaunchBurner: {
        burnerStarted_ = true;
        const int r = device_->StartBurner();
        resultCode = r;
        if (r == kResultSuccess) {
            resultCode = kResultNone;
            UpdateState = WaitBurner;
        } else if (r != 0) {
            UpdateState = Failed;
        }
        return true;
    }

    case WaitBurner:
        if (resultCode == kResultNone) return true;
        if (resultCode == kResultSuccess) {
            flashed_ = true;
            if (bootloaderMode) {
                UpdateState = Succeeded;
            } else {
                UpdateState = WaitReboot;
                rebootCountdown = kRebootTicks;
            }
        } else {
            UpdateState = Failed;
        }
        view_.SetStepMark(UpdateStep::Burn, StepMark::Checked);
        return true;

    case WaitReboot:
        if (device_->IsConnected()) {
            UpdatePhase = 2;
            UpdateState = AccessReset;
            // A restore waits here only for the link to open.
            if (!restoring_) view_.SetStepMark(UpdateStep::Reboot, StepMark::Checked);
            view_.Pause(kRebootSettleMs);
        }
        if (rebootCountdown == 0) {
            resultCode = ERR_NO_REBOOT;
            UpdateState = Failed;
        } else {
            --rebootCountdown;
        }
        return true;

    case Succeeded:
        UpdateState = Idle;
        succeeded_ = true;
        MarkCopyWrittenBack();
        view_.ShowProcessingOk();
        view_.ShowSuccessBox();
        return true;

    case Failed:
        // Settings that never left the device need no restore.
        if (!burnerStarted_ && !restoring_) MarkCopyWrittenBack();
        view_.ShowErrorBox(FailureMessage());
        aborted_ = true;
        UpdateState = Idle;
        view_.RequestClose();
        view_.SetModalResult(wxID_ABORT);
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
    if (readSubState == kSubStateInit) {
        readId = kReadFirstId;
        readTotal = kReadTotal;
        readTicks = 0;
        lastReadPercent = 0;
        readSubState = 0;
    } else if (readSubState == 0) {
        requested = device_->RequestRecord(static_cast<int>(readId)) == 0;
        if (readId <= kReadFirstRangeEnd) {
            ++readId;
        } else {
            readId = kReadSecondId;
            readSubState = 1;
        }
    } else if (readSubState == 1) {
        requested = device_->RequestRecord(static_cast<int>(readId)) == 0;
        if (readId > kReadLastId) {
            UpdateState = ConfirmRecords;
            confirmRound_ = 0;
            confirmWaitTicks_ = 0;
            retryIds_.clear();
            retryPosition_ = 0;
        } else {
            ++readId;
        }
    }

    ++readTicks;
    const uint32_t percent = readTicks * 100 / readTotal;
    if (percent != lastReadPercent) {
        view_.SetReadGauge(static_cast<int>(percent));
        lastReadPercent = percent;
    }

    if (requested && device_->IsConnected())
        view_.StartInfoTimer(kInfoDuringReadMs);
    else
        FailReading();
}

void UpdateWorkflow::ConfirmTick() {
    // Ask again for what did not arrive, one request a tick as in reading.
    if (retryPosition_ < retryIds_.size()) {
        const int id = retryIds_[retryPosition_++];
        if (device_->RequestRecord(id) != 0 || !device_->IsConnected()) FailReading();
        return;
    }
    if (!device_->IsConnected()) {
        FailReading();
        return;
    }
    const std::vector<int> missing = MissingRecords();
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
    notReceived = missing;
    view_.SetStepMark(UpdateStep::Read, StepMark::Checked);
    SaveSettings();
}

std::vector<int> UpdateWorkflow::MissingRecords() {
    std::vector<int> missing;
    // The ids the read sweep asked for: 3..60 and 120..203.
    for (uint32_t id = kReadFirstId; id <= kReadLastId + 1;
         id = id == kReadFirstRangeEnd + 1 ? kReadSecondId : id + 1) {
        const int record = static_cast<int>(id);
        if (device_->HoldsRecord(record) && !device_->RecordReceived(record)) missing.push_back(record);
    }
    return missing;
}

void UpdateWorkflow::SaveSettings() {
    SettingsCopy copy;
    copy.productId = productId_;
    copy.serial = serial_;
    copy.firmware = runningFirmware_;
    copy.image = ImageName();
    copy.created = UtcTimestamp();
    copy.notReceived = notReceived;
    // Taken only to keep: the device still holds every setting.
    copy.writtenBack = saveOnly_;
    // What writing back would send, entry by entry.
    for (uint32_t id = kFirstWriteId; id <= kLastWriteId; ++id) {
        const int n = std::max(1, device_->EntryCount(static_cast<int>(id)));
        for (int index = 0; index < n; ++index) {
            if (!device_->IsEntryMarked(static_cast<int>(id), index)) continue;
            const std::vector<uint8_t> frame = device_->WriteFrame(static_cast<int>(id), index);
            const size_t header = FrameHeaderLength(frame);
            if (frame.size() <= header) continue;
            copy.entries.push_back(
                {static_cast<int>(id), index, {frame.begin() + static_cast<long>(header), frame.end()}});
        }
    }
    std::string path, error;
    if (!copies_.Save(copy, path, error)) {
        savedCopyError_ = error;
        Fail(ERR_SETTINGS_NOT_SAVED);
        UpdatePhase = 0;
        return;
    }
    savedCopyPath_ = path;
    savedCopy_ = std::move(copy);
    UpdateState = saveOnly_ ? Succeeded : SelectImage;
}

void UpdateWorkflow::WriteTick() {
    if (writeSubState == kSubStateInit) {
        writeSubState = 0;
        writeEntryIndex = 0;
        writeId = kFirstWriteId;
        // A restore goes on where a lost device stopped it.
        // Only what this sweep writes counts: records read but never written
        // back (outside the write range) would keep the gauge from its end.
        writeTotal = restoring_ ? static_cast<uint32_t>(restoreFrames_.size())
                                : static_cast<uint32_t>(PendingWrites().size());
        view_.SetWriteRange(static_cast<int>(writeTotal));
        return;
    }
    if (restoring_) {
        if (WriteNextRestoreEntry()) view_.SetWriteGauge(static_cast<int>(restorePosition_));
        return;
    }
    if (writeId > kLastWriteId) {
        WritingDone();
        return;
    }

    const int id = static_cast<int>(writeId);
    const int index = static_cast<int>(writeEntryIndex);
    const int n = device_->EntryCount(id);
    if (device_->IsEntryMarked(id, index)) {
        const int r = n == 0 ? device_->WriteRecord(id) : device_->WriteIndexedRecord(id, index);
        if (r != 0 && !device_->IsConnected()) {
            // Not refused but gone: this entry and the rest stay pending,
            // and the device is waited for as after flashing. Once it is
            // back, writing starts over with what is still pending; if it
            // does not come back, or keeps going, the update fails.
            DeviceLostWhileWriting();
            return;
        }
        // A refused write is reported once and the others go on; the update
        // then ends as a failure.
        if (r != 0) {
            view_.ShowWriteAbortBox(writeId);
            refusedWrites.push_back({id, index});
        }
        device_->UnmarkEntry(id, index);
    }

    if (n != 0 && index != n - 1) {
        ++writeEntryIndex;
    } else {
        ++writeId;
        writeEntryIndex = 0;
    }

    // Records that arrive while writing can be marked after the total was
    // taken; the gauge never leaves its range because of them.
    const size_t pending = PendingWrites().size();
    view_.SetWriteGauge(pending >= writeTotal ? 0 : static_cast<int>(writeTotal - pending));
}

bool UpdateWorkflow::WriteNextRestoreEntry() {
    if (restorePosition_ >= restoreFrames_.size()) {
        WritingDone();
        return false;
    }
    const std::pair<int, int> entry = RestoreEntry(restorePosition_);
    if (device_->SendWriteFrame(restoreFrames_[restorePosition_]) != 0) {
        if (!device_->IsConnected()) {
            DeviceLostWhileWriting();
            return false;
        }
        view_.ShowWriteAbortBox(static_cast<unsigned>(entry.first));
        refusedWrites.push_back(entry);
    }
    ++restorePosition_;
    return true;
}

void UpdateWorkflow::WritingDone() {
    view_.SetStepMark(UpdateStep::Write, StepMark::Checked);
    if (!refusedWrites.empty()) {
        Fail(ERR_SETTINGS_NOT_WRITTEN);
    } else if (restoring_) {
        UpdateState = Succeeded;
    } else {
        UpdateState = CheckFirmware;
        firmwareCheckTicks_ = 0;
    }
}

void UpdateWorkflow::CheckFirmwareTick() {
    // The request the list's probe uses; the answer is record 0.
    if (firmwareCheckTicks_ % kFirmwareRequeryTicks == 0) {
        if (firmwareCheckTicks_ == 0) device_->ForgetFirmwareName();
        device_->SendInfoRequest(protocol::kInfoFirmwareName);
    }
    reportedFirmware = device_->ReportedFirmwareName();
    if (!reportedFirmware.empty()) {
        if (reportedFirmware == ImageName()) {
            UpdateState = Succeeded;
        } else {
            // The settings did reach the device: nothing left to restore.
            MarkCopyWrittenBack();
            Fail(ERR_WRONG_FIRMWARE);
        }
        return;
    }
    if (++firmwareCheckTicks_ >= kFirmwareCheckTicks) Fail(ERR_WRONG_FIRMWARE);
}

void UpdateWorkflow::MarkCopyWrittenBack() {
    if (savedCopyPath_.empty() || savedCopy_.writtenBack || !markCopyWhenDone_) return;
    savedCopy_.writtenBack = true;
    std::string error;
    // Not fatal: the copy is then offered once more, which is harmless.
    copies_.Rewrite(savedCopyPath_, savedCopy_, error);
}

std::vector<std::pair<int, int>> UpdateWorkflow::UnwrittenSettings() const {
    std::set<std::pair<int, int>> unwritten(refusedWrites.begin(), refusedWrites.end());
    if (restoring_) {
        for (size_t i = restorePosition_; i < restoreFrames_.size(); ++i) unwritten.insert(RestoreEntry(i));
    } else {
        for (const auto& entry : PendingWrites()) unwritten.insert(entry);
    }
    return std::vector<std::pair<int, int>>(unwritten.begin(), unwritten.end());
}

std::vector<std::pair<int, int>> UpdateWorkflow::PendingWrites() const {
    std::vector<std::pair<int, int>> pending;
    if (!device_) return pending;
    for (int id = static_cast<int>(kFirstWriteId); id <= static_cast<int>(kLastWriteId); ++id) {
        const int n = std::max(1, device_->EntryCount(id));
        for (int index = 0; index < n; ++index)
            if (device_->IsEntryMarked(id, index)) pending.push_back({id, index});
    }
    return pending;
}

UpdateOutcome UpdateWorkflow::Outcome() const {
    UpdateOutcome o;
    // The burner's success is not yet the run's.
    o.code = succeeded_ ? kResultSuccess : resultCode == kResultSuccess ? kResultNone : resultCode;
    o.restoring = restoring_;
    o.bootloaderMode = bootloaderMode;
    o.keepSettings = keepSettings;
    o.burnerStarted = burnerStarted_;
    o.flashed = flashed_;
    o.image = ImageName();
    o.reportedFirmware = reportedFirmware;
    o.savedCopyPath = savedCopyPath_;
    o.copyPending = !savedCopyPath_.empty() && !savedCopy_.writtenBack && !savedCopy_.entries.empty();
    o.savedEntries = savedCopy_.entries.size();
    o.copyFolder = copies_.Folder();
    o.saveError = savedCopyError_;
    for (const auto& entry : UnwrittenSettings())
        o.unwritten.push_back({entry.first, entry.second, device_ && device_->EntryCount(entry.first) != 0});
    return o;
}

std::string UpdateWorkflow::FailureMessage() const { return FailureText(Outcome()); }

bool UpdateWorkflow::BlinkStep(UpdateStep& step) const {
    switch (UpdateState) {
    case ReadSettings:
    case ConfirmRecords:
        step = UpdateStep::Read;
        return true;
    case WriteSettings:
        step = UpdateStep::Write;
        return true;
    case SelectImage:
    case WaitBurner:
        step = UpdateStep::Burn;
        return true;
    case WaitReboot:
        step = UpdateStep::Reboot;
        return true;
    default:
        return false;
    }
}

void UpdateWorkflow::Blink() {
    UpdateStep step;
    if (!BlinkStep(step)) return;
    view_.SetStepMark(step,
                      view_.GetStepMark(step) == StepMark::Undetermined ? StepMark::Unchecked : StepMark::Undetermined);
}
