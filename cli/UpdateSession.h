// One run of the update workflow against one device, on a console event
// loop: an update, a save of the settings, or a restore of a saved copy.
// Ends when the workflow closes, or on Ctrl-C (InterruptGuard).
#pragma once

#include <ostream>
#include <string>

#include "cli/PasswordSource.h"
#include "cli/ProgressBoard.h"
#include "cli/RunStop.h"
#include "common/DeviceRecord.h"
#include "update/SettingsCopy.h"
#include "update/UpdateHistory.h"
#include "update/UpdateOutcome.h"

namespace cli {

struct SessionSettings {
    std::ostream* err = nullptr;
    bool stderrTerminal = false;
    bool askOnTerminal = false;  // the restore question may be asked
    bool quiet = false;
    // Updated beside other devices: this device's line of their board
    // (nullptr: the run alone draws its own on `err`).
    ProgressBoard* board = nullptr;
    size_t slot = 0;
};

// What a first Ctrl-C (or SIGTERM) is told while stopping would leave the
// device without its firmware or its settings (saved in `savedCopy`).
std::string InterruptWarning(UpdateRisk risk, const std::string& savedCopy, bool terminated);

struct SessionOutcome {
    int status = 0;  // the exit status (ExitStatus.h)
    bool succeeded = false;
    bool interrupted = false;
    bool restoredInstead = false;  // a pending saved copy was written back instead
    std::string message;           // what went wrong, for the user
    std::string savedCopyPath;     // the copy of this run ("" when none)
    SettingsCopy savedCopy;
    UpdateOutcome workflowOutcome;  // how the workflow ended, Ctrl-C included
    bool recorded = false;          // the run began and `record` is its history record
    HistoryRecord record;
};

class UpdateSession {
public:
    // `label` names the device in every line ("10000004 (HGW30RS)").
    UpdateSession(const DeviceRecord& record, std::string label, const PasswordSource& passwords, RunStop& stop,
                  SessionSettings settings, SettingsCopyStore copies = SettingsCopyStore::ForUser());

    // The whole update with the record's image.
    SessionOutcome Update();
    // The access check and the reading; the settings are saved in the store.
    SessionOutcome SaveSettings();
    // The access check and the writing of `copy` (read from `path`).
    SessionOutcome Restore(const std::string& path, const SettingsCopy& copy, bool markWhenDone);

private:
    enum class Kind { Update, Save, Restore };
    SessionOutcome Run(Kind kind, const std::string& path, const SettingsCopy* copy, bool markWhenDone);

    DeviceRecord record_;
    std::string label_;
    const PasswordSource& passwords_;
    RunStop& stop_;
    SessionSettings settings_;
    SettingsCopyStore copies_;
};

}  // namespace cli
