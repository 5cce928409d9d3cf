#include "link/LinkEvents.h"

// Registered once, during static initialisation; wxNewEventType keeps its
// counter in a function-local static, so the order of these definitions
// against other translation units does not matter.
const wxEventType EVT_LINK_CONNECTED = wxNewEventType();
const wxEventType EVT_LINK_DISCONNECTED = wxNewEventType();
const wxEventType EVT_LINK_FRAME = wxNewEventType();
const wxEventType EVT_LINK_BOOT_FRAME = wxNewEventType();
const wxEventType EVT_BURN_PROGRESS = wxNewEventType();
const wxEventType EVT_BURN_RESULT = wxNewEventType();
