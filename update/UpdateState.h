// States of the update workflow, one state per tick of its timer, and the
// result codes the workflow sets itself (the flash burner adds its own).
#pragma once

enum UpdateStateValue : int {
    AccessReset = 1,
    AccessQuery = 2,
    AccessWait = 3,
    ReadSettings = 4,
    WriteSettings = 5,
    Idle = 6,
    SelectImage = 7,
    WaitBurner = 8,
    LaunchBurner = 9,
    WaitReboot = 10,
    Succeeded = 11,
    Failed = 12,
    // Asks again for settings records that did not arrive, then saves the
    // settings before anything is flashed.
    ConfirmRecords = 13,
    // Asks the device that came back which firmware it runs.
    CheckFirmware = 14,
};

enum UpdateResultCode : int {
    ERR_NO_REBOOT = 50,
    ERR_LINK_LOST_READING = 70,
    ERR_IMAGE_REJECTED = 254,
    // Outcomes the error box tells in words rather than as a code.
    ERR_ACCESS_UNANSWERED = 80,     // the access query was never answered
    ERR_PASSWORD_CANCELLED = 81,    // after flashing: the password prompt was cancelled
    ERR_SETTINGS_NOT_WRITTEN = 82,  // writes refused, or the device lost too often while writing
    ERR_WRONG_FIRMWARE = 83,        // the device came back without the new firmware (or did not say)
    ERR_SETTINGS_NOT_SAVED = 84,    // the saved copy could not be written: nothing flashed
};

// resultCode values that are not error codes.
constexpr int kResultNone = 0;
constexpr int kResultSuccess = -1;
