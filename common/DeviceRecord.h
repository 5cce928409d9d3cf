// One found device, as the refresh fills it and the update dialog and the
// device objects receive it (by value).
#pragma once

#include <cstdint>

struct DeviceRecord {
    uint16_t vendorId;
    uint16_t productId;
    int32_t serialValue;             // serial text read as a signed decimal (wcstol-like)
    wchar_t serial[31];              // at most 19 characters of the USB serial number
    wchar_t name[100];               // display name
    uint8_t blocked;                 // true: may not be selected for update
    wchar_t deviceVersion[7];        // "01.047" or "--.---"
    wchar_t packageVersion[7];       // version of the matching package image
    int32_t imageIndex;              // catalogue index, -1: chosen at Select time
    uint8_t packageKnown;            // true: the package column shows packageVersion
    wchar_t imageName[20];           // name of the assigned catalogue image
    wchar_t deviceFirmwareName[21];  // firmware name reported by the device
    uint8_t noAccess;                // true: this user may not open the device (blocked, not probed)
    wchar_t accessError[128];        // the library's message when noAccess
    uint8_t busy;                    // true: another program holds it (blocked, not probed)
    int32_t busyHolderPid;           // that program's process id, 0 when it could not be learned
    wchar_t busyHolder[24];          // that program's name, empty when it could not be learned
    uint8_t inBootloader;            // true: it runs its bootloader (decided once, by the device list's rule)
    char usbPort[24];                // the USB port it is plugged into ("1-2.3"), empty when unknown
};

// The vendor id shared by every device of the family.
constexpr uint16_t DEVICE_VENDOR_ID = 0x1209;
