#include "tests/support/ActorThreads.h"

#include "platform/Clock.h"

ActorThreads::~ActorThreads() { JoinAll(); }

void ActorThreads::Start(std::function<void()> work) {
    // Made here, before the thread runs, so that the clock waits for it;
    // left by the thread once its work is done.
    auto* ticket = new platform::ActorTicket();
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

void ActorThreads::JoinAll() {
    if (threads_.empty()) return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        platform::TheClock().WaitUntil(lock, changed_, platform::kNoDeadline,
                                       [this] { return finished_ == threads_.size(); });
    }
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    finished_ = 0;
}
