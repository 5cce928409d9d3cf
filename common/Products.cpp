/*
 * Holds the product table and answers lookups by product id or by device class with a linear
 * search over its rows. Recognising a bootloader by its serial rests on the same table: one serial
 * counts for any product id, the other only for products whose row names it. An id without a row
 * gives null, whereas a class without one gets the first row.
 */
#include "common/Products.h"

#include <cwchar>

#include "common/Protocol.h"

namespace {

using protocol::kFirstGenerationBootSerial;
using protocol::kLaterBootSerial;

}  // namespace

// clang-format off
const Product kProducts[] = {
//   id  model           device  class                     bootloader    boot serial                 offered           accepted
    {7,  L"HKW30RS",     true,   DeviceClassId::Mrq03,    "_MRQ03",     kFirstGenerationBootSerial, {'3', nullptr, false}, {'3', "AENPS", false}},
    {4,  L"HGW30RS",     false,  DeviceClassId::Mrq01,    "_MRQ01",     kFirstGenerationBootSerial, {'1', nullptr, false}, {'1', "ADENP", false}},
    {8,  L"HKW31RS",     true,   DeviceClassId::Mrq04,    "_MRQ04",     kLaterBootSerial,           {'4', "W",     false}, {'4', "W",     true}},
    {9,  L"HKW32RS",     true,   DeviceClassId::Mrq04_92, "_MRQ04",     kLaterBootSerial,           {'4', "PE",    false}, {'4', "NPE",   true}},
    {10, L"HKW33RS",     true,   DeviceClassId::Mrq04_93, "_MRQ04",     kLaterBootSerial,           {'4', "B",     false}, {'4', "B",     true}},
    {11, L"HJW60/61RS",  true,   DeviceClassId::Mrq05_94, "_R7_BOOT_V", kLaterBootSerial,           {'5', "P",     false}, {'5', "P",     true}},
    {12, L"HJW62RS",     true,   DeviceClassId::Mrq05_D2, "_R7_BOOT_V", kLaterBootSerial,           {'5', "P",     false}, {'5', "P",     true}},
};
// clang-format on
const size_t kProductCount = sizeof kProducts / sizeof kProducts[0];

// The same text as the model of product 4, so the model alone does not tell an unknown product
// from that one.
const wchar_t kUnknownProductModel[] = L"HGW30RS";

// The pointer leads into the static table and stays valid while the program runs; callers must
// allow for null.
const Product* FindProduct(uint16_t productId) {
    for (const Product& product : kProducts)
        if (product.productId == productId) return &product;
    return nullptr;
}

const Product& ProductOfClass(DeviceClassId deviceClass) {
    for (const Product& product : kProducts)
        if (product.deviceClass == deviceClass) return product;
    // Every enumerator has a row (checked by the tests); keep a defined answer.
    return kProducts[0];
}

namespace {

// Compares the characters, not the pointers, and an id without a row counts as not using this
// serial.
bool UsesLaterBootSerial(uint16_t productId) {
    const Product* product = FindProduct(productId);
    return product != nullptr && std::wcscmp(product->bootloaderSerial, kLaterBootSerial) == 0;
}

}  // namespace

// The match is exact and the order matters: the first-generation serial is accepted before the id
// is looked at, even for an id the table lacks. With the later serial, product 8 gives true but
// product 7 gives false.
bool IsBootloaderSerial(const wchar_t* serial, uint16_t productId) {
    if (serial == nullptr) return false;
    if (std::wcscmp(serial, kFirstGenerationBootSerial) == 0) return true;
    return std::wcscmp(serial, kLaterBootSerial) == 0 && UsesLaterBootSerial(productId);
}

