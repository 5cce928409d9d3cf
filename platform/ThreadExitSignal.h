// The end of a detached thread, as seen by the thread that stops it.
// wxThread::Delete does not wait for a detached thread on every platform,
// and the toolkit's thread clean-up still runs after the object's
// destructor; a stopper that returned earlier could let process exit
// overtake that clean-up. The destructor calls MarkGone as its last step;
// Wait returns once the object is gone and its thread has left the
// process. Held by shared_ptr, because the object itself disappears.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class ThreadExitSignal {
public:
    void MarkGone();
    // Waits without limit for MarkGone, then at most threadExitMs for the
    // thread to leave the process.
    void Wait(uint32_t threadExitMs = 2000);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gone_ = false;
    uint32_t threadId_ = 0;  // the thread that ran the destructor
};

}  // namespace platform
