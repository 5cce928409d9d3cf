/*
 * Checks the event, tick and thread-exit calls against the real clock. Event tests create and
 * close their own handles, so no signal carries over between them. A wait with timeout 0 polls,
 * and a successful one also consumes the signal, so the order of the waits matters.
 */
#include "platform/Win32Compat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace platform;

TEST(AutoResetEvent, SignalIsConsumedByOneWait) {
    EventHandle e = CreateEvent();
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // created non-signalled
    SetEvent(e);
    SetEvent(e);  // setting twice still releases one wait
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    SetEvent(e);
    ResetEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseEvent(e);
}

TEST(AutoResetEvent, WaitTimesOutAfterItsTimeout) {
    EventHandle e = CreateEvent();
    uint32_t start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(e, 50), WAIT_TIMEOUT);
    // Allows 5 ms less than the 50 ms asked for, to tolerate coarse ticks.
    EXPECT_GE(static_cast<uint32_t>(GetTickCount() - start), 45u);
    CloseEvent(e);
}

TEST(AutoResetEvent, WaitWakesWhenAnotherThreadSets) {
    EventHandle e = CreateEvent();
    std::thread setter([e] {
        Sleep(20);
        SetEvent(e);
    });
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    // Joining first keeps the handle open until the setter has finished with it.
    setter.join();
    CloseEvent(e);
}

TEST(AutoResetEvent, MultipleWaitReturnsLowestSignalledAndConsumesOnlyIt) {
    EventHandle events[3] = {CreateEvent(), CreateEvent(), CreateEvent()};
    // Set in reverse, so the result 1 and then 2 shows that index decides, not the order of
    // setting.
    SetEvent(events[2]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, 10), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(0, events, 0), WAIT_FAILED);
    for (auto e : events) CloseEvent(e);
}

TEST(TickCount, AdvancesWithSleepAndWrapsAs32Bit) {
    uint32_t a = GetTickCount();
    Sleep(30);
    // For example, from 0xFFFFFFF0 to 0x10 gives 32.
    uint32_t elapsed = GetTickCount() - a;  // unsigned difference survives a wrap
    EXPECT_GE(elapsed, 25u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(ThreadExit, WaitReturnsOnceTheThreadHasLeftTheProcess) {
    // Shared, not on this stack: the detached worker may still read them
    // after the test has returned.
    struct Flags {
        // Zero means the worker has not published its id yet.
        std::atomic<uint32_t> id{0};
        std::atomic<bool> release{false};
    };
    auto flags = std::make_shared<Flags>();
    std::thread worker([flags] {
        flags->id = CurrentThreadId();
        while (!flags->release) Sleep(1);
    });
    while (flags->id == 0) Sleep(1);
    const uint32_t id = flags->id;
    EXPECT_NE(id, CurrentThreadId());
    EXPECT_FALSE(WaitForThreadExit(id, 30));  // still running
    flags->release = true;
    // Detached, not joined, so that WaitForThreadExit alone waits for the end; destroying a
    // joinable std::thread would terminate the program.
    worker.detach();
    EXPECT_TRUE(WaitForThreadExit(id, 5000));
    EXPECT_TRUE(WaitForThreadExit(CurrentThreadId(), 0));  // never waits for itself
}
