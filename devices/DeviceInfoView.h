// What a device object shows about the device it talks to: the six texts of
// the update dialog's "Device Info" box. The dialog implements this; a
// device object without one (the list probe) shows nothing.
#pragma once

#include <wx/string.h>

enum class InfoLabel {
    DeviceFirmware,  // record 0: the running firmware name
    SerialNumber,    // record 61
    Imei,            // record 63
    GsmFirmware,     // record 64
    GpsFirmware,     // record 65
    SrdFirmware,     // record 77 (and 131 on N-variant firmware)
};

class DeviceInfoView {
public:
    virtual ~DeviceInfoView() = default;
    virtual void SetLabelText(InfoLabel which, const wxString& text) = 0;
};
