#include "link/LinkLock.h"

wxCriticalSection g_linkLock;
bool g_linkActive = false;
