// Process-wide link state shared by every link thread.
#pragma once

#include <mutex>

#include "platform/ActorMutex.h"

// Guards hid_open (with its settle delay), hid_close, immediate writes,
// the open test, and g_linkActive. Recursive.
extern platform::ActorMutex g_linkLock;
using LinkLockGuard = std::lock_guard<platform::ActorMutex>;
// The link threads that exist: each counts from its start until its object
// is gone. Nonzero (true) while any does; several run at once (an update
// beside its burner, the console's probes side by side).
extern unsigned g_linkActive;
