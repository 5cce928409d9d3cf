#include "link/LinkLock.h"

platform::ActorMutex g_linkLock;
bool g_linkActive = false;
