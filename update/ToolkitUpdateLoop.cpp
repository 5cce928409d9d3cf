#include <wx/app.h>
#include <wx/timer.h>

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Win32Compat.h"
#include "update/UpdateLoop.h"

namespace {

// How often a hold lets the window show what moved.
constexpr unsigned kHoldSliceMs = 50;

class ToolkitTimer final : public UpdateLoop::Timer, private wxTimer {
public:
    explicit ToolkitTimer(std::function<void()> fire) : fire_(std::move(fire)) {}
    ~ToolkitTimer() override { wxTimer::Stop(); }

    void StartOnce(unsigned ms) override { wxTimer::StartOnce(static_cast<int>(ms)); }
    void StartRepeating(unsigned ms) override { wxTimer::Start(static_cast<int>(ms), wxTIMER_CONTINUOUS); }
    void Stop() override { wxTimer::Stop(); }
    bool IsRunning() const override { return wxTimer::IsRunning(); }

private:
    void Notify() override { fire_(); }

    std::function<void()> fire_;
};

class ToolkitLoop final : public UpdateLoop {
public:
    std::unique_ptr<Timer> MakeTimer(std::function<void()> fire) override {
        return std::make_unique<ToolkitTimer>(std::move(fire));
    }

    // The application wakes itself for queued events.
    void EventQueued(wxEvtHandler&) override {}

    // The console program's application object is a wxAppConsole, so the
    // GUI's wxTheApp is not asked for. Yield(true) does not nest.
    void RunQueuedEvents(wxEvtHandler&) override {
        if (wxAppConsole* app = wxAppConsole::GetInstance()) app->Yield(true);
    }

    void FlushQueuedEvents(wxEvtHandler&) override {
        if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
    }

    // The window's thread blocks: the toolkit's timers and events wait.
    void Hold(unsigned ms, const std::function<void()>& meanwhile) override {
        const uint64_t end = platform::NowMs() + ms;
        for (uint64_t now = platform::NowMs(); now < end; now = platform::NowMs()) {
            platform::Sleep(static_cast<uint32_t>(std::min<uint64_t>(kHoldSliceMs, end - now)));
            if (meanwhile) meanwhile();
        }
    }
};

}  // namespace

UpdateLoop& ToolkitUpdateLoop() {
    static ToolkitLoop loop;
    return loop;
}
