#include "platform/Win32Compat.h"

#include <functional>

#include "platform/Clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace platform {

// All events share one mutex and condition variable: a multiple wait then
// needs no registration with each event, and events are set rarely enough
// that waking every waiter costs nothing measurable.
namespace {
std::mutex& EventMutex() {
    static std::mutex m;
    return m;
}
std::condition_variable& EventChanged() {
    static std::condition_variable cv;
    return cv;
}
}  // namespace

struct EventObject {
    bool signalled = false;
};

EventHandle CreateEvent() { return new EventObject(); }

void CloseEvent(EventHandle event) { delete event; }

void SetEvent(EventHandle event) {
    if (!event) return;
    {
        std::lock_guard<std::mutex> lock(EventMutex());
        event->signalled = true;
    }
    EventChanged().notify_all();
}

void ResetEvent(EventHandle event) {
    if (!event) return;
    std::lock_guard<std::mutex> lock(EventMutex());
    event->signalled = false;
}

uint32_t WaitForSingleObject(EventHandle event, uint32_t timeoutMs) {
    return WaitForMultipleObjects(1, &event, timeoutMs);
}

uint32_t WaitForMultipleObjects(uint32_t count, const EventHandle* events, uint32_t timeoutMs) {
    if (count == 0 || !events) return WAIT_FAILED;
    for (uint32_t i = 0; i < count; ++i)
        if (!events[i]) return WAIT_FAILED;

    std::unique_lock<std::mutex> lock(EventMutex());
    uint32_t winner = WAIT_TIMEOUT;
    const std::function<bool()> anySignalled = [&] {
        for (uint32_t i = 0; i < count; ++i) {
            if (events[i]->signalled) {
                winner = i;
                return true;
            }
        }
        return false;
    };
    const uint64_t deadline = timeoutMs == INFINITE ? kNoDeadline : DeadlineAfterMs(timeoutMs);
    if (!TheClock().WaitUntil(lock, EventChanged(), deadline, anySignalled)) return WAIT_TIMEOUT;
    events[winner]->signalled = false;  // auto-reset: one waiter consumes it
    return WAIT_OBJECT_0 + winner;
}

uint32_t GetTickCount() { return static_cast<uint32_t>(NowMs()); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// In real time whatever the clock: the thread's clean-up is the operating
// system's, not part of any simulated run.
bool WaitForThreadExit(uint32_t threadId, uint32_t timeoutMs) {
    if (threadId == 0 || threadId == CurrentThreadId()) return true;
    const std::string task = "/proc/self/task/" + std::to_string(threadId);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    struct stat info;
    while (::stat(task.c_str(), &info) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Sleep(uint32_t ms) { TheClock().SleepUntil(DeadlineAfterMs(ms)); }

}  // namespace platform
