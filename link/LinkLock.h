// Process-wide link state shared by every link thread.
#pragma once

#include <mutex>

#include "platform/ActorMutex.h"

// Guards hidapi's opens and closes (each link's, and the access check's
// open test), one at a time in the process, and g_linkActive. Held for the
// calls alone: a device's settle delay and its writes hold only its own
// link. Recursive.
extern platform::ActorMutex g_linkLock;
using LinkLockGuard = std::lock_guard<platform::ActorMutex>;
// True while a link thread object exists.
extern bool g_linkActive;
