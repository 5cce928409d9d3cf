// A recursive mutex whose wait goes through the clock: under the virtual
// clock a thread that finds it taken lets the other actors run (the holder
// among them) instead of blocking the whole run. Under the real clock it is
// an ordinary recursive mutex. For locks that are held across a sleep.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

namespace platform {

class ActorMutex {
public:
    void lock() {
        std::unique_lock<std::mutex> l(mutex_);
        const std::thread::id me = std::this_thread::get_id();
        if (depth_ > 0 && owner_ == me) {
            ++depth_;
            return;
        }
        if (depth_ > 0) {
            ++waiting_;
            TheClock().WaitUntil(l, freed_, kNoDeadline, [this] { return depth_ == 0; });
            --waiting_;
        }
        owner_ = me;
        depth_ = 1;
    }

    // Takes the mutex only if no other thread holds it; never waits.
    bool try_lock() {
        std::lock_guard<std::mutex> l(mutex_);
        const std::thread::id me = std::this_thread::get_id();
        if (depth_ > 0 && owner_ != me) return false;
        owner_ = me;
        ++depth_;
        return true;
    }

    void unlock() {
        std::lock_guard<std::mutex> l(mutex_);
        if (depth_ > 0 && --depth_ == 0) {
            owner_ = std::thread::id();
            if (waiting_ > 0) freed_.notify_all();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::thread::id owner_;
    unsigned depth_ = 0;
    unsigned waiting_ = 0;  // threads in lock() until it is free
};

}  // namespace platform
