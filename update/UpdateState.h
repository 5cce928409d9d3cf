// States of the update workflow, one state per tick of its timer, its
// passes, and the two values of its result code that are no error. The
// error codes are common/Protocol.h's: the burner's (kBurn...) and the
// workflow's own (UpdateResultCode).
#pragma once

#include <cstdint>

#include "common/Protocol.h"

enum class UpdateStateValue : int {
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

// The pass of an update: none started (or it ended normally), the first
// (Begin was pressed, or Exit), the second (the device came back after
// flashing, or a saved copy is written back).
enum class UpdatePhaseValue : uint32_t { None = 0, First = 1, Second = 2 };

// What a run is doing, in the words the dialog's check boxes and the
// console's phases both use: the one map from states to steps.
enum class UpdateStage { None, AccessCheck, Read, Burn, Reboot, Write, CheckFirmware };

constexpr UpdateStage StageOf(UpdateStateValue state) {
    switch (state) {
    case UpdateStateValue::AccessReset:
    case UpdateStateValue::AccessQuery:
    case UpdateStateValue::AccessWait:
        return UpdateStage::AccessCheck;
    case UpdateStateValue::ReadSettings:
    case UpdateStateValue::ConfirmRecords:
        return UpdateStage::Read;
    // The burner's launch is a single tick between the two: what was shown
    // for choosing the image stays.
    case UpdateStateValue::SelectImage:
    case UpdateStateValue::WaitBurner:
        return UpdateStage::Burn;
    case UpdateStateValue::WaitReboot:
        return UpdateStage::Reboot;
    case UpdateStateValue::WriteSettings:
        return UpdateStage::Write;
    case UpdateStateValue::CheckFirmware:
        return UpdateStage::CheckFirmware;
    default:
        return UpdateStage::None;
    }
}

// resultCode values that are not error codes.
constexpr int kResultNone = 0;
constexpr int kResultSuccess = -1;
