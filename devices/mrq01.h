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
    // Probe form (no owner: the link reports to ReceiveCallback).
    mrq01(wxEvtHandler* owner, DeviceRecord record, bool bootloaderMode);
    // Dialog form; the integer is not used.
    mrq01(wxEvtHandler* owner, int unused, DeviceRecord record, bool bootloaderMode);
};
