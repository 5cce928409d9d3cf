#include "devices/DeviceFactory.h"

#include "devices/mrq01.h"
#include "devices/mrq03.h"
#include "devices/mrq04.h"
#include "devices/mrq04_92.h"
#include "devices/mrq04_93.h"
#include "devices/mrq05_94.h"
#include "devices/mrq05_D2.h"

namespace {

// The dialog form when an owner is given, the probe form otherwise.
template <class DeviceClass>
mrq_device* NewDevice(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode) {
    if (owner != nullptr) return new DeviceClass(owner, 0, record, bootloaderMode);
    return new DeviceClass(nullptr, record, bootloaderMode);
}

}  // namespace

mrq_device* CreateDevice(uint16_t productId, wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode) {
    switch (productId) {
    case 4:
        return owner != nullptr ? new mrq01(owner, 0, record, bootloaderMode) : new mrq01(nullptr, record, bootloaderMode);
    case 7:
        return NewDevice<mrq03>(owner, record, bootloaderMode);
    case 8:
        return NewDevice<mrq04>(owner, record, bootloaderMode);
    case 9:
        return NewDevice<mrq04_92>(owner, record, bootloaderMode);
    case 10:
        return NewDevice<mrq04_93>(owner, record, bootloaderMode);
    case 11:
        return NewDevice<mrq05_94>(owner, record, bootloaderMode);
    case 12:
        return NewDevice<mrq05_D2>(owner, record, bootloaderMode);
    default:
        return nullptr;
    }
}

bool HasDeviceClass(uint16_t productId) {
    switch (productId) {
    case 4:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
        return true;
    default:
        return false;
    }
}
