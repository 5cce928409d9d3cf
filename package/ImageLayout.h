// Where the firmware of each device family lives in the device's flash and
// which S-record types its images use. Shared by the image generator, the
// tests and anything that stands in for a bootloader.
#pragma once

#include <cstdint>

// Every data record of a package image carries this many data bytes, except
// possibly the last one, which carries the rest.
constexpr uint32_t kImageBytesPerRecord = 100;

// Offset, from the base address, of the 32-byte information block that holds
// the image name (16 ASCII characters, NUL padded) inside the image data.
constexpr uint32_t kImageInfoOffset = 0x100;

struct FamilyLayout {
    uint32_t baseAddress;  // address of the first data byte and the start
                           // address given by the closing record
    int addressBytes;      // 4 or 3; 0 for a family without images
    char dataType;         // '3' (32-bit addresses) or '2' (24-bit)
    char endType;          // '7' (32-bit start address) or '8' (24-bit)
};

// Layout for a family digit of a firmware name ('1', '3', '4', '5').
constexpr FamilyLayout LayoutOfFamily(char family) {
    switch (family) {
    case '1':
        return {0x08004000u, 4, '3', '7'};
    case '3':
        return {0x08008000u, 4, '3', '7'};
    case '4':
        return {0x00010000u, 3, '2', '8'};
    case '5':
        return {0x00020000u, 3, '2', '8'};
    default:
        return {0, 0, 0, 0};
    }
}
