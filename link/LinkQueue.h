// The outgoing payload queue of one link: the only path from a device object
// (or the burner) to its link thread.
#pragma once

#include <wx/msgqueue.h>

#include <atomic>
#include <cstdint>

struct LinkQueueEntry {
    int32_t kind = 0;         // 0: payload to transmit (the only kind used)
    uint32_t length = 0;      // only the low byte is used when framing
    uint8_t* data = nullptr;  // new[]-allocated; owned by the link once posted
    // Names the sender's attempt, so that it can withdraw every copy it
    // posted once it gives up (CommunicationThread::AbandonFrames).
    // 0: no sender tracks it; such a frame is sent until acknowledged.
    uint32_t sequence = 0;
};

// A wxMessageQueue that also counts its entries, so that the link thread,
// which looks for an entry on every 10 ms pass, passes over an empty queue
// without a wait on the condition (a system call even with a zero time-out).
class LinkQueue : public wxMessageQueue<LinkQueueEntry> {
    using Base = wxMessageQueue<LinkQueueEntry>;

public:
    wxMessageQueueError Post(const LinkQueueEntry& entry) {
        const wxMessageQueueError result = Base::Post(entry);
        if (result == wxMSGQUEUE_NO_ERROR) posted_.fetch_add(1, std::memory_order_release);
        return result;
    }
    wxMessageQueueError ReceiveTimeout(long timeout, LinkQueueEntry& entry) {
        const wxMessageQueueError result = Base::ReceiveTimeout(timeout, entry);
        if (result == wxMSGQUEUE_NO_ERROR) posted_.fetch_sub(1, std::memory_order_relaxed);
        return result;
    }
    // Whether an entry was posted and not yet taken; no lock.
    bool AnyPosted() const { return posted_.load(std::memory_order_acquire) > 0; }
    // Takes the front entry if one was posted; never waits. An entry whose
    // post is still under way is taken by a later call.
    wxMessageQueueError TakeNow(LinkQueueEntry& entry) {
        if (!AnyPosted()) return wxMSGQUEUE_TIMEOUT;
        return ReceiveTimeout(0, entry);
    }

private:
    std::atomic<int32_t> posted_{0};  // entries posted and not yet received
};
