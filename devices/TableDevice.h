// A device class that is fully described by its profile and its record
// table: it only has to name them and its class.
// A class declares itself as
//   class mrqXX : public TableDevice<DeviceClassId::MrqXX, MrqXXProfile, MrqXXTable> {
//       using TableDevice::TableDevice;
//   };
// (inherited constructors keep the access they have in the base: public).
#pragma once

#include "common/DeviceRecord.h"
#include "devices/DeviceProfile.h"
#include "devices/RecordTable.h"
#include "devices/SettingsDevice.h"

template <DeviceClassId Class, const DeviceProfile& (*ProfileOf)(), const records::RecordTable& (*TableOf)()>
class TableDevice : public SettingsDevice {
public:
    // `owner` receives the link's events; without one (the probe) the
    // object keeps only the firmware name its device gives.
    TableDevice(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode)
        : SettingsDevice(owner, record, bootloaderMode, Class, ProfileOf(), TableOf()) {}
};
