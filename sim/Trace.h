// A record of what a program did with the simulated devices, for checks run
// from outside the process (a demo run of an installed binary): when
// MRQ_SIM_TRACE names a file, each first time a device is listed by
// hid_enumerate, opened, or answers a read is appended to it as one line,
//   listed|opened|answered <product id> <serial>
// Without MRQ_SIM_TRACE nothing is written.
#pragma once

namespace sim {

class SimDevice;

void TraceDeviceEvent(const char* event, const SimDevice& device);

}  // namespace sim
