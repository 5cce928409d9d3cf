// The Motorola S-record types of the images: how many address bytes each
// type's records carry. The simulated bootloader checks lines with it and
// the catalogue's tests read the images with it.
#pragma once

#include <cstddef>

// Address bytes of an S-record of `type` (the character after the 'S'):
// 2 for S0, S1, S5 and S9, 3 for S2, S6 and S8, 4 for S3 and S7; 0 for any
// other type.
constexpr size_t SRecordAddressBytes(char type) {
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 0;
    }
}
