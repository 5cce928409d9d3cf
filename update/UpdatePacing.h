// The waits and the timer of the update workflow that whoever drives its
// ticks keeps: UpdateRunner on its loop (a pause holds the loop, not the
// thread), or nothing for a workflow whose ticks a test drives by hand.
#pragma once

class UpdatePacing {
public:
    virtual ~UpdatePacing() = default;

    // The workflow waits this long on purpose (the device that came back
    // settles) before its next tick.
    virtual void Pause(unsigned milliseconds) = 0;
    // The information sequence's timer: fires once after `milliseconds`
    // (re-armed by each start), or not at all once stopped.
    virtual void StartInfoTimer(unsigned milliseconds) = 0;
    virtual void StopInfoTimer() = 0;

    // For a workflow whose ticks its caller drives by hand: the caller
    // keeps the time, so a pause returns at once and no timer is kept.
    static UpdatePacing& None();
};
