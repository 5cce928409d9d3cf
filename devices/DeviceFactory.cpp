/*
 * Turns a USB product id into a device object by way of the product table. FindProduct gives the
 * row, the row's class id selects a maker function, and the maker constructs the matching class.
 */
#include "devices/DeviceFactory.h"

#include "common/Products.h"
#include "devices/mrq01.h"
#include "devices/mrq03.h"
#include "devices/mrq04.h"
#include "devices/mrq04_92.h"
#include "devices/mrq04_93.h"
#include "devices/FifthGeneration.h"

namespace {

// Gives every constructor the same function signature, so that MakerOf can return any of them as
// one pointer type.
template <class DeviceClass>
SettingsDevice* NewDevice(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode) {
    return new DeviceClass(owner, record, bootloaderMode);
}

using DeviceMaker = SettingsDevice* (*)(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode);

DeviceMaker MakerOf(DeviceClassId deviceClass) {
    switch (deviceClass) {
    case DeviceClassId::Mrq01:
        return NewDevice<mrq01>;
    case DeviceClassId::Mrq03:
        return NewDevice<mrq03>;
    case DeviceClassId::Mrq04:
        return NewDevice<mrq04>;
    case DeviceClassId::Mrq04_92:
        return NewDevice<mrq04_92>;
    case DeviceClassId::Mrq04_93:
        return NewDevice<mrq04_93>;
    case DeviceClassId::Mrq05_94:
        return NewDevice<mrq05_94>;
    case DeviceClassId::Mrq05_D2:
        return NewDevice<mrq05_D2>;
    }
    // Each class id used in the product table needs a case above: CreateDevice calls the maker
    // without testing it for null.
    return nullptr;
}

}  // namespace

SettingsDevice* CreateDevice(uint16_t productId, wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode) {
    const Product* product = FindProduct(productId);
    return product != nullptr ? MakerOf(product->deviceClass)(owner, record, bootloaderMode) : nullptr;
}

bool HasDeviceClass(uint16_t productId) { return FindProduct(productId) != nullptr; }
