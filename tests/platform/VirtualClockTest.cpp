// The virtual clock: time moves only when every actor waits, one actor runs
// at a time, and the same actors doing the same things give the same run.
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/ActorMutex.h"
#include "platform/Win32Compat.h"

using namespace platform;

namespace {

// Installs a virtual clock with the calling thread as its first actor.
class VirtualClockRun {
public:
    VirtualClockRun() {
        InstallClock(&clock);
        clock.AdoptCallingThread();
    }
    ~VirtualClockRun() {
        clock.ReleaseCallingThread();
        InstallClock(nullptr);
    }
    VirtualClock clock;
};

// A thread taking part in the run: announced before it starts; its end is
// awaited through the clock, so that it can finish its work first.
class ActorThread {
public:
    template <class Work>
    explicit ActorThread(Work work)
        : thread_([this, work] {
              ticket_.Enter();
              work();
              {
                  std::lock_guard<std::mutex> l(mutex_);
                  done_ = true;
              }
              changed_.notify_all();
              ticket_.Leave();
          }) {}
    ~ActorThread() {
        std::unique_lock<std::mutex> l(mutex_);
        TheClock().WaitUntil(l, changed_, kNoDeadline, [this] { return done_; });
        l.unlock();
        thread_.join();
    }

private:
    ActorTicket ticket_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

TEST(VirtualClock, SleepsCostNoRealTime) {
    VirtualClockRun run;
    const auto realStart = std::chrono::steady_clock::now();
    const uint64_t start = NowUs();
    const uint32_t ticks = GetTickCount();
    Sleep(10 * 60 * 1000);  // ten minutes
    EventHandle never = CreateEvent();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(never, 1500));
    CloseEvent(never);
    EXPECT_EQ(start + 601500000u, NowUs());
    EXPECT_EQ(601500u, GetTickCount() - ticks);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

// Two actors exchange events with time-outs and sleeps; the log of who did
// what when is the same on every run, and the waits end at the right time.
TEST(VirtualClock, ActorsInterleaveTheSameWayEveryRun) {
    auto oneRun = [] {
        VirtualClockRun run;
        std::vector<std::string> log;
        const uint64_t t0 = NowUs();
        auto note = [&](const char* what) { log.push_back(std::to_string((NowUs() - t0) / 1000) + " " + what); };
        EventHandle ping = CreateEvent();
        EventHandle pong = CreateEvent();
        {
            ActorThread other([&] {
                for (int i = 0; i < 3; ++i) {
                    if (WaitForSingleObject(ping, 1000) != WAIT_OBJECT_0) note("other timed out");
                    note("other got ping");
                    Sleep(30);
                    SetEvent(pong);
                }
            });
            for (int i = 0; i < 3; ++i) {
                Sleep(100);
                note("main pings");
                SetEvent(ping);
                if (WaitForSingleObject(pong, 20) == WAIT_TIMEOUT) note("main: no pong within 20 ms");
                WaitForSingleObject(pong, INFINITE);
                note("main got pong");
            }
        }
        CloseEvent(ping);
        CloseEvent(pong);
        return log;
    };
    const std::vector<std::string> expected = {
        "100 main pings", "100 other got ping", "120 main: no pong within 20 ms", "130 main got pong",
        "230 main pings", "230 other got ping", "250 main: no pong within 20 ms", "260 main got pong",
        "360 main pings", "360 other got ping", "380 main: no pong within 20 ms", "390 main got pong",
    };
    EXPECT_EQ(expected, oneRun());
    EXPECT_EQ(expected, oneRun());
}

// A lock held across a sleep: the other actor waits for it through the
// clock instead of stopping the run.
TEST(VirtualClock, ActorMutexHeldAcrossASleep) {
    VirtualClockRun run;
    ActorMutex lock;
    const uint64_t t0 = NowUs();
    uint64_t tookItAt = 0;
    {
        std::unique_lock<ActorMutex> held(lock);
        ActorThread other([&] {
            std::lock_guard<ActorMutex> mine(lock);
            tookItAt = NowUs() - t0;
        });
        Sleep(250);
        held.unlock();
    }
    EXPECT_EQ(250000u, tookItAt);
}

// Every actor waiting for ever is reported; here the report sets the event
// the run waits for, and the run goes on.
TEST(VirtualClock, StallIsReported) {
    VirtualClockRun run;
    EventHandle never = CreateEvent();
    int stalls = 0;
    run.clock.OnStall([&](const std::string& actors) {
        ++stalls;
        EXPECT_NE(std::string::npos, actors.find("waits"));
        SetEvent(never);
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(never, INFINITE));
    EXPECT_EQ(1, stalls);
    CloseEvent(never);
}

TEST(VirtualClock, ScheduledActionsRunAtTheirTime) {
    VirtualClockRun run;
    const uint64_t t0 = NowUs();
    std::vector<uint64_t> ranAt;
    run.clock.ScheduleAt(t0 + 5000, [&] { ranAt.push_back(NowUs() - t0); });
    run.clock.ScheduleAt(t0 + 2000, [&] { ranAt.push_back(NowUs() - t0); });
    Sleep(10);
    EXPECT_EQ((std::vector<uint64_t>{2000, 5000}), ranAt);
}
