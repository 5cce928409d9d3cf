// Device class mrq03 (its product: the Mrq03 row of common/Products.cpp): the
// mrq01 table with the changes it shares with the mrq04 family and a few of
// its own.
#pragma once

#include "devices/TableDevice.h"

const DeviceProfile& Mrq03Profile();
const records::RecordTable& Mrq03Table();

class mrq03 : public TableDevice<DeviceClassId::Mrq03, Mrq03Profile, Mrq03Table> {
    using TableDevice::TableDevice;  // inherited constructors stay public, as in the base
};
