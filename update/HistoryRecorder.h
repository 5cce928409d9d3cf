// Records the runs of one device's update workflow in the update history:
// when a run began, and once it has ended (or was interrupted), one record
// of what it did. The workflow tells it what the run was; the record's
// device and times are the recorder's own. No windows.
#pragma once

#include <cstdint>
#include <string>

#include "common/DeviceRecord.h"
#include "update/UpdateHistory.h"
#include "update/UpdateOutcome.h"

// What the workflow knows of a run when it ends.
struct RunSummary {
    enum class Kind { Update, Restore, Save };
    Kind kind = Kind::Update;
    // How it ended; `interrupted` when the caller stopped it.
    UpdateOutcome outcome;
    // Settings leave the device only once it is flashed, or when a copy is
    // written back: before that nothing was to be written, and the record
    // counts nothing written or not written.
    bool settingsSent = false;
    long long settingsWritten = 0;  // acknowledged by the device
};

class HistoryRecorder {
public:
    // The runs are of the device the record describes, as the list shows
    // it; their records go to the history in `folder`.
    HistoryRecorder(const DeviceRecord& record, std::string folder);

    // Every run that begins from now on is recorded, naming `frontEnd`
    // ("window", "console"). Until then nothing is.
    void Keep(std::string frontEnd);
    // A run begins now.
    void RunBegan();
    // A run began that is to be recorded and is not yet.
    bool Pending() const;
    // Appends the pending run's record (nothing when none is pending).
    // False with `error` when it could not be written; the record is kept
    // as LastRecord all the same.
    bool Record(const RunSummary& run, std::string& error);
    // The record of the last run, whether or not it could be written
    // (nullptr while the run that began last is not recorded).
    const HistoryRecord* LastRecord() const { return recorded_ ? &last_ : nullptr; }

private:
    const std::string folder_;
    const int productId_;
    const std::string name_;    // as the list shows it
    const std::string serial_;  // as the list shows it
    const std::string firmwareBefore_;
    std::string frontEnd_;  // "" while no history is kept
    std::string startUtc_;  // "" until a run begins
    uint64_t startMs_ = 0;  // on the platform clock
    bool recorded_ = false;
    HistoryRecord last_;
};
