// The device class that serves a USB product id.
#pragma once

#include <wx/event.h>

#include <cstdint>

#include "common/DeviceRecord.h"
#include "devices/SettingsDevice.h"

// A new device object of the class for `productId`, with `owner` receiving
// the link's events (null: the probe's callback form). Null for a product id
// that has no class.
SettingsDevice* CreateDevice(uint16_t productId, wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode);

// Whether CreateDevice has a class for the product id.
bool HasDeviceClass(uint16_t productId);
