// The six texts of the update dialog's "Device Info" box, as the device
// object fills them from the device's information records.
#pragma once

#include <wx/stattext.h>

#include "devices/DeviceInfoView.h"

class DeviceInfoLabels : public DeviceInfoView {
public:
    void SetLabelText(InfoLabel which, const wxString& text) override;
    wxStaticText* Label(InfoLabel which) const;

    wxStaticText* deviceFw = nullptr;
    wxStaticText* serialNumber = nullptr;
    wxStaticText* imei = nullptr;
    wxStaticText* gsmFw = nullptr;
    wxStaticText* gpsFw = nullptr;
    wxStaticText* srdFw = nullptr;
};
