// Process-wide link state shared by every link thread.
#pragma once

#include <wx/thread.h>

// Guards hid_open (with its settle delay), hid_close, immediate writes,
// the open test, and g_linkActive.
extern wxCriticalSection g_linkLock;
// True while a link thread object exists.
extern bool g_linkActive;
