// Event types posted by the link threads and the flash burner to their owner
// window. All are wxCommandEvents; see CommunicationThread and BurnerThread.
#pragma once

#include <wx/event.h>

extern const wxEventType EVT_LINK_CONNECTED;
extern const wxEventType EVT_LINK_DISCONNECTED;
extern const wxEventType EVT_LINK_FRAME;       // int: N; client data: new[] payload copy
extern const wxEventType EVT_LINK_BOOT_FRAME;  // int: N; client data: new[] payload copy
extern const wxEventType EVT_BURN_PROGRESS;    // id -1; int: percent
extern const wxEventType EVT_BURN_RESULT;      // id -1; int: result code
