/*
 * Supplies the steady-clock implementation, the switch between it and an installed clock, and the
 * deadline arithmetic on top. ActorTicket ties a thread's part to one clock: construction
 * announces it, Enter begins it, and Leave or the destructor ends it.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {

class RealClock final : public Clock {
public:
    uint64_t NowUs() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    }

    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, uint64_t deadlineUs,
                   const std::function<bool()>& ready) override {
        if (deadlineUs == kNoDeadline) {
            changed.wait(lock, ready);
            return true;
        }
        return changed.wait_until(lock, TimePoint(deadlineUs), ready);
    }

    void SleepUntil(uint64_t deadlineUs) override {
        if (deadlineUs != kNoDeadline) std::this_thread::sleep_until(TimePoint(deadlineUs));
    }

private:
    // The inverse of NowUs: both count from the steady clock's epoch, so a deadline built on NowUs
    // can be waited for directly.
    static std::chrono::steady_clock::time_point TimePoint(uint64_t us) {
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(us));
    }
};

RealClock& TheRealClock() {
    static RealClock* clock = new RealClock();  // never destroyed: detached threads may outlive statics
    return *clock;
}

std::atomic<Clock*> installed{nullptr};

}  // namespace

Clock& TheClock() {
    Clock* clock = installed.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : TheRealClock();
}

void InstallClock(Clock* clock) { installed.store(clock, std::memory_order_release); }

uint64_t DeadlineAfterMs(uint64_t ms) { return DeadlineAfterMs(NowUs(), ms); }

uint64_t DeadlineAfterMs(uint64_t nowUs, uint64_t ms) {
    // Comparing by division keeps the sum from wrapping into a deadline already past. With nowUs
    // 5000000, 20 ms gives 5020000, while UINT64_MAX ms gives kNoDeadline.
    if (ms >= (kNoDeadline - nowUs) / 1000) return kNoDeadline;
    return nowUs + ms * 1000;
}

// The clock is remembered so that later calls reach the one that issued the ticket.
ActorTicket::ActorTicket() : clock_(&TheClock()), ticket_(clock_->ExpectActor()) {}

ActorTicket::~ActorTicket() {
    // A ticket never entered withdraws its announcement instead; after Leave there is nothing left
    // to do.
    if (state_ == State::Entered)
        clock_->LeaveActor();
    else if (state_ == State::Expected)
        clock_->ForgetActor(ticket_);
}

void ActorTicket::Enter() {
    if (state_ != State::Expected) return;
    state_ = State::Entered;
    clock_->EnterActor(ticket_);
}

void ActorTicket::Leave() {
    if (state_ != State::Entered) return;
    state_ = State::Left;
    clock_->LeaveActor();
}

}  // namespace platform
