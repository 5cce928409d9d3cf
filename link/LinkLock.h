// Process-wide link state shared by every link thread.
#pragma once

#include <mutex>

#include "platform/ActorMutex.h"

// Guards hid_open (with its settle delay), hid_close, immediate writes,
// the open test, and g_linkActive. Recursive.
extern platform::ActorMutex g_linkLock;
using LinkLockGuard = std::lock_guard<platform::ActorMutex>;
// True while a link thread object exists.
extern bool g_linkActive;
