// Where a device is plugged in, and opening a device there and nowhere else.
#pragma once

#include <string>

// The USB port of the device behind a hidapi path: "1-2.3", or "" when it
// cannot be known. Real nodes are read from sysfs (platform/UsbPort.h);
// when the simulated bus stands in for hidapi (the tests, the demo), the bus
// answers for its own nodes instead: it exports `mrq_sim_usb_port`, which is
// looked up at run time, so the program carries no part of the simulation.
std::string DevicePortOf(const char* hidPath);

// The path of the device with this vendor, product and serial plugged into
// `port`, and of no other: "" when there is none. A device's bootloader
// enumerates on the port of the device that restarted into it, under a
// serial every device of its product shares: the port is what tells two
// such bootloaders apart, and what keeps a device plugged into another port
// from being taken for this one.
std::string PathOnPort(unsigned short vendorId, unsigned short productId, const wchar_t* serial,
                       const std::string& port);
