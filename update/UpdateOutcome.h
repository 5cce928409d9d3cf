// How an update ended. One table of outcomes, one row per result code: its
// words, the console's exit status, whether the device must be programmed
// again, whether settings can be left to write back. And one value per run
// (UpdateOutcome) from which the window's error box and the console's report
// are both written, so that they never judge the same end differently.
// Beside them the workflow's other question to the user: whether to write a
// saved copy back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/Protocol.h"
#include "update/UpdateState.h"

// The console's exit statuses of the outcomes whose code cannot be its own
// status: the burner's 2 would read as a usage error, and any code without
// a row of its own.
constexpr int kStatusBurnLineTimeout = 22;
constexpr int kStatusOtherResult = 99;

struct OutcomeRow {
    int code;           // the result code; kResultSuccess: success; kResultNone: every other code
    const char* words;  // the short phrase of the console's status table and the docs
    int exitStatus;     // the console's
    // The device may wait in its bootloader or run other firmware than was
    // flashed: it must be programmed again.
    bool programAgain;
    // After this end, a saved copy that was not written back holds settings
    // the device may lack.
    bool settingsLeft;
    // Can also end a run that flashes nothing (saving or writing back a copy).
    bool withoutFlashing;
};

// The table, in the order of the exit statuses.
const std::vector<OutcomeRow>& OutcomeTable();
// The row of a result code: its own, or the row of every other code (also
// the row of a run stopped before it had a result).
const OutcomeRow& OutcomeRowFor(int code);

// A setting of the run that did not reach the device.
struct UnwrittenSetting {
    int id;
    int index;
    bool indexed;  // an entry of an indexed record
};

// How one run of the update workflow ended, as the workflow saw it.
struct UpdateOutcome {
    int code = kResultNone;  // the result code; kResultSuccess after "Update Ok!"
    bool restoring = false;  // a saved copy was written back, nothing flashed
    bool bootloaderMode = false;
    bool keepSettings = true;
    bool burnerStarted = false;  // from here on the device may not hold its firmware
    bool flashed = false;        // the burner reported the whole image accepted
    std::string image;           // the image of the run ("" when none)
    std::string reportedFirmware;

    std::string savedCopyPath;  // the copy of this run ("" when none)
    bool copyPending = false;   // it holds settings and is not marked written back
    size_t savedEntries = 0;
    std::string copyFolder;  // where copies are saved
    std::string saveError;   // why the copy could not be saved
    std::vector<UnwrittenSetting> unwritten;

    // Set by a caller that stopped the run (Ctrl-C) before it ended.
    bool interrupted = false;

    const OutcomeRow& Row() const { return OutcomeRowFor(code); }
    bool Succeeded() const { return code == kResultSuccess && !interrupted; }
    // Its row says so, or the burner started and did not finish, whatever
    // stopped it: the device may wait in its bootloader.
    bool ProgramAgain() const;
    // The run's copy holds settings the device may lack: the burner started
    // or a copy was being written back, the copy is not marked written
    // back, and the row allows that end to leave them (Ctrl-C before a
    // result takes the last row, which does).
    bool SettingsLeft() const;
};

// The text of the window's error box for a run that failed.
std::string FailureText(const UpdateOutcome& outcome);

// The question whether to write a saved copy back, for a copy taken at
// `created` (UTC, ISO 8601, as the copy keeps it).
std::string RestoreQuestion(const std::string& created);
