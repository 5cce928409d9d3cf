// What a simulated device should have received over an update, for the
// tests that run updates with or without the main window: the write frames
// that hand a product-id-4 device's settings back, the frames it received
// with a given start, the lines of a catalogue image, the device running
// under a serial.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/AppFirmwareDevice.h"

using Bytes = std::vector<uint8_t>;

namespace sim_checks {

// A product-id-4 device in its factory state, before anything was done.
sim::AppFirmwareDevice::Settings FactorySettings(uint32_t seed);
// The write frames that hand `settings` back, for every record of ids
// 4..202 that the tool keeps from reading (all but the direct value 127),
// in the order the dialog walks them.
std::vector<Bytes> PredictedWrites(const sim::AppFirmwareDevice::Settings& settings);
// The settings records the tool writes back after reading them: ids 4..202
// but the direct value 127, and on product id 7 not the read-only records
// 163 and 165.
bool WrittenBack(uint16_t productId, int id);
// Whether the tool brings an entry of a record it writes back exactly as
// the device held it. The fifth-generation classes (product ids 11, 12)
// mark only entry 0 of records 24, 28, 59 and 144, send back only the low
// counter bits of 156, rewrite 187's count byte and flag, and ignore 183
// when it arrives. On N-variant firmware of the other classes record 131
// carries the module's text, no setting.
bool RestoredExactly(uint16_t productId, int id, int index, bool variantN = false);
// Payloads the device received that start with `prefix`.
std::vector<Bytes> FramesStartingWith(const sim::FramedDevice& device, const Bytes& prefix);
// Lines of a catalogue image.
uint32_t ImageLines(int catalogueIndex);
// The device on the bus running its application firmware under this
// serial, if any.
std::shared_ptr<sim::AppFirmwareDevice> RunningDevice(const std::wstring& serial);

}  // namespace sim_checks
