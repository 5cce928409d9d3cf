// The update of one device as a state machine driven by an UpdateRunner's
// timers (on the toolkit's loop under the dialog, on a ClockUpdateLoop
// under the console): the information sequence after each connection, and
// the workflow proper (access check, reading the settings, flashing,
// waiting for the reboot, access check again, writing the settings back).
// Holds no window: the device is reached through UpdateTarget, the dialog
// or the console are told what happened through UpdateView, and whoever
// drives the ticks keeps the waits (UpdatePacing). Each run is recorded in
// the update history by its HistoryRecorder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/DeviceRecord.h"
#include "update/AccessCheck.h"
#include "update/HistoryRecorder.h"
#include "update/SettingsCopy.h"
#include "update/UpdateHistory.h"
#include "update/UpdateOutcome.h"
#include "update/UpdatePacing.h"
#include "update/UpdateState.h"
#include "update/UpdateTarget.h"

// The device was selected while running its bootloader, as the device list
// decided it (DeviceRecord::inBootloader).
bool IsBootloaderRecord(const DeviceRecord& record);

// How far the run has come, for the gauges and bars.
struct UpdateProgress {
    uint32_t recordsAsked = 0;  // the device's records asked for so far ...
    uint32_t recordsToAsk = 0;  // ... of this many (those that hold settings are saved)
    uint32_t written = 0;       // entries written back so far ...
    uint32_t writeTotal = 0;    // ... of this many
    int recordId = 0;           // the record last asked for or written back
};

// What stopping the run now would leave the device without: its firmware
// (it is being flashed), or its settings (flashed, not all written back).
enum class UpdateRisk { None, Firmware, Settings };

class UpdateWorkflow {
public:
    // Pacing of the timers that drive the workflow.
    static constexpr unsigned kTickMs = 10;
    static constexpr unsigned kFirstTickMs = 100;
    static constexpr unsigned kInfoFirstMs = 100;
    static constexpr unsigned kInfoTickMs = 50;
    static constexpr unsigned kInfoDuringReadMs = 20;
    static constexpr unsigned kBlinkMs = 500;
    static constexpr unsigned kRebootSettleMs = 500;
    // Ticks the device is given to come back after flashing (>= 50 s).
    static constexpr uint32_t kRebootTicks = 5000;
    // A record that did not arrive is asked for this many more times, each
    // after this many ticks without it.
    static constexpr uint32_t kRecordRetries = 2;
    static constexpr uint32_t kAnswerWaitTicks = 50;
    // Times the device may drop off while the settings are written back.
    static constexpr uint32_t kMaxWriteReconnects = 3;
    // Ticks the device that came back has to name its firmware; the
    // request is repeated every kFirmwareRequeryTicks.
    static constexpr uint32_t kFirmwareCheckTicks = 300;
    static constexpr uint32_t kFirmwareRequeryTicks = 100;

    // The device the record describes (in its bootloader when its serial
    // says so), to be flashed with the record's catalogue image. Its
    // settings are saved in `copies` before it is flashed. `pacing` keeps
    // the waits and the information timer of whoever drives the ticks.
    UpdateWorkflow(UpdateTarget* device, UpdateView& view, const DeviceRecord& record,
                   SettingsCopyStore copies = SettingsCopyStore::ForUser(),
                   UpdatePacing& pacing = UpdatePacing::None());

    // When the dialog opens: if a saved copy of this device's settings was
    // not written back, asks whether to write it back now. True when the
    // user said yes and the restore runs (the caller arms the workflow
    // timer with kFirstTickMs and starts blinking, as after Begin).
    bool OfferRestore();
    // Writes a saved copy given by the caller back (the access check and the
    // writing, nothing flashed), once the device's link is open; the caller
    // arms the timers as after Begin. False, with `error`, when the copy
    // does not fit this device or an update runs: nothing is sent. With
    // `markWhenDone` the file is marked written back after a full restore.
    bool StartRestore(const std::string& path, const SettingsCopy& copy, bool markWhenDone, std::string& error);

    // The device's link has opened it: true when the information sequence
    // is to start (the caller arms the info timer with kInfoFirstMs).
    bool OnLinkConnected();
    // One step of the information sequence; false: do not re-arm.
    bool InfoTick();

    // "Begin Update": the caller then arms the workflow timer with
    // kFirstTickMs and starts blinking.
    void Begin();
    // Instead of Begin: the access check and the reading only; the settings
    // are saved as a copy that needs no restore (the device keeps them),
    // and nothing is flashed.
    void BeginSaveOnly();
    // One workflow tick; false: the tick ends without re-arming.
    bool Tick();
    // One blink of the running step's mark (none when no step runs).
    void Blink();

    // Every update, restore and save this workflow runs from now on appends
    // one record to the update history beside the saved copies, naming
    // `frontEnd` ("window", "console"). Runs the user stopped before
    // anything was read or written (the password question cancelled) are
    // not recorded. A record that cannot be written is reported through
    // the view and changes nothing else.
    void KeepHistory(std::string frontEnd) { history_.Keep(std::move(frontEnd)); }
    // The caller stopped the run before it ended (Ctrl-C): records it as
    // interrupted, once, if it had begun.
    void RecordInterrupted();
    // The record of the last run, whether or not it could be written
    // (nullptr while no run has been recorded).
    const HistoryRecord* LastRecord() const { return history_.LastRecord(); }

    // The burner's EVT_BURN_RESULT: kBurnSucceeded or its error code.
    void OnBurnResult(int code) { burnResult_ = code; }
    // "Exit" before or instead of Begin: closing then ends Aborted.
    void ExitPressed();

    // May the window close now (no run is under way), and how it ends if
    // it does.
    bool CanClose() const { return UpdateState == UpdateStateValue::Idle; }
    UpdateEnd Ending() const;

    // ---- What the dialog, the console and the tests read ----
    UpdateStateValue State() const { return UpdateState; }
    UpdatePhaseValue Phase() const { return UpdatePhase; }
    // The information sequence has run to its end: the device has said what
    // it runs and whether it keeps settings.
    bool InfoComplete() const;
    // Settings are read and written back (not an N variant).
    bool KeepsSettings() const { return keepSettings; }
    // The error code the run failed with (the burner's or the workflow's
    // own), kResultNone while it has not failed.
    int ResultCode() const { return resultCode; }
    UpdateProgress Progress() const;
    // What stopping the run now would leave the device without.
    UpdateRisk Risk() const;

    // How the run ended, or stands so far: what the error box and the
    // console's report are written from.
    UpdateOutcome Outcome() const;
    // Where the settings were saved before flashing (empty: not saved).
    const std::string& SavedCopyPath() const { return savedCopyPath_; }
    bool Restoring() const { return restoring_; }
    // The copy of this run (saved before flashing, or the one restored).
    const SettingsCopy& SavedCopy() const { return savedCopy_; }

private:
    // Tests and the benchmark set a state directly (WorkflowTestAccess).
    friend struct WorkflowTestAccess;

    void AccessGranted();
    void AccessEnded(bool cancelled);
    void ReadTick();
    void ConfirmTick();
    std::vector<int> MissingRecords();
    void SaveSettings();
    void WriteTick();
    // Writes the saved copy's next entry; false when there was none left or
    // the device is gone.
    bool WriteNextCopyEntry();
    void WritingDone();
    void CheckFirmwareTick();
    // Sets a step's mark and tells the view.
    void MarkStep(UpdateStep step, StepMark mark);
    void Fail(int code);
    // The device could not be read (code 70): nothing was flashed.
    void FailReading();
    // A write failed because the device is gone: wait for it, a few times.
    void DeviceLostWhileWriting();
    // Whether every entry of a copy is one this device's class writes, of
    // the length it writes; false with the entry that does not fit.
    bool CopyFits(const SettingsCopy& copy, std::string& misfit) const;
    void BeginRestore(const std::string& path, const SettingsCopy& copy);
    void MarkCopyWrittenBack();
    std::vector<std::pair<int, int>> UnwrittenSettings() const;
    // The entries the device writes back, taken from it once.
    const std::vector<SettingsEntry>& Entries() const;
    // Those of them the device marked as it sent them: what is saved.
    std::vector<SettingsEntry> PendingWrites() const;
    // Entries written back so far, of writeTotal_.
    uint32_t WrittenSoFar() const;
    std::string ImageName() const;
    // Appends the run's record to the history, once (HistoryRecorder).
    void RecordRun(bool interrupted);

    // The names the dialog's state machine has always used.
    int32_t resultCode = kResultNone;  // error codes only
    uint32_t readSubState = 99;
    uint32_t writeSubState = 99;
    bool keepSettings = true;
    UpdatePhaseValue UpdatePhase = UpdatePhaseValue::None;
    uint32_t InfoStep = 0;
    UpdateStateValue UpdateState = UpdateStateValue::Idle;
    const bool bootloaderMode;
    const int32_t imageIndex;
    AccessCheck access;
    uint32_t rebootCountdown = kRebootTicks;

    UpdateTarget* device_;  // null when the product id has no device class
    UpdateView& view_;
    UpdatePacing& pacing_;
    const SettingsCopyStore copies_;
    HistoryRecorder history_;
    uint16_t productId_;
    std::string serial_;           // as the list shows it
    std::string runningFirmware_;  // before the update

    mutable std::vector<SettingsEntry> entries_;  // empty until first needed
    size_t readPosition_ = 0;                     // next of the read ids to ask for
    uint32_t readTicks_ = 0;                      // ticks of the read sweep, its first one included
    uint32_t lastReadPercent_ = 0;
    size_t writePosition_ = 0;  // next entry of savedCopy_ to write back
    uint32_t writeTotal_ = 0;   // entries to write when writing began
    int currentId_ = 0;         // the record last asked for or written

    std::vector<int> retryIds_;  // records asked for again in this round
    size_t retryPosition_ = 0;
    uint32_t confirmRound_ = 0;
    uint32_t confirmWaitTicks_ = 0;

    std::vector<int> notReceived_;
    std::vector<std::pair<int, int>> refusedWrites_;  // (id, index)
    std::string reportedFirmware_;                    // what the device named after the update

    std::string savedCopyPath_;
    std::string savedCopyError_;
    SettingsCopy savedCopy_;
    // The burner's result (OnBurnResult), kBurnNotFinished until it posts one.
    int burnResult_ = kBurnNotFinished;
    bool burnerStarted_ = false;  // from here on the device may not hold its firmware
    bool flashed_ = false;        // the burner reported the whole image accepted
    bool aborted_ = false;        // ends without success and without a box
    bool succeeded_ = false;      // "Update Ok!" was shown
    uint32_t writeReconnects_ = 0;
    uint32_t firmwareCheckTicks_ = 0;

    bool restoring_ = false;  // writing a saved copy back, nothing flashed
    bool markCopyWhenDone_ = true;
    bool saveOnly_ = false;  // read and save the settings, flash nothing

    // The marks of the steps (UpdateStep order) as the view was last told.
    StepMark stepMarks_[4] = {StepMark::Unchecked, StepMark::Unchecked, StepMark::Unchecked, StepMark::Unchecked};
};
