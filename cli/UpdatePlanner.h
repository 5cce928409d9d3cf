// What an update command is allowed to do, decided from the listing before
// anything is touched: which image a device gets, and which devices
// `update --all` updates, or why the set is refused.
#pragma once

#include <string>
#include <vector>

#include "cli/DeviceListing.h"

namespace cli {

struct ImageDecision {
    int status = 0;  // 0: `imageIndex` is the image; else the exit status of the refusal
    int imageIndex = -1;
    std::string message;  // why not, and what would do
};

// The image for `device`: for a device in its bootloader the one named by
// `requested` among those the window offers it (required); for a running
// device the image its firmware matched (`requested`, when given, must
// name that image). Never an image for a device this user may not open.
ImageDecision ChooseImage(const ListedDevice& device, const std::string& requested);

// Devices in their bootloader (whether this user may open them or not) that
// share the bootloader serial a device at `row` would enumerate with when it
// is flashed (same product): the burner could program either.
std::vector<size_t> WaitingBootloadersLike(const std::vector<ListedDevice>& devices, size_t row);

struct UpdatePlan {
    std::vector<size_t> updates;  // rows to update, in listing order
    std::vector<size_t> finishes;  // rows an earlier, cut-off update left to finish (interrupted, settings pending)
    std::vector<size_t> skipped;   // rows left alone (up to date, in bootloader, unknown firmware, no access, busy)
    bool refused = false;
    std::string refusal;  // names the devices
};

// `update --all`: every updatable device, and every device an earlier,
// cut-off update left to finish; refused when a device waits in its
// bootloader while another device of its product would need the bootloader
// too.
UpdatePlan PlanUpdateAll(const std::vector<ListedDevice>& devices);

// "10000004 (HGW30RS)": how messages name a device.
std::string DeviceLabel(const ListedDevice& device);

// Why a device waiting in its bootloader is left unfinished: no saved copy
// ties it to an image, or several do (they are named).
std::string UnfinishedRefusal(const ListedDevice& device);

// Why a busy device is left alone, naming the program that holds it.
std::string BusyRefusal(const ListedDevice& device);

}  // namespace cli
