// The USB port a listed device is plugged into, found from its node.
#pragma once

#include <string>

// "1-2.3", or "" when it cannot be known. Real nodes are read from sysfs
// (platform/UsbPort.h); when the simulated bus stands in for hidapi (the
// tests, the demo), the bus answers for its own nodes instead: it exports
// `mrq_sim_usb_port`, which is looked up at run time, so the program
// carries no part of the simulation.
std::string DevicePortOf(const char* hidPath);
