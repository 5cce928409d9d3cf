// Waiting in the window tests and the screenshot driver: the event loop
// runs (timers, posted events, painting) while the condition is polled.
#include <wx/evtloop.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include "tests/support/GuiTestSupport.h"

bool RunEventsUntil(const std::function<bool()>& condition, int timeoutMs) {
    if (condition()) return true;
    wxGUIEventLoop loop;
    wxStopWatch watch;
    bool met = false;
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (condition()) {
            met = true;
            loop.Exit();
        } else if (watch.Time() > timeoutMs) {
            loop.Exit();
        }
    });
    poll.Start(10);
    loop.Run();
    poll.Stop();
    return met;
}

void RunEventsFor(int ms) {
    wxStopWatch watch;
    RunEventsUntil([&] { return watch.Time() >= ms; }, ms + 1000);
}
