/*
 * Gathers what is known of a run at three moments and appends it to the history as one record. The
 * constructor copies the device's texts, so the record shows them as they were before the run.
 * RunBegan notes the start, and Record adds the outcome and writes. Keep must have named a front
 * end before that, or Record does nothing and reports success.
 */
#include "update/HistoryRecorder.h"

#include <utility>

#include "common/FixedText.h"
#include "common/Utf8Field.h"
#include "platform/Clock.h"
#include "update/SettingsCopy.h"

namespace {

const char* KindText(RunSummary::Kind kind) {
    switch (kind) {
    case RunSummary::Kind::Restore:
        return "restore";
    case RunSummary::Kind::Save:
        return "save";
    // Update leaves the switch and shares the final return, which also gives the function a value
    // for a kind outside the enum.
    case RunSummary::Kind::Update:
        break;
    }
    return "update";
}

}  // namespace

HistoryRecorder::HistoryRecorder(const DeviceRecord& record, std::string folder)
    : folder_(std::move(folder)),
      productId_(record.productId),
      name_(Utf8Field(FieldText(record.name))),
      serial_(Utf8Field(FieldText(record.serial))),
      firmwareBefore_(Utf8Field(FieldText(record.deviceFirmwareName))) {}

void HistoryRecorder::Keep(std::string frontEnd) { frontEnd_ = std::move(frontEnd); }

void HistoryRecorder::RunBegan() {
    startUtc_ = UtcTimestamp();
    startMs_ = platform::NowMs();
    recorded_ = false;
}

bool HistoryRecorder::Pending() const { return !frontEnd_.empty() && !startUtc_.empty() && !recorded_; }

bool HistoryRecorder::Record(const RunSummary& run, std::string& error) {
    if (!Pending()) return true;
    // Set before the write, so a failed append is not tried again by a second call.
    recorded_ = true;
    const UpdateOutcome& outcome = run.outcome;
    HistoryRecord r;
    r.start = startUtc_;
    r.end = UtcTimestamp();
    r.frontEnd = frontEnd_;
    r.kind = KindText(run.kind);
    r.productId = productId_;
    r.name = name_;
    r.model = ProductModelText(productId_);
    r.serial = serial_;
    r.firmwareBefore = firmwareBefore_;
    // A restore or a save flashes nothing.
    r.image = run.kind == RunSummary::Kind::Update ? outcome.image : "";
    r.firmwareAfter = outcome.reportedFirmware;
    r.code = outcome.code;
    r.outcome = outcome.interrupted ? "interrupted" : outcome.Row().words;
    r.interrupted = outcome.interrupted;
    r.settingsRead = static_cast<long long>(outcome.savedEntries);
    // Otherwise both counts keep the defaults of HistoryRecord.
    if (run.settingsSent) {
        r.settingsWritten = run.settingsWritten;
        r.settingsNotWritten = static_cast<long long>(outcome.unwritten.size());
    }
    r.savedCopy = outcome.savedCopyPath;
    // Measured on the platform clock, apart from the two UTC stamps, which come from the system
    // clock.
    r.durationMs = static_cast<long long>(platform::NowMs() - startMs_);
    last_ = r;
    return UpdateHistory(folder_).Append(r, error);
}
