// Device class mrq01 (its product: the Mrq01 row of common/Products.cpp). Its
// record table is the reference of the family: other classes copy it
// (Mrq01Table) and change their rows.
#pragma once

#include "devices/DeviceProfile.h"
#include "devices/RecordTable.h"
#include "devices/SettingsDevice.h"

// Class constants and record table, for this class and for classes that
// are stated as differences from it.
const DeviceProfile& Mrq01Profile();
const records::RecordTable& Mrq01Table();

class mrq01 : public SettingsDevice {
public:
    // `owner` receives the link's events; without one (the probe) the
    // object keeps only the firmware name its device gives.
    mrq01(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode);
};
