// Devices of one product that wait in their bootloader all enumerate there
// under their class's bootloader serial. When another device of that
// product restarts into its bootloader to be flashed, the burner finds two
// devices with one serial and may program the one that was waiting, unless
// it tells them apart by their USB ports: a bootloader enumerates on the
// port of the device that restarted into it, and the burner opens only the
// one on its device's port. One rule for the window and the console: where
// a port is not known, such an update is refused before anything is
// touched.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/DeviceRecord.h"

// The rows of `devices` that wait in their bootloader and that an update of
// the device at `row` would meet there (same product, and not both on known,
// different ports). Empty when that update needs no restart: the device at
// `row` waits in its bootloader itself.
std::vector<size_t> WaitingBootloadersSharing(const std::vector<const DeviceRecord*>& devices, size_t row);

// "12345678 (HKW32RS)": how refusals name a device (its serial as the list
// shows it, and its model).
std::string ListedDeviceLabel(const DeviceRecord& record);

// Why the update of `wanted` is refused, naming the device that waits; the
// front end adds what to do about it.
std::string SharedBootloaderRefusal(const DeviceRecord& waiting, const DeviceRecord& wanted);
