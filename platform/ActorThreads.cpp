/*
 * Runs work on threads that each count themselves finished under mutex_, while JoinAll waits on
 * the clock for that count to reach the number started.
 */
#include "platform/ActorThreads.h"

#include "platform/Clock.h"

namespace platform {

ActorThreads::~ActorThreads() { JoinAll(); }

void ActorThreads::Start(std::function<void()> work) {
    // Made here, before the thread runs, so that the clock waits for it;
    // left by the thread once its work is done.
    auto* ticket = new ActorTicket();
    threads_.emplace_back([this, ticket, work = std::move(work)] {
        ticket->Enter();
        work();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++finished_;
        }
        changed_.notify_all();
        delete ticket;
    });
}

void ActorThreads::JoinAll(const std::function<void()>& turn, unsigned turnMs) {
    if (threads_.empty()) {
        if (turn) turn();
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto allDone = [this] { return finished_ == threads_.size(); };
        while (!allDone()) {
            if (!turn) {
                TheClock().WaitUntil(lock, changed_, kNoDeadline, allDone);
                break;
            }
            // Released during the turn so that finishing threads can still update the count.
            lock.unlock();
            turn();
            lock.lock();
            TheClock().WaitUntil(lock, changed_, DeadlineAfterMs(turnMs), allDone);
        }
    }
    // The work is over by now, so these joins, which bypass the clock, last only for the ticket's
    // deletion and the thread's end.
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    // Cleared together with threads_, since allDone compares the two; the object can then be used
    // again.
    finished_ = 0;
    if (turn) turn();
}

}  // namespace platform
