// The product table: one row per USB product id of the family, holding what
// the device list, the device factory, the bootloader test and the image
// rules need to know of it. Adding a product is one row here (and, when its
// records differ from every class's, one class file in devices/).
#pragma once

#include <cstddef>
#include <cstdint>

// The device classes of devices/, one per record layout.
enum class DeviceClassId : uint8_t { Mrq01, Mrq03, Mrq04, Mrq04_92, Mrq04_93, Mrq05_94, Mrq05_D2 };

// Which catalogue images fit a product, tested on the name's positions 1-3
// (as in "QF4W.01.047.0000"): position 2 is the family digit, position 3 the
// variant letter, one of `variants` (nullptr: any letter); with
// `checkPrefixLetter` position 1 must be 'F'.
struct ImageRule {
    char family;
    const char* variants;
    bool checkPrefixLetter;
};

struct Product {
    uint16_t productId;
    const wchar_t* model;  // the "Device" column
    bool namedByDevice;    // the list shows the USB product text (else the bootloader's name)
    DeviceClassId deviceClass;
    const char* bootloaderId;         // the bootloader's answer to the handshake
    const wchar_t* bootloaderSerial;  // the USB serial of the product's bootloader
    ImageRule offeredInBootloader;    // images the list offers a device found in its bootloader
    ImageRule accepted;               // images the device's class accepts
};

// In listing order: the device list enumerates the products in this order.
extern const Product kProducts[];
extern const size_t kProductCount;

// The row of `productId`, nullptr for an id that is not the family's.
const Product* FindProduct(uint16_t productId);

// The row served by `deviceClass` (each class serves exactly one product).
const Product& ProductOfClass(DeviceClassId deviceClass);

// True when a device of `productId` enumerating with this USB serial number
// runs its bootloader (the device list's test): the first generation's
// bootloader serial on any product, or the later bootloader serial on a
// product whose bootloader uses it (older platforms may legitimately carry
// that number as their own serial).
bool IsBootloaderSerial(const wchar_t* serial, uint16_t productId);

// Shown in the "Device" column for an id that has no row.
extern const wchar_t kUnknownProductModel[];
