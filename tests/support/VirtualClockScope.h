// Runs a test on the virtual clock: installed on construction with the
// calling thread as its first actor, removed on destruction (after the test
// has stopped every thread it started). Waits of device time cost none.
#pragma once

#include "tests/support/VirtualClock.h"

class VirtualClockScope {
public:
    VirtualClockScope() {
        platform::InstallClock(&clock_);
        clock_.AdoptCallingThread();
    }
    ~VirtualClockScope() {
        clock_.CancelActions();
        clock_.ReleaseCallingThread();
        platform::InstallClock(nullptr);
    }
    VirtualClockScope(const VirtualClockScope&) = delete;
    VirtualClockScope& operator=(const VirtualClockScope&) = delete;

    platform::VirtualClock& Clock() { return clock_; }

private:
    platform::VirtualClock clock_;
};
