// Device class mrq04 (its product: the Mrq04 row of common/Products.cpp), the
// first of the mrq04 family. Its table and profile are the family's: mrq04_92
// and mrq04_93 (and the fifth-generation classes) are stated as changes to
// them.
#pragma once

#include "devices/TableDevice.h"

const DeviceProfile& Mrq04Profile();
const records::RecordTable& Mrq04Table();

// The profile of the family (a pause of 100 ms before each indexed entry
// WriteMarkedEntries writes; the update's write-back, through
// WriteEntryBytes, takes none) with a class's highest handled id.
DeviceProfile Mrq04FamilyProfile(int highestId);

class mrq04 : public TableDevice<DeviceClassId::Mrq04, Mrq04Profile, Mrq04Table> {
    using TableDevice::TableDevice;  // inherited constructors stay public, as in the base
};
