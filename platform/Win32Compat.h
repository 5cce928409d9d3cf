// The few Win32 primitives the updater is built on: auto-reset events,
// single and multiple waits, a wrapping millisecond tick count, and Sleep.
// Semantics follow the Win32 calls of the same names.
#pragma once

#include <cstdint>

namespace platform {

struct EventObject;
using EventHandle = EventObject*;

constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 0x102;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
constexpr uint32_t INFINITE = 0xFFFFFFFF;

// Creates an auto-reset event, initially non-signalled. Never returns null.
EventHandle CreateEvent();
void CloseEvent(EventHandle event);
void SetEvent(EventHandle event);
void ResetEvent(EventHandle event);

// Waits until the event is signalled (and consumes the signal) or the
// time-out passes. Returns WAIT_OBJECT_0 or WAIT_TIMEOUT.
uint32_t WaitForSingleObject(EventHandle event, uint32_t timeoutMs);

// Waits for any of the events; when several are signalled the lowest index
// wins and only its signal is consumed. Returns WAIT_OBJECT_0 + index,
// WAIT_TIMEOUT, or WAIT_FAILED for a bad argument.
uint32_t WaitForMultipleObjects(uint32_t count, const EventHandle* events, uint32_t timeoutMs);

// The kernel's id of the calling thread.
uint32_t CurrentThreadId();
// Waits until the thread with that id has left the process (at most
// timeoutMs). A detached thread still runs library clean-up after the last
// line of its object's destructor; a caller that must not outlive that
// (process exit, unloading) waits here. Returns false on time-out.
bool WaitForThreadExit(uint32_t threadId, uint32_t timeoutMs);

// Milliseconds since an arbitrary start, wrapping like a 32-bit counter.
uint32_t GetTickCount();
void Sleep(uint32_t ms);

}  // namespace platform
