// Where an UpdateRunner's timers run and its queued link and burner events
// are handled. The window uses the toolkit's event loop (wx timers, real
// time); ClockUpdateLoop runs the same runner on the platform clock, which
// is real time in the console and simulated time in the tests.
#pragma once

#include <functional>
#include <memory>

class wxEvtHandler;

class UpdateLoop {
public:
    class Timer {
    public:
        virtual ~Timer() = default;
        // Fires once after `ms` (again only if started again).
        virtual void StartOnce(unsigned ms) = 0;
        // Fires every `ms` until stopped.
        virtual void StartRepeating(unsigned ms) = 0;
        virtual void Stop() = 0;
        virtual bool IsRunning() const = 0;
    };

    virtual ~UpdateLoop() = default;

    // A timer of this loop that calls `fire` on the loop's thread.
    virtual std::unique_ptr<Timer> MakeTimer(std::function<void()> fire) = 0;

    // An event was queued to `handler` (from any thread).
    virtual void EventQueued(wxEvtHandler& handler) = 0;

    // Lets the events queued so far run now, from within a handler (not
    // nested inside a run that is already under way).
    virtual void RunQueuedEvents(wxEvtHandler& handler) = 0;

    // Handles whatever is still queued to `handler`, at its end.
    virtual void FlushQueuedEvents(wxEvtHandler& handler) = 0;

    // Handles nothing for `ms`, as a handler that blocks the loop's thread
    // would: no timer fires and no queued event runs meanwhile, and a timer
    // started during the hold counts from its end. Where the loop's own
    // thread waits in it (the toolkit's loop), `meanwhile` runs every few
    // milliseconds, so that a window can still show what moves; a loop that
    // returns at once leaves that to its caller, whose own loop goes on.
    virtual void Hold(unsigned ms, const std::function<void()>& meanwhile) = 0;
};

// The toolkit's event loop: wx timers and the application's pending events.
UpdateLoop& ToolkitUpdateLoop();
