// The update of one device as a state machine driven by an UpdateRunner's
// timers (on the toolkit's loop under the dialog, on a ClockUpdateLoop
// under the console): the information sequence after each connection, and
// the workflow proper (access check, reading the settings, flashing,
// waiting for the reboot, access check again, writing the settings back).
// Holds no window: the device is reached through UpdateTarget, the dialog
// or the console through UpdateView.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/DeviceRecord.h"
#include "update/AccessCheck.h"
#include "update/SettingsCopy.h"
#include "update/UpdateOutcome.h"
#include "update/UpdateState.h"
#include "update/UpdateTarget.h"

// The device was selected while running its bootloader: its serial starts as
// its product's bootloader serial (StartsAsBootloaderSerial,
// common/Products.h).
bool IsBootloaderRecord(const DeviceRecord& record);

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
    // Settings ids: read 3..60 and 120..203, written back 4..202.
    static constexpr uint32_t kReadTotal = 143;
    static constexpr uint32_t kFirstWriteId = 4;
    static constexpr uint32_t kLastWriteId = 202;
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
    // settings are saved in `copies` before it is flashed.
    UpdateWorkflow(UpdateTarget* device, UpdateView& view, const DeviceRecord& record,
                   SettingsCopyStore copies = SettingsCopyStore::ForUser());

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
    // The check box to blink for the running state; false: none.
    bool BlinkStep(UpdateStep& step) const;
    // One blink of the running step's check box.
    void Blink();

    void OnBurnResult(int code) { resultCode = code; }

    // The dialog's close handler: may the dialog close, and with what code.
    bool CanClose() const { return UpdateState == Idle; }
    int CloseCode() const;

    // How the run ended, or stands so far: what the error box and the
    // console's report are written from.
    UpdateOutcome Outcome() const;
    // The text of the error box: FailureText of the outcome.
    std::string FailureMessage() const;
    // Where the settings were saved before flashing (empty: not saved).
    const std::string& SavedCopyPath() const { return savedCopyPath_; }
    bool Restoring() const { return restoring_; }
    bool SavingOnly() const { return saveOnly_; }
    // The burner was started: from here on the device may hold no firmware.
    bool BurnerStarted() const { return burnerStarted_; }
    // The burner reported the whole image accepted.
    bool Flashed() const { return flashed_; }
    // The copy of this run (saved before flashing, or the one restored).
    const SettingsCopy& SavedCopy() const { return savedCopy_; }

    // Public for the dialog's handlers and for tests.
    int32_t resultCode = kResultNone;
    uint32_t readSubState = 99;
    uint32_t writeSubState = 99;
    bool keepSettings = true;
    uint32_t UpdatePhase = 0;
    uint32_t InfoStep = 0;
    UpdateStateValue UpdateState = Idle;
    bool bootloaderMode;
    int32_t imageIndex;
    AccessCheck access;

    uint32_t readId = 0, readTotal = kReadTotal, readTicks = 0, lastReadPercent = 0;
    uint32_t writeId = 0, writeEntryIndex = 0, writeTotal = 0;
    uint32_t rebootCountdown = kRebootTicks;

    // Records asked for that never arrived; writes the device refused.
    std::vector<int> notReceived;
    std::vector<std::pair<int, int>> refusedWrites;
    std::string reportedFirmware;  // what the device named after the update

private:
    void AccessGranted();
    void AccessEnded(bool cancelled);
    void ReadTick();
    void ConfirmTick();
    std::vector<int> MissingRecords();
    void SaveSettings();
    void WriteTick();
    bool WriteNextRestoreEntry();
    void WritingDone();
    void CheckFirmwareTick();
    void Succeed();
    void Fail(int code);
    // The device could not be read (code 70): nothing was flashed.
    void FailReading();
    // A write failed because the device is gone: wait for it, a few times.
    void DeviceLostWhileWriting();
    std::pair<int, int> RestoreEntry(size_t i) const;
    // The write frames of a copy's entries, in its order; false with the
    // entry that does not fit this device's class.
    bool RestoreFrames(const SettingsCopy& copy, std::vector<std::vector<uint8_t>>& frames, std::string& misfit) const;
    void BeginRestore(const std::string& path, const SettingsCopy& copy, std::vector<std::vector<uint8_t>> frames);
    void MarkCopyWrittenBack();
    std::vector<std::pair<int, int>> UnwrittenSettings() const;
    // The entries marked for writing back within the write range.
    std::vector<std::pair<int, int>> PendingWrites() const;
    std::string ImageName() const;

    UpdateTarget* device_;  // null when the product id has no device class
    UpdateView& view_;
    const SettingsCopyStore copies_;
    uint16_t productId_;
    std::string serial_;           // as the list shows it
    std::string runningFirmware_;  // before the update

    std::vector<int> retryIds_;  // records asked for again in this round
    size_t retryPosition_ = 0;
    uint32_t confirmRound_ = 0;
    uint32_t confirmWaitTicks_ = 0;

    std::string savedCopyPath_;
    std::string savedCopyError_;
    SettingsCopy savedCopy_;
    bool burnerStarted_ = false;  // from here on the device may not hold its firmware
    bool flashed_ = false;        // the burner reported the whole image accepted
    bool aborted_ = false;        // ends without success and without a box
    bool succeeded_ = false;      // "Update Ok!" was shown
    uint32_t writeReconnects_ = 0;
    uint32_t firmwareCheckTicks_ = 0;

    bool restoring_ = false;                           // writing a saved copy back, nothing flashed
    std::vector<std::vector<uint8_t>> restoreFrames_;  // one per entry of savedCopy_, in its order
    size_t restorePosition_ = 0;
    bool markCopyWhenDone_ = true;
    bool saveOnly_ = false;  // read and save the settings, flash nothing
};
