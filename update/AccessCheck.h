// The access check run before each pass of an update: ask the device whether
// it is locked, prompt for the password while it says so, give up when it
// does not answer. Three workflow states, one per tick.
#pragma once

#include <cstdint>

#include "common/Protocol.h"
#include "update/UpdateState.h"
#include "update/UpdateTarget.h"

class AccessCheck {
public:
    // A query is repeated every this many polls without an answer ...
    static constexpr uint32_t kRequeryPolls = 20;
    // ... and the check gives up after this many.
    static constexpr uint32_t kMaxPolls = 100;

    struct Result {
        bool granted;            // the device answered that access is open
        UpdateStateValue next;   // the next state when not granted
        bool cancelled = false;  // with next Idle: the user cancelled the prompt (else: no answer)
    };

    // Performs one tick of `state` (AccessReset, AccessQuery or AccessWait).
    // Giving up and a cancelled prompt both lead to Idle.
    Result Tick(UpdateStateValue state, UpdateTarget& device, UpdateView& view);

    uint32_t accessPolls = 0;  // AccessWait ticks without an answer
};
