#include "update/UpdateWorkflow.h"

#include <wx/defs.h>

#include <cwchar>
#include <string>

#include "package/Catalogue.h"

namespace {

// The information requests, in the order the sequence sends them.
constexpr uint8_t kInfoRequests[6] = {0x0D, 0x0E, 0x13, 0x0F, 0x10, 0x2B};
constexpr uint32_t kInfoLastStep = 7;
// Step after which the firmware variant is known (its answer to 0x0D has
// arrived by then).
constexpr uint32_t kInfoVariantStep = 3;

constexpr uint32_t kReadFirstId = 3;
constexpr uint32_t kReadFirstRangeEnd = 59;  // the last id incremented in the first range
constexpr uint32_t kReadSecondId = 120;
constexpr uint32_t kReadLastId = 202;        // requests run through kReadLastId + 1

constexpr uint32_t kSubStateInit = 99;

}  // namespace

bool IsBootloaderRecord(const DeviceRecord& record) {
    const std::wstring serial(record.serial, wcsnlen(record.serial, sizeof record.serial / sizeof record.serial[0]));
    if (serial == L"1.0.0.0.0.0.A") return true;
    return record.productId >= 8 && record.productId <= 12 && serial.compare(0, 7, L"1234567") == 0;
}

UpdateWorkflow::UpdateWorkflow(UpdateTarget* device, UpdateView& view, bool bootloader, int index)
    : bootloaderMode(bootloader), imageIndex(index), device_(device), view_(view) {}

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

int UpdateWorkflow::CloseCode() const { return UpdatePhase == 0 ? wxID_OK : wxID_ABORT; }

void UpdateWorkflow::AccessGranted() {
    if (UpdatePhase != 2) {
        if (keepSettings) {
            readSubState = kSubStateInit;
            UpdateState = ReadSettings;
            view_.SetStepMark(UpdateStep::Read, StepMark::Undetermined);
        } else {
            UpdateState = SelectImage;
        }
    } else {
        if (keepSettings) {
            writeSubState = kSubStateInit;
            UpdateState = WriteSettings;
        } else {
            UpdateState = Succeeded;
        }
    }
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

        case Idle:
            view_.EnableExit(true);
            UpdatePhase = 0;
            view_.SetModalResult(wxID_OK);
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
                view_.SetStepMark(UpdateStep::Reboot, StepMark::Checked);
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
            view_.ShowProcessingOk();
            view_.ShowSuccessBox();
            return true;

        case Failed:
            view_.ShowErrorBox(resultCode);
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
            view_.SetStepMark(UpdateStep::Read, StepMark::Checked);
            UpdateState = SelectImage;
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

    if (requested && device_->IsConnected()) {
        view_.StartInfoTimer(kInfoDuringReadMs);
    } else {
        resultCode = ERR_LINK_LOST_READING;
        UpdateState = Failed;
        UpdatePhase = 0;
    }
}

void UpdateWorkflow::WriteTick() {
    if (writeSubState == kSubStateInit) {
        writeSubState = 0;
        writeEntryIndex = 0;
        writeId = kFirstWriteId;
        writeTotal = device_->GetPendingCount();
        view_.SetWriteRange(static_cast<int>(writeTotal));
        return;
    }
    if (writeId > kLastWriteId) {
        view_.SetStepMark(UpdateStep::Write, StepMark::Checked);
        UpdateState = Succeeded;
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
            // does not come back, the update fails.
            UpdateState = WaitReboot;
            rebootCountdown = kRebootTicks;
            return;
        }
        // A failed write is reported and then treated like a done one.
        if (r != 0) view_.ShowWriteAbortBox(writeId);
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
    const unsigned pending = device_->GetPendingCount();
    view_.SetWriteGauge(pending >= writeTotal ? 0 : static_cast<int>(writeTotal - pending));
}

bool UpdateWorkflow::BlinkStep(UpdateStep& step) const {
    switch (UpdateState) {
        case ReadSettings: step = UpdateStep::Read; return true;
        case WriteSettings: step = UpdateStep::Write; return true;
        case SelectImage:
        case WaitBurner: step = UpdateStep::Burn; return true;
        case WaitReboot: step = UpdateStep::Reboot; return true;
        default: return false;
    }
}

void UpdateWorkflow::Blink() {
    UpdateStep step;
    if (!BlinkStep(step)) return;
    view_.SetStepMark(step, view_.GetStepMark(step) == StepMark::Undetermined ? StepMark::Unchecked
                                                                             : StepMark::Undetermined);
}
