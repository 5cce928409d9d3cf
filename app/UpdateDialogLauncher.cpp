#include "app/UpdateDialogLauncher.h"

#include "app/UpdateDialog.h"

int RunUpdateDialog(wxWindow* parent, const DeviceRecord& record, wxWindowID dialogId, bool goOnAfterSuccess) {
    // Destroyed on return: its destructor ends the device access and stops
    // the device's link before the main window refreshes.
    UpdateDialog dialog(parent, record, dialogId, wxDefaultPosition, wxDefaultSize);
    if (goOnAfterSuccess) dialog.GoOnAfterSuccess();
    return dialog.ShowModal();
}
