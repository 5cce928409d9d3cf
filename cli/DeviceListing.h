// The devices the main window would list, in its order and with its texts,
// plus the state the console updater gives each; as a table and as JSON.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/DeviceRecord.h"
#include "discovery/DeviceClaim.h"
#include "update/UnfinishedUpdate.h"

namespace cli {

enum class DeviceState {
    Updatable,
    UpToDate,
    InBootloader,
    UnknownFirmware,
    NoAccess,
    Busy,
    Interrupted,      // waits in its bootloader; an earlier update of it was cut off (UnfinishedUpdate)
    SettingsPending,  // runs the image of an earlier update without that update's settings
};
const char* StateText(DeviceState state);

struct ListedDevice {
    DeviceRecord record;
    DeviceState state;
    // The row's texts as UTF-8: name, serial column, model, running
    // firmware, carried firmware.
    std::string name, serial, model, firmware, package;
    std::string usbSerial;                   // the serial the device enumerates with
    std::string port;                        // the USB port it is plugged into ("" unknown)
    std::string firmwareName;                // what it reported ("" when not asked or no answer)
    std::string imageName;                   // the matched image ("" when none)
    std::string accessError;                 // why it cannot be opened ("" when it can)
    std::vector<std::string> offeredImages;  // in its bootloader: what the window offers it
    ClaimHolder busyWith;                    // busy: the program that holds it
    UnfinishedUpdate unfinished;             // what an earlier, cut-off update left to do
};

// The state of a row: this user may not open it; another program holds it; in its bootloader; no
// image matched (or no answer); the matched image is what it runs; or
// updatable.
DeviceState StateOf(const DeviceRecord& record);

ListedDevice Describe(const DeviceRecord& record);

// Enumerates like the main window's refresh, but probes the running
// devices side by side (ProbeOrder::SideBySide). `probeWanted` says which
// running devices are asked for their firmware (null: all; called on the
// probes' threads, beside each other); the others are
// listed as the window lists a device that gave no answer. The saved copies
// of `store` say which devices an earlier update left unfinished.
std::vector<ListedDevice> FindDevices(const std::function<bool(const DeviceRecord&)>& probeWanted = {},
                                      const SettingsCopyStore& store = SettingsCopyStore::ForUser());

// The devices whose serial column or USB serial is `serial`.
std::vector<size_t> DevicesWithSerial(const std::vector<ListedDevice>& devices, const std::string& serial);

// The listing as aligned columns with a header line.
std::string DeviceTable(const std::vector<ListedDevice>& devices);

// The listing as a JSON array of one object per device; fields, all always
// present: name, serial, usb_serial, port (the USB port, "" when not
// known), product_id, model, firmware,
// firmware_name, package, image, state, access_error, offered_images,
// busy_pid and busy_program (who holds a busy device: 0 and "" otherwise),
// interrupted_image and interrupted_serial (an interrupted device: the image
// its update was flashing and the serial it had), pending_copy (an
// interrupted or settings-pending device: the copy to write back).
std::string DevicesJson(const std::vector<ListedDevice>& devices);
// One device's object of that array.
std::string DeviceJson(const ListedDevice& device);

// The carried images, in catalogue order: name, version and the models that
// are offered the image in their bootloader.
std::string ImageTable();

}  // namespace cli
