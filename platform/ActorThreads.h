// Threads that take part in the installed clock as actors, for work that
// runs side by side (several probes or updates at once): each is announced
// before it starts, and waiting for them all is a wait of the clock, so
// that under the virtual clock time moves while they run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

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
    // then joins them. The caller must be an actor of the clock. `turn`,
    // when given, is called every `turnMs` meanwhile, and once more at the
    // end (the caller's own duties: drawing, Ctrl-C).
    void JoinAll(const std::function<void()>& turn = {}, unsigned turnMs = 50);

private:
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t finished_ = 0;
};

}  // namespace platform
