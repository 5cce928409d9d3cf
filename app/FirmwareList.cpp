/*
 * Builds the list of carried firmware images from the catalogue and shows it in a message box.
 */
#include "app/FirmwareList.h"

#include <wx/msgdlg.h>

#include <cstring>

#include "package/Catalogue.h"
#include "app/MessageBoxes.h"

wxString FirmwareListMessage() {
    wxString message = "\n\nFirmwares included in package:\n";
    // Read afresh at each call, so the message follows the catalogue without a second list to
    // maintain.
    for (const CatalogueEntry& entry : firmwareCatalogue) {
        // The name field is NUL padded; never read past it.
        wxString name = wxString::FromAscii(entry.name, strnlen(entry.name, sizeof entry.name));
        message += wxString::Format("\n\t%s", name);
    }
    return message;
}

void ShowFirmwareList() { ShowMessageBox(FirmwareListMessage(), "Firmwares", wxOK | wxCENTRE); }
