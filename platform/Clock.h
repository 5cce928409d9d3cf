// The one source of time of the process. Every tick count, sleep and timed
// wait of the updater and of the simulated devices goes through the clock
// installed here: the real one in production, a virtual one in tests, where
// time moves only when every thread taking part (an "actor") waits, so that
// minutes of device time pass in milliseconds and a run is reproducible.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

constexpr uint64_t kNoDeadline = UINT64_MAX;

class Clock {
public:
    virtual ~Clock() = default;

    // Microseconds since an arbitrary start; never goes back.
    virtual uint64_t NowUs() = 0;

    // Waits on `changed` (with `lock` held on entry and on return) until
    // `ready` holds or the clock reaches `deadlineUs`. Returns ready().
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, uint64_t deadlineUs,
                           const std::function<bool()>& ready) = 0;

    // Lets the clock reach `deadlineUs`.
    virtual void SleepUntil(uint64_t deadlineUs) = 0;

    // True for a clock whose time moves only when every actor waits.
    virtual bool IsVirtual() const { return false; }

    // Runs `action` when the clock reaches `deadlineUs`, while no actor
    // runs; the action must not wait. False: this clock does not schedule
    // (the real one), the caller keeps its own timer.
    virtual bool ScheduleAt(uint64_t /*deadlineUs*/, std::function<void()> /*action*/) { return false; }

    // Actors: a thread started by an actor announces itself before it
    // starts (Expect, in the starting thread), takes part from the start of
    // its work (Enter) until it is gone (Leave). The real clock ignores all
    // of this.
    virtual uint64_t ExpectActor() { return 0; }
    virtual void EnterActor(uint64_t /*ticket*/) {}
    virtual void LeaveActor() {}
    virtual void ForgetActor(uint64_t /*ticket*/) {}
};

// The installed clock (the real one unless a test installed another).
Clock& TheClock();

// Installs `clock` (nullptr: the real clock again). Only while no thread
// other than the caller uses the clock.
void InstallClock(Clock* clock);

inline uint64_t NowUs() { return TheClock().NowUs(); }
inline uint64_t NowMs() { return TheClock().NowUs() / 1000; }

// Deadline `ms` milliseconds from now (kNoDeadline for INFINITE-like values).
uint64_t DeadlineAfterMs(uint64_t ms);
// The same from a time the caller has just read.
uint64_t DeadlineAfterMs(uint64_t nowUs, uint64_t ms);

// The part a thread takes as an actor of the installed clock. Made by the
// thread that starts it (before the start), entered by the thread itself
// when its work begins; left when the holder is destroyed. Declare it as
// the first member of a thread object, so that it is destroyed last.
class ActorTicket {
public:
    ActorTicket();
    ~ActorTicket();
    ActorTicket(const ActorTicket&) = delete;
    ActorTicket& operator=(const ActorTicket&) = delete;

    // In the thread itself, before its work.
    void Enter();
    // In the thread itself, when it takes no further part (otherwise the
    // destructor leaves).
    void Leave();

private:
    enum class State { Expected, Entered, Left };
    Clock* clock_;
    uint64_t ticket_;
    State state_ = State::Expected;
};

}  // namespace platform
