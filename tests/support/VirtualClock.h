// A clock whose time moves only when every actor waits. One actor runs at a
// time (it holds the "baton"); when it waits, the baton passes to the next
// actor, in the order the actors joined, whose wait is over. When no wait is
// over, the clock jumps to the earliest deadline (or the earliest action
// scheduled with At) and looks again. With every wait, sleep and time-out of
// the actors going through the clock, a run depends on nothing but its
// inputs: the same inputs give the same run, in milliseconds of CPU time.
//
// Rules for code that runs under it: an actor never waits on anything but
// the clock while another actor may have to act first (real mutexes are
// held only briefly, and never across a wait of the clock), and a thread
// that an actor starts is announced with an ActorTicket.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace platform {

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(uint64_t startUs = 1000000);
    ~VirtualClock() override;

    // The calling thread takes part as an actor until ReleaseCallingThread.
    void AdoptCallingThread();
    void ReleaseCallingThread();

    // Runs `action` when the clock reaches `deadlineUs`, on the thread that
    // moves the clock, while no actor runs. The action must not wait.
    bool ScheduleAt(uint64_t deadlineUs, std::function<void()> action) override;
    // Drops every action not yet run.
    void CancelActions();

    // Called when every actor waits without a deadline and no action is
    // scheduled: nothing can ever move again. Default: abort with the text.
    void OnStall(std::function<void(const std::string& actors)> handler);

    // Number of times the baton has passed (a measure of a run's work).
    uint64_t Switches();

    uint64_t NowUs() override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, uint64_t deadlineUs,
                   const std::function<bool()>& ready) override;
    void SleepUntil(uint64_t deadlineUs) override;
    bool IsVirtual() const override { return true; }
    uint64_t ExpectActor() override;
    void EnterActor(uint64_t ticket) override;
    void LeaveActor() override;
    void ForgetActor(uint64_t ticket) override;

private:
    struct Actor {
        uint64_t id = 0;
        bool parked = false;
        uint64_t deadline = kNoDeadline;
        const std::function<bool()>* ready = nullptr;
        // The actor sleeps on this word (a futex) without the clock's
        // mutex; the actor handing it the baton bumps it and wakes it.
        std::atomic<uint32_t> turns{0};
        std::atomic<bool> sleeping{false};
    };

    Actor* Self();
    void Join(uint64_t id, std::unique_lock<std::mutex>& l);
    void Park(Actor& actor, uint64_t deadlineUs, const std::function<bool()>& ready);
    // Chooses the next actor (moving the clock as needed) and gives it the
    // baton; returns it, to be woken by the caller once mutex_ is released.
    Actor* PassBaton(std::unique_lock<std::mutex>& l);
    void HandTo(Actor& next);
    // Releases mutex_, then wakes `next` (if any): the kernel may run the
    // woken thread at once, and it must not find the mutex taken.
    void UnlockAndWake(std::unique_lock<std::mutex>& l, Actor* next);
    void AwaitBaton(Actor& actor);
    Actor* FirstReady();
    std::string Describe() const;

    std::mutex mutex_;
    std::condition_variable joined_;  // a thread that was expected has joined
    // Set under mutex_, read without it (the running actor reads the time
    // far more often than it waits).
    std::atomic<uint64_t> now_;
    std::map<uint64_t, Actor*> actors_;
    // Actors that left, kept until the clock goes: a thread that handed one
    // the baton may still be waking it after mutex_ is released.
    std::vector<std::unique_ptr<Actor>> gone_;
    // Wakes under way after mutex_ was released; the destructor waits for
    // them before it frees the actors.
    std::atomic<int> wakesUnderWay_{0};
    std::set<uint64_t> expected_;
    // The actor holding the baton, 0: none. Set under mutex_; atomic so
    // that a parked actor can look for the baton without the mutex.
    std::atomic<uint64_t> running_{0};
    std::atomic<int> looks_;  // looks for the baton before a sleep (0 once a look was slow)
    uint64_t lastRunner_ = 0;
    uint64_t nextTicket_ = 1;
    uint64_t switches_ = 0;
    uint64_t nextActionSeq_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> actions_;  // (when, seq)
    std::function<void(const std::string&)> onStall_;
};

}  // namespace platform
