// The loop the update runs on under the clock: timers fire in the order of
// their deadlines at the clock's time, repeating ones keep their period,
// stopped ones stay quiet, and an event queued from another thread wakes
// the loop at once (no device time passes for it).
#include <gtest/gtest.h>

#include <wx/event.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "link/LinkEvents.h"
#include "platform/Clock.h"
#include "platform/Win32Compat.h"
#include "tests/support/VirtualClockScope.h"
#include "update/ClockUpdateLoop.h"

namespace {

// A handler that tells the loop of what is queued to it, as the runner does.
class Receiver : public wxEvtHandler {
public:
    explicit Receiver(UpdateLoop& loop) : loop_(loop) {
        Bind(LinkEventTag(EVT_LINK_CONNECTED), [this](LinkEvent& e) {
            seen.push_back(e.GetInt());
            atMs.push_back(platform::NowMs());
            if (onEvent) onEvent();
        });
    }
    void QueueEvent(wxEvent* event) override {
        wxEvtHandler::QueueEvent(event);
        loop_.EventQueued(*this);
    }
    std::vector<int> seen;
    std::vector<uint64_t> atMs;
    std::function<void()> onEvent;

private:
    UpdateLoop& loop_;
};

void Post(wxEvtHandler& to, int value) {
    auto* event = new LinkEvent(EVT_LINK_CONNECTED);
    event->SetInt(value);
    wxQueueEvent(&to, event);
}

TEST(ClockUpdateLoop, TimersFireInDeadlineOrderOnDeviceTime) {
    VirtualClockScope clock;
    ClockUpdateLoop loop;
    const uint64_t start = platform::NowMs();
    std::vector<std::string> fired;
    auto once = loop.MakeTimer([&] { fired.push_back("once@" + std::to_string(platform::NowMs() - start)); });
    auto repeating = loop.MakeTimer([&] { fired.push_back("every@" + std::to_string(platform::NowMs() - start)); });
    auto stopped = loop.MakeTimer([&] { fired.push_back("stopped"); });
    once->StartOnce(250);
    repeating->StartRepeating(100);
    stopped->StartOnce(50);
    stopped->Stop();
    EXPECT_FALSE(stopped->IsRunning());

    EXPECT_FALSE(loop.Run([] { return false; }, platform::NowUs() + 350 * 1000));
    EXPECT_EQ(fired, (std::vector<std::string>{"every@100", "every@200", "once@250", "every@300"}));
    EXPECT_FALSE(once->IsRunning());
    EXPECT_TRUE(repeating->IsRunning());
    EXPECT_EQ(platform::NowMs() - start, 350u);

    // A timer started again from its own firing runs again.
    int ticks = 0;
    std::unique_ptr<UpdateLoop::Timer> tick;
    tick = loop.MakeTimer([&] {
        if (++ticks < 3) tick->StartOnce(10);
    });
    repeating->Stop();
    tick->StartOnce(10);
    EXPECT_TRUE(loop.Run([&] { return ticks == 3; }, platform::NowUs() + 1000 * 1000));
    EXPECT_EQ(platform::NowMs() - start, 380u);
}

TEST(ClockUpdateLoop, EventFromAnotherActorWakesTheLoopWithoutDeviceTime) {
    VirtualClockScope clock;
    ClockUpdateLoop loop;
    Receiver receiver(loop);
    const uint64_t start = platform::NowMs();
    platform::ActorTicket* ticket = new platform::ActorTicket();
    std::thread sender([&] {
        ticket->Enter();
        platform::Sleep(40);
        Post(receiver, 1);
        Post(receiver, 2);
        delete ticket;
    });
    EXPECT_TRUE(loop.Run([&] { return receiver.seen.size() == 2; }, platform::NowUs() + 10 * 1000 * 1000));
    sender.join();
    EXPECT_EQ(receiver.seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(receiver.atMs, (std::vector<uint64_t>{start + 40, start + 40}));
}

TEST(ClockUpdateLoop, QueuedEventsRunFromAHandlerButNotNestedTwice) {
    VirtualClockScope clock;
    ClockUpdateLoop loop;
    Receiver receiver(loop);
    // The first event's handler lets the queued ones run, as the runner
    // does before its pause after a lost link; the one it runs tries again
    // and must not nest.
    int depth = 0, deepest = 0;
    receiver.onEvent = [&] {
        deepest = std::max(deepest, ++depth);
        loop.RunQueuedEvents(receiver);
        --depth;
    };
    Post(receiver, 1);
    Post(receiver, 2);
    Post(receiver, 3);
    EXPECT_TRUE(loop.Dispatch(platform::NowUs()));
    EXPECT_EQ(receiver.seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(deepest, 2) << "event 3 runs from the first handler's run, not from within event 2's";
    // Nothing left: a flush finds nothing, a dispatch waits out its time.
    loop.FlushQueuedEvents(receiver);
    EXPECT_FALSE(loop.Dispatch(platform::NowUs() + 5000));
}

// A hold is a handler that blocks, without blocking the caller: nothing is
// handled until it is over, and a timer started meanwhile counts from its
// end; the caller's own turns go on (Dispatch returns at its deadline).
TEST(ClockUpdateLoop, AHoldDefersEventsAndTimersAsABlockedHandlerWould) {
    VirtualClockScope clock;
    ClockUpdateLoop loop;
    Receiver receiver(loop);
    const uint64_t start = platform::NowMs();
    std::vector<uint64_t> firedAt;
    auto timer = loop.MakeTimer([&] { firedAt.push_back(platform::NowMs() - start); });
    // The first event's handler holds the loop for 2 s and starts a timer.
    receiver.onEvent = [&] {
        if (receiver.seen.size() != 1) return;
        loop.Hold(2000, [] {});
        timer->StartOnce(10);
    };
    Post(receiver, 1);
    Post(receiver, 2);
    unsigned callerTurns = 0;
    while (platform::NowMs() - start < 3000) {
        loop.Dispatch(platform::NowUs() + 20 * 1000);
        ++callerTurns;
    }
    ASSERT_EQ(receiver.seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(receiver.atMs[0] - start, 0u);
    EXPECT_EQ(receiver.atMs[1] - start, 2000u) << "an event ran during the hold";
    EXPECT_EQ(firedAt, (std::vector<uint64_t>{2010})) << "the timer did not count from the hold's end";
    EXPECT_GE(callerTurns, 100u) << "the caller was blocked by the hold";
}

// The toolkit's loop blocks its thread for a hold, and lets the window show
// what moves every few milliseconds meanwhile.
TEST(ToolkitUpdateLoop, AHoldBlocksAndRunsMeanwhileThroughout) {
    VirtualClockScope clock;
    const uint64_t start = platform::NowMs();
    std::vector<uint64_t> calls;
    ToolkitUpdateLoop().Hold(2000, [&] { calls.push_back(platform::NowMs() - start); });
    EXPECT_EQ(platform::NowMs() - start, 2000u);
    ASSERT_GE(calls.size(), 20u);
    EXPECT_LE(calls.front(), 100u);
    EXPECT_EQ(calls.back(), 2000u);
}

}  // namespace
