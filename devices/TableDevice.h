// A device class that is fully described by its profile and its record
// table: it only has to give the two constructor forms every class has.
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
    // Probe form (no owner: the link reports to ReceiveCallback).
    TableDevice(wxEvtHandler* owner, DeviceRecord record, bool bootloaderMode)
        : SettingsDevice(owner, record, bootloaderMode, Class, ProfileOf(), TableOf()) {}
    // Dialog form; the integer is not used.
    TableDevice(wxEvtHandler* owner, int /*unused*/, DeviceRecord record, bool bootloaderMode)
        : SettingsDevice(owner, record, bootloaderMode, Class, ProfileOf(), TableOf()) {}
};
