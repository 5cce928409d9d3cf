// Threads that take part in the installed clock as actors, for work that
// runs side by side on the virtual clock (several updates at once): each
// is announced before it starts, and waiting for them all is a wait of the
// clock, so that time moves while they run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ActorThreads {
public:
    ActorThreads() = default;
    // Waits for the threads still running.
    ~ActorThreads();
    ActorThreads(const ActorThreads&) = delete;
    ActorThreads& operator=(const ActorThreads&) = delete;

    // Runs `work` on a new thread, an actor of the clock until it returns.
    void Start(std::function<void()> work);
    // Waits on the clock until every thread started has finished its work,
    // then joins them. The caller must be an actor of the clock.
    void JoinAll();

private:
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t finished_ = 0;
};
