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

struct ClassOfProduct {
    uint16_t productId;
    mrq_device* (*make)(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode);
};

// One entry per product id that has a class.
const ClassOfProduct kClasses[] = {
    {4, NewDevice<mrq01>},    {7, NewDevice<mrq03>},     {8, NewDevice<mrq04>},     {9, NewDevice<mrq04_92>},
    {10, NewDevice<mrq04_93>}, {11, NewDevice<mrq05_94>}, {12, NewDevice<mrq05_D2>},
};

const ClassOfProduct* FindClass(uint16_t productId) {
    for (const ClassOfProduct& c : kClasses)
        if (c.productId == productId) return &c;
    return nullptr;
}

}  // namespace

mrq_device* CreateDevice(uint16_t productId, wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode) {
    const ClassOfProduct* c = FindClass(productId);
    return c != nullptr ? c->make(owner, record, bootloaderMode) : nullptr;
}

bool HasDeviceClass(uint16_t productId) { return FindClass(productId) != nullptr; }
