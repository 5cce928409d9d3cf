// The running firmware name a device gives in its record 0. Each device
// object keeps the name its own device gave (mrq_device::StoreFirmwareName).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kVersionTextSize = 17;  // 16 characters and a NUL

// Takes the fifth NUL-terminated text field of record 0 (data[0] is the
// record id) into `out`. Looks at data[1]..data[201] at most and never past
// `length`. A fifth field longer than 16 characters, or one that is not
// terminated within the record, fails and leaves `out` all zero. An empty
// fifth field succeeds with an empty text.
bool ExtractVersionText(const uint8_t* data, size_t length, char out[kVersionTextSize]);
