// S-record lines made in the tests, with their length and checksum right.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace burntest {

// One S-record of `type` with a `addressBytes`-byte address, as text.
inline std::string Record(char type, uint64_t address, size_t addressBytes, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes;
    bytes.push_back(static_cast<uint8_t>(addressBytes + data.size() + 1));
    for (size_t i = addressBytes; i-- > 0;) bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<uint8_t>(~sum & 0xFF));
    static const char* hex = "0123456789ABCDEF";
    std::string out = std::string("S") + type;
    for (uint8_t b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace burntest
