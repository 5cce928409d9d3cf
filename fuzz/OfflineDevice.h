// Device objects for the fuzz targets: made through the factory, with the
// link stopped at once, so that a write composes its frame and fails
// without waiting for an acknowledgement.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "devices/DeviceFactory.h"

namespace fuzz {

// Reaches the protected StopLink of any device object: a member pointer
// named through a derived class may be applied to the base.
struct LinkStopper : mrq_device {
    static void Stop(mrq_device& device) { (device.*&LinkStopper::StopLink)(); }
};

// A device object of the product whose link never reaches a device; null
// when the factory has no class for it.
inline mrq_device* MakeOfflineDevice(uint16_t productId) {
    if (!HasDeviceClass(productId)) return nullptr;
    DeviceRecord record{};
    record.vendorId = DEVICE_VENDOR_ID;
    record.productId = productId;
    std::wcsncpy(record.serial, L"no-such-device", 30);
    mrq_device* device = CreateDevice(productId, nullptr, record, false);
    if (device == nullptr) std::abort();
    LinkStopper::Stop(*device);
    return device;
}

}  // namespace fuzz
