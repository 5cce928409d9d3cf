#include "platform/Win32Compat.h"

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
    auto anySignalled = [&] {
        for (uint32_t i = 0; i < count; ++i) {
            if (events[i]->signalled) {
                winner = i;
                return true;
            }
        }
        return false;
    };
    if (timeoutMs == INFINITE) {
        EventChanged().wait(lock, anySignalled);
    } else if (!EventChanged().wait_for(lock, std::chrono::milliseconds(timeoutMs), anySignalled)) {
        return WAIT_TIMEOUT;
    }
    events[winner]->signalled = false;  // auto-reset: one waiter consumes it
    return WAIT_OBJECT_0 + winner;
}

uint32_t GetTickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

bool WaitForThreadExit(uint32_t threadId, uint32_t timeoutMs) {
    if (threadId == 0 || threadId == CurrentThreadId()) return true;
    const std::string task = "/proc/self/task/" + std::to_string(threadId);
    const uint32_t start = GetTickCount();
    struct stat info;
    while (::stat(task.c_str(), &info) == 0) {
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(1);
    }
    return true;
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
