/*
 * Walks the record byte by byte, counting NULs until four fields are behind it, then copies the
 * fifth up to its own NUL.
 */
#include "devices/VersionText.h"

#include <algorithm>
#include <cstring>

namespace {
// The name sits within the first 201 bytes after the record id.
constexpr size_t kVersionWindowEnd = 202;
constexpr int kFieldsBeforeVersion = 4;
}  // namespace

bool ExtractVersionText(const uint8_t* data, size_t length, char out[kVersionTextSize]) {
    std::memset(out, 0, kVersionTextSize);
    if (data == nullptr) return false;
    const size_t end = std::min(length, kVersionWindowEnd);
    int nulsSeen = 0;
    size_t taken = 0;
    for (size_t i = 1; i < end; ++i) {
        const uint8_t b = data[i];
        if (nulsSeen < kFieldsBeforeVersion) {
            if (b == 0) ++nulsSeen;
            continue;
        }
        // Tested before the length limit, so exactly 16 characters followed by a NUL still
        // succeed.
        if (b == 0) return true;
        if (taken == kVersionTextSize - 1) break;  // longer than 16 characters
        out[taken++] = static_cast<char>(b);
    }
    // Wipes the characters already copied before the failure is reported.
    std::memset(out, 0, kVersionTextSize);
    return false;
}
