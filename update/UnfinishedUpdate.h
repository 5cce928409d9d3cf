// What an update cut off midway (a killed program, a lost session, a flat
// battery) left for the next run to finish, read from the saved copies: the
// copy is written before the device is flashed and marked written back
// only at the end, and it names the device and the image it was being
// flashed with. No windows: the window and the console both ask here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/DeviceRecord.h"
#include "update/SettingsCopy.h"

struct UnfinishedUpdate {
    enum class Kind {
        None,
        // Waits in its bootloader; one device of its product, not listed
        // running, has a copy not written back of an update to an image
        // offered to this bootloader: program that image, and write the
        // copy back once the device is back under its serial.
        Interrupted,
        // Runs the image of its newest copy, which was not written back:
        // flashed, without its settings. Write the copy back.
        SettingsPending,
        // Waits in its bootloader, and several devices' copies could be its
        // update: nothing is guessed.
        Ambiguous,
    };
    Kind kind = Kind::None;
    std::string copyPath;  // Interrupted, SettingsPending: the copy to write back
    SettingsCopy copy;
    std::vector<std::string> candidates;  // Ambiguous: the serials whose copies fit
};

// The unfinished update of the listed device at `row`.
UnfinishedUpdate UnfinishedUpdateOf(const SettingsCopyStore& store, const std::vector<const DeviceRecord*>& listed,
                                    size_t row);
// The same for every listed row, reading each product's copies once.
std::vector<UnfinishedUpdate> UnfinishedUpdatesOf(const SettingsCopyStore& store,
                                                  const std::vector<const DeviceRecord*>& listed);
