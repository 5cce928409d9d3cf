// Where a device is plugged in: the USB port the kernel names for a hidraw
// node's device. A device that restarts into its bootloader enumerates
// again on the same port, under another serial, so the port tells two
// devices of one product apart across that round trip.
#pragma once

#include <string>

// The port of the USB device behind `path` ("1-2.3": bus 1, port 2 of the
// root hub, port 3 of the hub plugged there), read from sysfs under
// `sysfsRoot`; "" when `path` is no hidraw node ("/dev/hidrawN"), the node
// is gone, or its device is not on USB (Bluetooth, say).
std::string UsbPortOfHidrawPath(const std::string& path, const std::string& sysfsRoot = "/sys");
