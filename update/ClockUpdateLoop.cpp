/*
 * Runs timers and queued events on the calling thread, with time taken from the platform clock.
 * Starting a timer enters it in a map sorted by deadline; stopping, firing or destroying it takes
 * it out again. Run repeats Dispatch, which handles queued events first, then fires at most one
 * due timer, and sleeps when there was neither. The event counts are shared with reporting threads
 * under a mutex, while the timer map and the hold belong to the loop's thread and take no lock.
 */
#include "update/ClockUpdateLoop.h"

#include <wx/event.h>

#include <algorithm>

#include "platform/Clock.h"

class ClockUpdateLoop::ClockTimer final : public UpdateLoop::Timer {
public:
    ClockTimer(ClockUpdateLoop& loop, std::function<void()> fire) : loop_(loop), fire_(std::move(fire)) {}
    ~ClockTimer() override { loop_.Disarm(this); }

    void StartOnce(unsigned ms) override { Start(ms, 0); }
    void StartRepeating(unsigned ms) override { Start(ms, ms); }
    void Stop() override { loop_.Disarm(this); }
    bool IsRunning() const override { return armed_; }

private:
    friend class ClockUpdateLoop;

    void Start(unsigned ms, unsigned period) {
        period_ = period;
        loop_.Arm(this, loop_.StartUs() + uint64_t{ms} * 1000);
    }

    ClockUpdateLoop& loop_;
    std::function<void()> fire_;
    unsigned period_ = 0;  // 0: once
    bool armed_ = false;
    std::pair<uint64_t, uint64_t> key_{};
};

ClockUpdateLoop::~ClockUpdateLoop() {
    // Disarm returns at once for a timer whose flag is clear, so one that is stopped or destroyed
    // after this does not reach into the map.
    for (auto& entry : armed_) entry.second->armed_ = false;
}

std::unique_ptr<UpdateLoop::Timer> ClockUpdateLoop::MakeTimer(std::function<void()> fire) {
    return std::make_unique<ClockTimer>(*this, std::move(fire));
}

void ClockUpdateLoop::Arm(ClockTimer* timer, uint64_t atUs) {
    Disarm(timer);
    // The order number keeps the keys unique: two timers due at the same microsecond both keep
    // their entry, and the one armed first fires first.
    timer->key_ = {atUs, nextOrder_++};
    timer->armed_ = true;
    armed_[timer->key_] = timer;
}

void ClockUpdateLoop::Disarm(ClockTimer* timer) {
    if (!timer->armed_) return;
    armed_.erase(timer->key_);
    timer->armed_ = false;
}

void ClockUpdateLoop::EventQueued(wxEvtHandler& handler) {
    std::lock_guard<std::mutex> l(mutex_);
    ++queued_[&handler];
    changed_.notify_all();
}

bool ClockUpdateLoop::HandleOne(wxEvtHandler* only) {
    wxEvtHandler* handler = nullptr;
    {
        std::lock_guard<std::mutex> l(mutex_);
        auto it = only ? queued_.find(only) : queued_.begin();
        if (it == queued_.end()) return false;
        handler = it->first;
        // The count drops before the call and the lock is released for it, because a handler that
        // reports a new event takes mutex_ again.
        if (--it->second == 0) queued_.erase(it);
    }
    // Each call handles one event of the handler; the handler may itself
    // let queued events run.
    handler->ProcessPendingEvents();
    return true;
}

void ClockUpdateLoop::RunQueuedEvents(wxEvtHandler&) {
    // As the toolkit's yield: not within one that is under way.
    if (yielding_) return;
    yielding_ = true;
    while (HandleOne(nullptr)) {}
    yielding_ = false;
}

void ClockUpdateLoop::FlushQueuedEvents(wxEvtHandler& handler) {
    while (HandleOne(&handler)) {}
}

bool ClockUpdateLoop::FireDueTimer() {
    if (armed_.empty() || armed_.begin()->first.first > platform::NowUs()) return false;
    ClockTimer* timer = armed_.begin()->second;
    Disarm(timer);
    // Counts from the old deadline, not from now, so lateness does not add up: due at 1,000,000 us
    // with a 50 ms period and fired at 1,020,000, the timer is next due at 1,050,000. Arming
    // before the callback lets the callback stop it.
    if (timer->period_ > 0) Arm(timer, timer->key_.first + uint64_t{timer->period_} * 1000);
    const std::function<void()> fire = timer->fire_;  // the timer may be gone when it returns
    fire();
    return true;
}

void ClockUpdateLoop::Hold(unsigned ms, const std::function<void()>&) {
    // The later end wins, so a short hold started within a long one does not cut it.
    holdUntilUs_ = std::max(holdUntilUs_, platform::NowUs() + uint64_t{ms} * 1000);
}

bool ClockUpdateLoop::Holding() const { return platform::NowUs() < holdUntilUs_; }

uint64_t ClockUpdateLoop::StartUs() const { return std::max(platform::NowUs(), holdUntilUs_); }

bool ClockUpdateLoop::Dispatch(uint64_t deadlineUs) {
    for (;;) {
        if (Holding()) {
            // Nothing runs until the hold is over; the caller gets its turn
            // back at its deadline.
            if (platform::NowUs() >= deadlineUs) return false;
            std::unique_lock<std::mutex> l(mutex_);
            // The predicate stays false so that an event queued meanwhile does not end the hold
            // early.
            platform::TheClock().WaitUntil(l, changed_, std::min(deadlineUs, holdUntilUs_), [] { return false; });
            continue;
        }
        bool handled = false;
        // A handler may start a hold: what is left waits for its end.
        while (!Holding() && HandleOne(nullptr)) handled = true;
        const bool fired = !Holding() && FireDueTimer();
        if (fired || handled) return true;
        if (platform::NowUs() >= deadlineUs) return false;
        const uint64_t wakeUs = armed_.empty() ? deadlineUs : std::min(deadlineUs, armed_.begin()->first.first);
        std::unique_lock<std::mutex> l(mutex_);
        platform::TheClock().WaitUntil(l, changed_, wakeUs, [&] { return !queued_.empty(); });
    }
}

bool ClockUpdateLoop::Run(const std::function<bool()>& done, uint64_t deadlineUs) {
    // One timer per dispatch lets `done` be asked between two timers that are due together.
    while (!done())
        if (!Dispatch(deadlineUs)) return done();
    return true;
}
