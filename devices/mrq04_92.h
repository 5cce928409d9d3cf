// Device class mrq04_92 (its product: the Mrq04_92 row of
// common/Products.cpp): the mrq04 table without the records 164, 168, 169 and
// 171, with mrq01's four entries of record 58, six entries of 157, and a
// record 159 that keeps four of its five numbers.
#pragma once

#include "devices/mrq04.h"

const DeviceProfile& Mrq04_92Profile();
const records::RecordTable& Mrq04_92Table();

class mrq04_92 : public TableDevice<DeviceClassId::Mrq04_92, Mrq04_92Profile, Mrq04_92Table> {
    using TableDevice::TableDevice;  // inherited constructors stay public, as in the base
};
