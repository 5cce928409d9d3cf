/*
 * Defines the single process-wide lock that the links share.
 */
#include "link/LinkLock.h"

platform::ActorMutex g_linkLock;
unsigned g_linkActive = 0;
