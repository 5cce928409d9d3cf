// What the window's "Update history" view shows and does, without its
// widgets: the table's records newest first, which of them belong to a
// device with a saved settings copy that was not written back, the line
// under the table, and what choosing such a row leads to. No windows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/DeviceRecord.h"
#include "update/SettingsCopy.h"
#include "update/UpdateHistory.h"

struct HistoryListing {
    std::vector<HistoryRecord> records;  // newest first
    // Per record: FindPending finds a copy for its product id and serial.
    std::vector<bool> pendingCopy;
    // One line under the table: the history cannot be read, it is empty,
    // or how many of its lines could not be read; "" when all is well.
    std::string note;
    bool readFailed = false;
};

// Reads `history` and looks each device's pending copy up once in `copies`.
HistoryListing ListHistory(const UpdateHistory& history, const SettingsCopyStore& copies);

struct HistoryRestoreStep {
    enum class Kind {
        Nothing,     // the row's device has no copy to write back
        OpenDevice,  // open the listed device's update dialog, which offers the restore
        PlugIn,      // the device is not listed: the box says to plug it in
        CannotOpen,  // listed, but it cannot be updated now: the box says so
    };
    Kind kind = Kind::Nothing;
    size_t device = 0;    // OpenDevice: its index in `listed`
    std::string message;  // PlugIn, CannotOpen: the box's text
};

constexpr const char* kHistoryRestoreCaption = "Restore settings";

// What choosing `record` does, given whether its device has a pending copy
// and the devices the main window lists. A device is the record's when its
// product id and serial are the record's; one waiting in its bootloader
// lists another serial and takes no settings, so it is never the record's.
HistoryRestoreStep HistoryRestoreStepFor(const HistoryRecord& record, bool pendingCopy,
                                         const std::vector<const DeviceRecord*>& listed);
