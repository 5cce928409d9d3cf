#include "devices/DeviceFactory.h"

#include "devices/mrq01.h"

mrq_device* CreateDevice(uint16_t productId, wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode) {
    switch (productId) {
    case 4:
        return owner != nullptr ? new mrq01(owner, 0, record, bootloaderMode) : new mrq01(nullptr, record, bootloaderMode);
    default:
        return nullptr;
    }
}

bool HasDeviceClass(uint16_t productId) {
    switch (productId) {
    case 4:
        return true;
    default:
        return false;
    }
}
