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
};

enum UpdateResultCode : int {
    ERR_NO_REBOOT = 50,
    ERR_LINK_LOST_READING = 70,
    ERR_IMAGE_REJECTED = 254,
};

// resultCode values that are not error codes.
constexpr int kResultNone = 0;
constexpr int kResultSuccess = -1;
