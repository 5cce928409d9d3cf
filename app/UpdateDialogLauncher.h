// Opens the update dialog for one device.
#pragma once

#include <wx/window.h>

#include "common/DeviceRecord.h"

// Runs the update dialog modally for a copy of `record` (parent: the main
// window, which the caller has hidden) and returns the code ShowModal
// returned; wxID_CANCEL when no dialog could be shown. `goOnAfterSuccess`:
// the caller has more to do after a success, and the dialog shows no
// "Update Ok!".
int RunUpdateDialog(wxWindow* parent, const DeviceRecord& record, wxWindowID dialogId, bool goOnAfterSuccess = false);
