#include "app/UpdateDialogLauncher.h"

#include <wx/defs.h>

// There is no update dialog in this build yet: nothing is opened.
int RunUpdateDialog(wxWindow* /*parent*/, const DeviceRecord& /*record*/, wxWindowID /*dialogId*/) {
    return wxID_CANCEL;
}
