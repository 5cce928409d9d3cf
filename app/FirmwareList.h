// The message that lists the firmware images the program carries.
#pragma once

#include <wx/string.h>

// "\n\nFirmwares included in package:\n" and one "\n\t<name>" per image, in
// catalogue order.
wxString FirmwareListMessage();

// Shows the list in a centred message box captioned "Firmwares".
void ShowFirmwareList();
