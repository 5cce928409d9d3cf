// The device list as the main window fills it (discovery, then the probe of
// each device's firmware and image), and the image choice it offers for a
// device in its bootloader. No test framework here: the explorer uses it
// as well as the tests' fixtures.
#pragma once

#include <string>
#include <vector>

#include "common/DeviceRecord.h"

namespace listed_devices {

// The devices of the family on the bus, listed and probed.
std::vector<DeviceRecord> ListDevices();

// An image the main window offers for a device in its bootloader.
struct OfferedImage {
    std::wstring name;
    int index = -1;  // into the catalogue
};
std::vector<OfferedImage> OfferedImages(const DeviceRecord& record);

// Makes `image` the device's chosen image, as the main window's choice does.
void Choose(DeviceRecord& record, const OfferedImage& image);

}  // namespace listed_devices
