// Device objects for the fuzz targets: made through the factory, with the
// link stopped at once, so that a write composes its frame and fails
// without waiting for an acknowledgement.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "devices/DeviceFactory.h"

namespace fuzz {

// A device object of the product whose link never reaches a device; null
// when the factory has no class for it.
inline SettingsDevice* MakeOfflineDevice(uint16_t productId) {
    if (!HasDeviceClass(productId)) return nullptr;
    DeviceRecord record{};
    record.vendorId = DEVICE_VENDOR_ID;
    record.productId = productId;
    std::wcsncpy(record.serial, L"no-such-device", 30);
    SettingsDevice* device = CreateDevice(productId, nullptr, record, false);
    if (device == nullptr) std::abort();
    device->StopLink();
    return device;
}

}  // namespace fuzz
