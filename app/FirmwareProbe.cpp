#include "app/FirmwareProbe.h"

// No device class can talk to a device yet, so nothing is learned: the row
// keeps "--.---" and stays blocked.
void ProbeFirmware(DeviceRecord& /*record*/, uint32_t* /*updatableCount*/) {}
