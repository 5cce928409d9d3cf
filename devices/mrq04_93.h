// Device class of product id 10 (Beacon Card): the mrq04 table as it is;
// only the images it accepts differ.
#pragma once

#include "devices/mrq04.h"

const DeviceProfile& Mrq04_93Profile();

class mrq04_93 : public TableDevice<Mrq04_93Profile, Mrq04Table> {
    using TableDevice::TableDevice;  // inherited constructors stay public, as in the base
};
