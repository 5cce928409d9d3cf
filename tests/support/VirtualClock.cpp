#include "tests/support/VirtualClock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The actor the calling thread is, for the one virtual clock installed.
thread_local void* tlsActor = nullptr;

const std::function<bool()> kAtOnce = [] { return true; };
const std::function<bool()> kNever = [] { return false; };

// How often a parked actor looks for the baton before it sleeps.
constexpr int kLooksBeforeSleep = 2;
// A look that took longer than this gave the processor to other work (the
// machine is busy): the clock's actors sleep at once from then on.
constexpr auto kSlowLook = std::chrono::microseconds(200);

// Sleeps while `word` still holds `seen` (or returns at once).
void FutexWait(std::atomic<uint32_t>& word, uint32_t seen) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain 32-bit word");

}  // namespace

VirtualClock::VirtualClock(uint64_t startUs) : now_(startUs), looks_(kLooksBeforeSleep) {}

VirtualClock::~VirtualClock() {
    // The last actor to leave may still be waking another (which has since
    // left as well); gone_ frees them once it is done.
    while (wakesUnderWay_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    for (auto& entry : actors_) delete entry.second;
}

VirtualClock::Actor* VirtualClock::Self() { return static_cast<Actor*>(tlsActor); }

uint64_t VirtualClock::NowUs() { return now_.load(std::memory_order_acquire); }

uint64_t VirtualClock::Switches() {
    std::lock_guard<std::mutex> l(mutex_);
    return switches_;
}

void VirtualClock::OnStall(std::function<void(const std::string&)> handler) {
    std::lock_guard<std::mutex> l(mutex_);
    onStall_ = std::move(handler);
}

bool VirtualClock::ScheduleAt(uint64_t deadlineUs, std::function<void()> action) {
    std::lock_guard<std::mutex> l(mutex_);
    actions_.emplace(std::make_pair(deadlineUs, nextActionSeq_++), std::move(action));
    return true;
}

void VirtualClock::CancelActions() {
    std::lock_guard<std::mutex> l(mutex_);
    actions_.clear();
}

uint64_t VirtualClock::ExpectActor() {
    std::lock_guard<std::mutex> l(mutex_);
    const uint64_t ticket = nextTicket_++;
    expected_.insert(ticket);
    return ticket;
}

void VirtualClock::ForgetActor(uint64_t ticket) {
    std::lock_guard<std::mutex> l(mutex_);
    expected_.erase(ticket);
    joined_.notify_all();
}

void VirtualClock::Join(uint64_t id, std::unique_lock<std::mutex>& l) {
    auto* actor = new Actor();
    actor->id = id;
    actor->parked = true;
    actor->ready = &kAtOnce;
    const bool alone = actors_.empty();
    actors_[id] = actor;
    expected_.erase(id);
    tlsActor = actor;
    if (alone) {
        // The first actor takes the baton. Otherwise the actor passing it
        // on (it may be waiting for this thread right now) hands it over.
        running_ = id;
        lastRunner_ = id;
    }
    joined_.notify_all();
    if (running_.load() == id) {
        actor->parked = false;
        actor->ready = nullptr;
        return;
    }
    l.unlock();
    AwaitBaton(*actor);
    l.lock();
}

void VirtualClock::AdoptCallingThread() {
    std::unique_lock<std::mutex> l(mutex_);
    Join(nextTicket_++, l);
}

void VirtualClock::EnterActor(uint64_t ticket) {
    std::unique_lock<std::mutex> l(mutex_);
    Join(ticket, l);
}

void VirtualClock::ReleaseCallingThread() { LeaveActor(); }

void VirtualClock::LeaveActor() {
    Actor* self = Self();
    if (self == nullptr) return;
    std::unique_lock<std::mutex> l(mutex_);
    actors_.erase(self->id);
    gone_.emplace_back(self);
    tlsActor = nullptr;
    if (actors_.empty() && expected_.empty()) {
        running_ = 0;
        return;
    }
    UnlockAndWake(l, PassBaton(l));
}

bool VirtualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, uint64_t deadlineUs,
                             const std::function<bool()>& ready) {
    if (ready()) return true;
    Actor* self = Self();
    if (self == nullptr) {
        // Not an actor (a thread nobody announced): look now and then, in
        // real time, while the actors move the clock.
        while (!ready()) {
            if (NowUs() >= deadlineUs) return false;
            changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
    lock.unlock();
    Park(*self, deadlineUs, ready);
    lock.lock();
    return ready();
}

void VirtualClock::SleepUntil(uint64_t deadlineUs) {
    Actor* self = Self();
    if (self == nullptr) {
        while (NowUs() < deadlineUs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    Park(*self, deadlineUs, kNever);
}

void VirtualClock::Park(Actor& actor, uint64_t deadlineUs, const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> l(mutex_);
    actor.parked = true;
    actor.deadline = deadlineUs;
    actor.ready = &ready;
    Actor* next = PassBaton(l);
    // Handed back at once (this actor's wait was already over)?
    if (next == &actor) return;
    UnlockAndWake(l, next);
    AwaitBaton(actor);
}

void VirtualClock::AwaitBaton(Actor& actor) {
    // The baton often comes back within microseconds (a reply the link
    // reads, an event the burner sets), while a sleep and the wake cost
    // several in the kernel: look a few times first, giving the processor
    // to the other threads between looks. On a machine busy with other work
    // a look can cost a whole time slice; then the looks stop.
    for (int look = 0;
         look < looks_.load(std::memory_order_relaxed) && running_.load(std::memory_order_acquire) != actor.id;
         ++look) {
        const auto before = std::chrono::steady_clock::now();
        std::this_thread::yield();
        if (std::chrono::steady_clock::now() - before > kSlowLook) looks_.store(0, std::memory_order_relaxed);
    }
    // Sleep on the actor's own word; HandTo stores the baton holder before
    // it bumps the word and UnlockAndWake reads `sleeping` after, so either this
    // thread sees the baton or the hand-over sees it sleeping (or the word
    // has moved and the wait returns at once).
    for (;;) {
        actor.sleeping.store(true);
        const uint32_t seen = actor.turns.load();
        if (running_.load() == actor.id) break;
        FutexWait(actor.turns, seen);
    }
    actor.sleeping.store(false);
}

VirtualClock::Actor* VirtualClock::FirstReady() {
    // Round robin from the actor after the last one that ran.
    auto ready = [this](Actor* a) { return a->parked && (a->deadline <= now_ || (*a->ready)()); };
    for (auto it = actors_.upper_bound(lastRunner_); it != actors_.end(); ++it)
        if (ready(it->second)) return it->second;
    for (auto it = actors_.begin(); it != actors_.end() && it->first <= lastRunner_; ++it)
        if (ready(it->second)) return it->second;
    return nullptr;
}

VirtualClock::Actor* VirtualClock::PassBaton(std::unique_lock<std::mutex>& l) {
    running_ = 0;
    for (;;) {
        // A thread an actor started has not joined yet: it may be the one
        // that acts next, so wait for it in real time.
        joined_.wait(l, [&] { return expected_.empty(); });
        if (Actor* next = FirstReady()) {
            HandTo(*next);
            return next;
        }
        uint64_t next = kNoDeadline;
        for (auto& entry : actors_)
            if (entry.second->parked && entry.second->deadline < next) next = entry.second->deadline;
        if (!actions_.empty() && actions_.begin()->first.first < next) next = actions_.begin()->first.first;
        if (next == kNoDeadline) {
            const std::string text = Describe();
            auto handler = onStall_;
            l.unlock();
            if (handler) {
                handler(text);
            } else {
                std::fprintf(stderr, "virtual clock: every actor waits for ever\n%s", text.c_str());
                std::abort();
            }
            l.lock();
            continue;
        }
        if (next > now_.load()) now_.store(next, std::memory_order_release);
        // Scheduled actions that are due run now, one at a time, while no
        // actor runs (running_ stays 0).
        while (!actions_.empty() && actions_.begin()->first.first <= now_) {
            std::function<void()> action = std::move(actions_.begin()->second);
            actions_.erase(actions_.begin());
            l.unlock();
            action();
            l.lock();
        }
    }
}

void VirtualClock::HandTo(Actor& next) {
    // Under mutex_. The fields are cleared here, so that the woken actor
    // returns from its wait without taking the mutex.
    next.parked = false;
    next.deadline = kNoDeadline;
    next.ready = nullptr;
    lastRunner_ = next.id;
    ++switches_;
    running_.store(next.id);
    next.turns.fetch_add(1);
}

void VirtualClock::UnlockAndWake(std::unique_lock<std::mutex>& l, Actor* next) {
    if (next == nullptr) {
        l.unlock();
        return;
    }
    wakesUnderWay_.fetch_add(1, std::memory_order_relaxed);
    l.unlock();
    if (next->sleeping.load()) FutexWake(next->turns);
    wakesUnderWay_.fetch_sub(1, std::memory_order_release);
}

std::string VirtualClock::Describe() const {
    std::string text;
    char line[96];
    for (const auto& entry : actors_) {
        std::snprintf(line, sizeof line, "  actor %llu %s\n", static_cast<unsigned long long>(entry.first),
                      entry.second->parked ? "waits" : "runs");
        text += line;
    }
    return text;
}

}  // namespace platform
