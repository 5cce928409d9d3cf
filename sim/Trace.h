// A record of what a program did with the simulated devices, for checks run
// from outside the process (a demo run of an installed binary): when
// MRQ_SIM_TRACE names a file, each first time a device is listed by
// hid_enumerate, opened, or answers a read is appended to it as one line,
//   listed|opened|answered <product id> <serial>
// Without MRQ_SIM_TRACE nothing is written. The bus library of a device
// server's programs (libmrq_hidsim_client.so) writes the same lines in each
// program, from what the server tells it of the device.
#pragma once

#include <cstdint>
#include <string>

#include "sim/SimBus.h"

namespace sim {

void TraceEvent(const char* event, uint16_t productId, const std::wstring& serial);

inline void TraceDeviceEvent(const char* event, const SimDevice& device) {
    TraceEvent(event, device.ProductId(), device.Serial());
}

}  // namespace sim
