/*
 * Plugs a simulated firmware into the bus, lets the real update runner read its settings and write
 * them back, and turns several such runs into table rows. RunSettingsBench repeats RunOnce, which
 * builds a RunnerHarness and lets its event loop turn until the runner reports its end or a
 * watchdog fires. The harness hooks into an ObservedLoop, so it sees the workflow's state before a
 * tick and the tick's duration after it. These hooks also steer the run: they begin the update and
 * jump over the flashing. Counts taken at the device are read once the loop has stopped, before
 * harness and bus are cleared.
 */
#include "bench/SettingsBench.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "common/Protocol.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/SimBus.h"
#include "tests/support/WorkflowTestAccess.h"
#include "update/UpdateLoop.h"
#include "update/UpdateRunner.h"
#include "update/UpdateWorkflow.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// The toolkit's loop, as the window's runner uses it, with every timer
// callback observed: the bench sees each workflow tick, the state it ran
// in and how long it took, and begins the update once the device has told
// what it runs. The runner makes its timers in a fixed order: blink,
// information, workflow.
class ObservedLoop : public UpdateLoop {
public:
    // The values are positions in the order in which the runner asks for its timers, so a change
    // of that order there must be made here too.
    enum TimerRole { Blink = 0, Info = 1, Workflow = 2 };

    // Called around each firing: before (the role) and after (the role and
    // the time it took).
    std::function<void(TimerRole)> beforeFiring;
    std::function<void(TimerRole, double ms)> afterFiring;

    // Wraps the callback and leaves the real timing to the toolkit's loop. The first call gets
    // role 0 (Blink), the second 1 (Info), the third 2 (Workflow). The wrapper captures this
    // object, which must therefore outlive the timers it made. The hooks are looked up at each
    // firing, so an unset one is skipped, and the time they take themselves is left out of the
    // measured milliseconds.
    std::unique_ptr<Timer> MakeTimer(std::function<void()> fire) override {
        const auto role = static_cast<TimerRole>(made_++);
        return ToolkitUpdateLoop().MakeTimer([this, role, fire] {
            if (beforeFiring) beforeFiring(role);
            const auto start = Clock::now();
            fire();
            if (afterFiring) afterFiring(role, Ms(Clock::now() - start).count());
        });
    }
    void EventQueued(wxEvtHandler& handler) override { ToolkitUpdateLoop().EventQueued(handler); }
    void RunQueuedEvents(wxEvtHandler& handler) override { ToolkitUpdateLoop().RunQueuedEvents(handler); }
    void FlushQueuedEvents(wxEvtHandler& handler) override { ToolkitUpdateLoop().FlushQueuedEvents(handler); }
    void Hold(unsigned ms, const std::function<void()>& meanwhile) override { ToolkitUpdateLoop().Hold(ms, meanwhile); }

private:
    // Timers handed out so far; the next timer's role is read from it, so one loop object serves
    // one runner.
    int made_ = 0;
};

// The update as the window runs it: the real UpdateRunner (its device
// object, its link events, its timers with their pacing) on the toolkit's
// loop, and a view that shows nothing.
class RunnerHarness : private UpdateView {
public:
    explicit RunnerHarness(const DeviceRecord& record) {
        // The saved settings copies of the runs go to a folder of their own.
        char folder[] = "/tmp/mrq-bench-state-XXXXXX";
        // mkdtemp replaces the X's in the array itself, so on success the array holds the new
        // folder's name. On failure the shared /tmp is used, which the destructor recognises and
        // leaves in place.
        stateFolder_ = mkdtemp(folder) ? folder : "/tmp";
        loop_.beforeFiring = [this](ObservedLoop::TimerRole role) { BeforeFiring(role); };
        loop_.afterFiring = [this](ObservedLoop::TimerRole role, double ms) { AfterFiring(role, ms); };
        // UpdateView is a private base, so the conversion to it has to happen here, inside the
        // class; make_unique could not do it from outside.
        UpdateView& view = *this;
        runner_ =
            std::make_unique<UpdateRunner>(record, view, nullptr, nullptr, SettingsCopyStore(stateFolder_), loop_);
    }
    ~RunnerHarness() override {
        // The runner goes first, while its loop, its view and the settings folder still exist; the
        // folder is deleted after that.
        runner_.reset();
        if (stateFolder_ != "/tmp" && std::system(("rm -rf '" + stateFolder_ + "'").c_str()) != 0) {}
    }

    // Runs the event loop until the workflow has closed or the time is up.
    bool Run(long timeoutMs) {
        std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
        eventLoop_ = loop.get();
        // Declared before the timer that points to it, so that it is destroyed after the timer.
        wxEvtHandler watchdogOwner;
        wxTimer watchdog(&watchdogOwner);
        watchdogOwner.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            // A run that timed out counts as failed even if the workflow closes while the loop is
            // winding down.
            timedOut_ = true;
            eventLoop_->Exit();
        });
        watchdog.StartOnce(static_cast<int>(timeoutMs));
        loop->Run();
        watchdog.Stop();
        // The loop dies with this method, and RunEnded tests the pointer before it calls Exit.
        eventLoop_ = nullptr;
        return closed_ && !timedOut_;
    }

    // Workflow ticks per state and when each phase began and ended; the
    // time the ticks of reading and writing spent (blocked in their
    // acknowledged sends, mostly).
    uint32_t readTicks = 0, writeTicks = 0, accessTicks = 0;
    // Sums over whole ticks, charged to the state in which the tick started.
    double readTickMs = 0, writeTickMs = 0;
    Clock::time_point readStart, readEnd, writeStart, writeEnd, begun;
    uint32_t pendingAfterRead = 0;
    int32_t resultCode = 0;
    uint32_t writeAborts = 0;

private:
    // Runs ahead of the workflow's own tick, so a state set here is the one that this tick carries
    // out. The phases are timed from tick start to tick start: reading lasts from the first
    // ReadSettings tick to the tick that finds SelectImage. With 200 read ticks exactly 10 ms
    // apart that gives 2000 ms, the same as ticks times tick length.
    void BeforeFiring(ObservedLoop::TimerRole role) {
        if (role != ObservedLoop::Workflow) return;
        const auto now = Clock::now();
        UpdateWorkflow& w = runner_->Workflow();
        if (w.State() == UpdateStateValue::SelectImage && w.Phase() == UpdatePhaseValue::First) {
            // Flashing is measured on its own: go on as the workflow does
            // when the device is back with its new firmware.
            readEnd = now;
            // Taken before the jump to the second phase, to show what the device object still had
            // queued when reading ended.
            pendingAfterRead = runner_->Device()->GetPendingCount();
            WorkflowTestAccess::SetPhase(w, UpdatePhaseValue::Second);
            WorkflowTestAccess::SetState(w, UpdateStateValue::AccessReset);
        }
        // Remembered because the tick may move the workflow on, and AfterFiring must still charge
        // the time to the state the tick began in. It is read after the jump above, so that tick
        // counts as an access tick.
        tickState_ = w.State();
        switch (tickState_) {
        case UpdateStateValue::ReadSettings:
            if (readTicks++ == 0) readStart = now;
            break;
        case UpdateStateValue::WriteSettings:
            if (writeTicks++ == 0) writeStart = now;
            break;
        case UpdateStateValue::AccessReset:
        case UpdateStateValue::AccessQuery:
        case UpdateStateValue::AccessWait:
            ++accessTicks;
            break;
        case UpdateStateValue::CheckFirmware:
        case UpdateStateValue::Succeeded:
            // The first tick past the writing ends the phase; later ticks in these states must not
            // move the end, hence the test for an unset time.
            if (writeEnd == Clock::time_point{}) writeEnd = now;
            break;
        default:
            break;
        }
    }

    // Charges the tick's time to its phase and keeps the latest result code, then starts the
    // update from the information timer. The start waits until that timer's callback has returned,
    // and the unset `begun` lets it happen once per harness.
    void AfterFiring(ObservedLoop::TimerRole role, double ms) {
        UpdateWorkflow& w = runner_->Workflow();
        if (role == ObservedLoop::Workflow) {
            if (tickState_ == UpdateStateValue::ReadSettings) readTickMs += ms;
            if (tickState_ == UpdateStateValue::WriteSettings) writeTickMs += ms;
            resultCode = w.ResultCode();
        }
        // "Begin Update" once the device has told what it runs.
        if (role == ObservedLoop::Info && runner_->InfoComplete() && w.Phase() == UpdatePhaseValue::None &&
            begun == Clock::time_point{}) {
            begun = Clock::now();
            runner_->Begin();
        }
    }

    // UpdateView: nothing to show.
    void RunStarted() override {}
    void SettingsKept(bool) override {}
    void StepMarked(UpdateStep, StepMark) override {}
    void ReadProgressed(int) override {}
    void WriteBegan(int) override {}
    void WriteProgressed(int) override {}
    // A refused write doesn't stop the bench here, but a count above zero makes RunOnce report the
    // run as failed.
    void WriteRefused(unsigned) override { ++writeAborts; }
    void CopyNotOffered(const std::string&) override {}
    void RunSucceeded() override {}
    void RunFailed(const std::string&) override {}
    void RunEnded(UpdateEnd) override {
        closed_ = true;
        if (eventLoop_) eventLoop_->Exit();
    }
    // Both questions are answered with no, so a run never waits for a user.
    bool AskPassword(std::string&) override { return false; }
    bool AskRestore(const std::string&) override { return false; }

    std::string stateFolder_;
    ObservedLoop loop_;
    std::unique_ptr<UpdateRunner> runner_;
    UpdateStateValue tickState_ = UpdateStateValue::Idle;
    wxEventLoopBase* eventLoop_ = nullptr;
    bool closed_ = false;
    bool timedOut_ = false;
};

// Requests of settings records the firmware received ([0x03, id]).
size_t RecordRequests(const sim::AppFirmwareDevice& firmware) {
    size_t n = 0;
    for (const auto& frame : firmware.ReceivedFrames())
        if (frame.payload.size() == 2 && frame.payload[0] == protocol::kRequestRecord) ++n;
    return n;
}

}  // namespace

namespace {

// Figures of one run, copied out of the harness and the firmware so that both can be destroyed.
struct SettingsRun {
    bool ok = false;
    double readMs = 0, writeMs = 0, sendMs = 0;
    uint32_t readTicks = 0, writeTicks = 0, reads = 0, writes = 0;
};

SettingsRun RunOnce() {
    SettingsRun run;
    // Starts from an empty bus, so that nothing plugged in earlier takes part in the run.
    sim::Bus::Instance().Reset();
    const std::wstring serial = L"10000004";
    auto firmware = std::make_shared<sim::AppFirmwareDevice>(4, serial, L"Warden", sim::Mrq01SettingsLayout(), 4,
                                                             "QF1A.01.047.0000");
    // The device must be on the bus before the harness creates the runner for it. The shared
    // pointer kept here lets its received frames be counted after the run.
    sim::Bus::Instance().Plug(firmware);

    DeviceRecord record{};
    record.vendorId = DEVICE_VENDOR_ID;
    record.productId = 4;
    record.serialValue = 10000004;
    std::wcsncpy(record.serial, serial.c_str(), 30);
    record.imageIndex = 0;

    const auto start = Clock::now();
    auto harness = std::make_unique<RunnerHarness>(record);
    // Two minutes is the limit for the whole run, including the wait for the device's information.
    const bool closed = harness->Run(120000);
    const uint32_t reads = static_cast<uint32_t>(RecordRequests(*firmware));
    const uint32_t writes = static_cast<uint32_t>(firmware->ReceivedWrites().size());
    run.readMs = Ms(harness->readEnd - harness->readStart).count();
    run.writeMs = Ms(harness->writeEnd - harness->writeStart).count();
    run.sendMs = harness->readTickMs + harness->writeTickMs;
    run.readTicks = harness->readTicks;
    run.writeTicks = harness->writeTicks;
    run.reads = reads;
    run.writes = writes;
    std::fprintf(stderr,
                 "settings: %s in %.0f ms; read %u ticks %.0f ms (%u requests at the device, %.1f ms in the ticks); "
                 "pending after read %u; write %u ticks %.0f ms (%u writes at the device, %.1f ms in the ticks); "
                 "access ticks %u; write aborts %u; result %d\n",
                 closed ? "closed" : "NOT CLOSED", Ms(Clock::now() - start).count(), harness->readTicks, run.readMs,
                 reads, harness->readTickMs, harness->pendingAfterRead, harness->writeTicks, run.writeMs, writes,
                 harness->writeTickMs, harness->accessTicks, harness->writeAborts, harness->resultCode);
    // Closing alone is not enough: both phases must have ticked, at least one write must have
    // reached the device, none may have been refused and the result must be kResultNone.
    run.ok = closed && run.readTicks > 0 && run.writeTicks > 0 && harness->writeAborts == 0 && writes > 0 &&
             harness->resultCode == kResultNone;
    // The runner and its device object are taken down while the simulated device is still plugged
    // in; the bus is emptied afterwards.
    harness.reset();
    sim::Bus::Instance().Reset();
    return run;
}

// Takes a copy, so the caller's order stays as it was. The list must not be empty, since both ends
// are read: {3, 1, 2} gives the figures for 1 and 3.
std::string Range(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return FormatFigure(values.front()) + " to " + FormatFigure(values.back());
}

}  // namespace

// Needs at least one repeat, because a median run is picked from the results. A failed run ends
// the bench at once, before any row is added.
bool RunSettingsBench(BenchTable& table, int repeats) {
    std::vector<SettingsRun> runs;
    for (int i = 0; i < repeats; ++i) {
        runs.push_back(RunOnce());
        if (!runs.back().ok) return false;
    }
    // The run with the median read + write time; the note gives the range.
    std::vector<SettingsRun> sorted = runs;
    std::sort(sorted.begin(), sorted.end(),
              [](const SettingsRun& a, const SettingsRun& b) { return a.readMs + a.writeMs < b.readMs + b.writeMs; });
    // One whole run is picked, so its read and write times belong together and add up to the total
    // row. Totals of 4100, 4000 and 4300 ms sort to 4000, 4100, 4300, and index 3 / 2 = 1 picks
    // 4100. An even number of runs yields the upper of the two middle ones.
    const SettingsRun& median = sorted[sorted.size() / 2];
    std::vector<double> read, write, total, send;
    for (const SettingsRun& r : runs) {
        read.push_back(r.readMs);
        write.push_back(r.writeMs);
        total.push_back(r.readMs + r.writeMs);
        // The divisor is what the device counted, and it can't be zero, as a run that passed holds
        // at least one write.
        send.push_back(r.sendMs / (r.reads + r.writes));
    }
    const std::string of = " (median of " + std::to_string(repeats) + " runs, range ";
    // The comparison figure is the number of ticks times this length: 200 ticks stand for 2000 ms.
    // The notes below spell out 10 ms as text and must follow if the constant changes.
    const double tick = UpdateWorkflow::kTickMs;
    table.Add(
        {"Settings",
         "update runner: read all records of an mrq01 (" + std::to_string(median.reads) + " acknowledged requests)",
         median.readMs, median.readTicks * tick, "ms",
         std::to_string(median.readTicks) + " ticks x 10 ms" + of + Range(read) + ")"});
    table.Add({"Settings", "update runner: write them back (" + std::to_string(median.writes) + " acknowledged writes)",
               median.writeMs, median.writeTicks * tick, "ms",
               std::to_string(median.writeTicks) + " ticks x 10 ms" + of + Range(write) + ")"});
    table.Add({"Settings", "update runner: read + write", median.readMs + median.writeMs,
               (median.readTicks + median.writeTicks) * tick, "ms",
               std::to_string(median.readTicks + median.writeTicks) + " ticks x 10 ms" + of + Range(total) + ")"});
    table.Add({"Settings", "update runner: time of a read or write tick (mean; blocked in its acknowledged send)",
               median.sendMs / (median.reads + median.writes), 0, "ms",
               "no floor: the device answers at once (range " + Range(send) + ")"});
    return true;
}
