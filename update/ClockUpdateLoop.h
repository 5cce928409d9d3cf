// An UpdateLoop on the platform clock, for a thread with no toolkit event
// loop: the caller runs it (Run) until what it waits for has happened; in
// between, due timers fire in the order of their deadlines and queued
// events are handled. Under the virtual clock the calling thread must be an
// actor: every timer period then passes in simulated time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "update/UpdateLoop.h"

class ClockUpdateLoop final : public UpdateLoop {
public:
    ClockUpdateLoop() = default;
    ~ClockUpdateLoop() override;
    ClockUpdateLoop(const ClockUpdateLoop&) = delete;
    ClockUpdateLoop& operator=(const ClockUpdateLoop&) = delete;

    std::unique_ptr<Timer> MakeTimer(std::function<void()> fire) override;
    void EventQueued(wxEvtHandler& handler) override;
    void RunQueuedEvents(wxEvtHandler& handler) override;
    void FlushQueuedEvents(wxEvtHandler& handler) override;
    // Returns at once: the loop dispatches nothing until the hold is over,
    // while the caller's thread stays free (`meanwhile` is not called).
    void Hold(unsigned ms, const std::function<void()>& meanwhile) override;

    // Waits, until the clock reaches `deadlineUs` at most, for queued
    // events or a due timer; handles the events and fires one timer.
    // False: nothing came before the deadline.
    bool Dispatch(uint64_t deadlineUs);

    // Dispatches until `done` holds (looked at after each dispatch) or the
    // clock reaches `deadlineUs`. Returns done().
    bool Run(const std::function<bool()>& done, uint64_t deadlineUs);

private:
    class ClockTimer;
    friend class ClockTimer;

    void Arm(ClockTimer* timer, uint64_t atUs);
    void Disarm(ClockTimer* timer);
    // Handles one queued event (of `only`, or of any handler); false when
    // none is queued.
    bool HandleOne(wxEvtHandler* only);
    bool FireDueTimer();
    bool Holding() const;
    // Where a timer started now counts from: now, or the end of a hold.
    uint64_t StartUs() const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<wxEvtHandler*, unsigned> queued_;                    // events reported, not handled; under mutex_
    std::map<std::pair<uint64_t, uint64_t>, ClockTimer*> armed_;  // (deadline, order): loop thread only
    uint64_t nextOrder_ = 0;
    bool yielding_ = false;
    uint64_t holdUntilUs_ = 0;  // loop thread only
};
