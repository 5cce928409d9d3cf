/*
 * Maps each InfoLabel to its static text and writes device texts there; the pointers start null
 * and have to be set from outside.
 */
#include "app/DeviceInfoLabels.h"

wxStaticText* DeviceInfoLabels::Label(InfoLabel which) const {
    switch (which) {
    case InfoLabel::DeviceFirmware:
        return deviceFw;
    case InfoLabel::SerialNumber:
        return serialNumber;
    case InfoLabel::Imei:
        return imei;
    case InfoLabel::GsmFirmware:
        return gsmFw;
    case InfoLabel::GpsFirmware:
        return gpsFw;
    case InfoLabel::SrdFirmware:
        return srdFw;
    }
    return nullptr;
}

// A text for a label that is still null is dropped.
void DeviceInfoLabels::SetLabelText(InfoLabel which, const wxString& text) {
    // Device texts are shown as they are; '&' is not a mnemonic here.
    if (wxStaticText* label = Label(which)) label->SetLabelText(text);
}
