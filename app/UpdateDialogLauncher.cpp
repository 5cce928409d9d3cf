#include "app/UpdateDialogLauncher.h"

#include "update/SettingsDialog.h"

int RunUpdateDialog(wxWindow* parent, const DeviceRecord& record, wxWindowID dialogId) {
    // Destroyed on return: its destructor ends the device access and stops
    // the device's link before the main window refreshes.
    SettingsDialog dialog(parent, record, dialogId, wxDefaultPosition, wxDefaultSize);
    return dialog.ShowModal();
}
