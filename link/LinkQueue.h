// The outgoing payload queue of one link: the only path from a device object
// (or the burner) to its link thread.
#pragma once

#include <wx/msgqueue.h>

#include <cstdint>

struct LinkQueueEntry {
    int32_t kind = 0;          // 0: payload to transmit (the only kind used)
    uint32_t length = 0;       // only the low byte is used when framing
    uint8_t* data = nullptr;   // new[]-allocated; owned by the link once posted
};

using LinkQueue = wxMessageQueue<LinkQueueEntry>;
