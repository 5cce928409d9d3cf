// Device class mrq04_93 (its product: the Mrq04_93 row of
// common/Products.cpp): the mrq04 table and profile as they are; only its
// product (the images it accepts) differs.
#pragma once

#include "devices/mrq04.h"

class mrq04_93 : public TableDevice<DeviceClassId::Mrq04_93, Mrq04Profile, Mrq04Table> {
    using TableDevice::TableDevice;  // inherited constructors stay public, as in the base
};
