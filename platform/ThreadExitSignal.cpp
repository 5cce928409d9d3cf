/*
 * Wait blocks on the clock until MarkGone has recorded its calling thread's id, then, with the
 * mutex released, waits for that thread to leave the process.
 */
#include "platform/ThreadExitSignal.h"

#include "platform/Clock.h"
#include "platform/Win32Compat.h"

namespace platform {

void ThreadExitSignal::MarkGone() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
        threadId_ = CurrentThreadId();
    }
    changed_.notify_all();
}

void ThreadExitSignal::Wait(uint32_t threadExitMs) {
    uint32_t id;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        TheClock().WaitUntil(lock, changed_, kNoDeadline, [this] { return gone_; });
        id = threadId_;
    }
    WaitForThreadExit(id, threadExitMs);
}

}  // namespace platform
