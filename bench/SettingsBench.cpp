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

#include "devices/DeviceFactory.h"
#include "devices/mrq_device.h"
#include "link/LinkEvents.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/SimBus.h"
#include "tests/support/WorkflowTestAccess.h"
#include "update/DeviceUpdateTarget.h"
#include "update/UpdateWorkflow.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Forwards to the device and adds up the time spent in the acknowledged
// record requests and writes (the GUI thread blocks in them).
class TimedTarget : public DeviceUpdateTarget {
public:
    using DeviceUpdateTarget::DeviceUpdateTarget;

    int RequestRecord(int id) override {
        return Timed(readSends, [&] { return DeviceUpdateTarget::RequestRecord(id); });
    }
    int WriteRecord(int id) override {
        return Timed(writeSends, [&] { return DeviceUpdateTarget::WriteRecord(id); });
    }
    int WriteIndexedRecord(int id, int index) override {
        return Timed(writeSends, [&] { return DeviceUpdateTarget::WriteIndexedRecord(id, index); });
    }

    struct Sends {
        uint32_t count = 0;
        uint32_t failed = 0;
        double ms = 0;
    };
    Sends readSends, writeSends;

private:
    template <class F>
    int Timed(Sends& sends, F send) {
        const auto start = Clock::now();
        const int r = send();
        sends.ms += Ms(Clock::now() - start).count();
        ++sends.count;
        if (r != 0) ++sends.failed;
        return r;
    }
};

// The link's event types are plain wxEventType values.
wxEventTypeTag<LinkEvent> Command(wxEventType type) { return LinkEventTag(type); }

// Plays the update dialog's part without a window: the same timers with the
// same pacing (one-shot, re-armed after each tick), the link events handed
// to the device as the dialog hands them, and a view that shows nothing.
class WorkflowHarness : public wxEvtHandler, private UpdateView {
public:
    explicit WorkflowHarness(const DeviceRecord& record) : record_(record) {
        workflowTimer_.SetOwner(this, 1);
        infoTimer_.SetOwner(this, 2);
        blinkTimer_.SetOwner(this, 3);
        Bind(wxEVT_TIMER, &WorkflowHarness::OnWorkflowTimer, this, 1);
        Bind(wxEVT_TIMER, &WorkflowHarness::OnInfoTimer, this, 2);
        Bind(
            wxEVT_TIMER, [this](wxTimerEvent&) { workflow_->Blink(); }, 3);
        Bind(Command(EVT_LINK_CONNECTED), &WorkflowHarness::OnLinkConnected, this);
        Bind(Command(EVT_LINK_DISCONNECTED), [](LinkEvent&) {});
        Bind(Command(EVT_LINK_FRAME), &WorkflowHarness::OnLinkFrame, this);
        Bind(Command(EVT_LINK_BOOT_FRAME), [](LinkEvent& e) { delete[] static_cast<uint8_t*>(e.GetClientData()); });
        Bind(Command(EVT_BURN_RESULT), [this](LinkEvent& e) { workflow_->OnBurnResult(e.GetInt()); });
        Bind(Command(EVT_BURN_PROGRESS), [](LinkEvent&) {});

        device_.reset(CreateDevice(record_.productId, this, record_, false));
        target_ = std::make_unique<TimedTarget>(dynamic_cast<SettingsDevice&>(*device_));
        UpdateView& view = *this;
        // The saved settings copies of the runs go to a folder of their own.
        char folder[] = "/tmp/mrq-bench-state-XXXXXX";
        stateFolder_ = mkdtemp(folder) ? folder : "/tmp";
        workflow_ = std::make_unique<UpdateWorkflow>(target_.get(), view, record_, SettingsCopyStore(stateFolder_));
    }
    ~WorkflowHarness() override {
        workflowTimer_.Stop();
        infoTimer_.Stop();
        blinkTimer_.Stop();
        device_.reset();
        // Frames posted before the link stopped carry payload copies.
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
        if (stateFolder_ != "/tmp" && std::system(("rm -rf '" + stateFolder_ + "'").c_str()) != 0) {}
    }

    // Runs the event loop until the workflow has closed or the time is up.
    bool Run(long timeoutMs) {
        std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
        loop_ = loop.get();
        wxTimer watchdog;
        watchdog.SetOwner(this, 4);
        Bind(
            wxEVT_TIMER,
            [this](wxTimerEvent&) {
                timedOut_ = true;
                loop_->Exit();
            },
            4);
        watchdog.StartOnce(static_cast<int>(timeoutMs));
        loop->Run();
        watchdog.Stop();
        loop_ = nullptr;
        return closed_ && !timedOut_;
    }

    const TimedTarget& Target() const { return *target_; }
    mrq_device& Device() { return *device_; }

    // Workflow ticks per state and when each state was first ticked.
    uint32_t readTicks = 0, writeTicks = 0, accessTicks = 0;
    Clock::time_point readStart, readEnd, writeStart, writeEnd, begun;
    uint32_t pendingAfterRead = 0;
    int32_t resultCode = 0;

private:
    void OnLinkConnected(LinkEvent&) {
        if (workflow_->OnLinkConnected()) infoTimer_.StartOnce(UpdateWorkflow::kInfoFirstMs);
    }
    void OnLinkFrame(LinkEvent& event) {
        auto* payload = static_cast<uint8_t*>(event.GetClientData());
        if (payload) device_->HandleRecord(payload, event.GetInt());
        delete[] payload;
    }
    void OnInfoTimer(wxTimerEvent&) {
        if (workflow_->InfoTick()) infoTimer_.StartOnce(UpdateWorkflow::kInfoTickMs);
        // "Begin Update" once the device has told what it runs.
        if (workflow_->InfoComplete() && workflow_->Phase() == UpdatePhaseValue::None && begun == Clock::time_point{}) {
            begun = Clock::now();
            workflowTimer_.StartOnce(UpdateWorkflow::kFirstTickMs);
            workflow_->Begin();
            blinkTimer_.Start(UpdateWorkflow::kBlinkMs, wxTIMER_CONTINUOUS);
        }
    }
    void OnWorkflowTimer(wxTimerEvent&) {
        const auto now = Clock::now();
        UpdateWorkflow& w = *workflow_;
        if (w.State() == UpdateStateValue::SelectImage && w.Phase() == UpdatePhaseValue::First) {
            // Flashing is measured on its own: go on as the workflow does
            // when the device is back with its new firmware.
            readEnd = now;
            pendingAfterRead = device_->GetPendingCount();
            WorkflowTestAccess::SetPhase(w, UpdatePhaseValue::Second);
            WorkflowTestAccess::SetState(w, UpdateStateValue::AccessReset);
        }
        switch (w.State()) {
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
            if (writeEnd == Clock::time_point{}) writeEnd = now;
            break;
        default:
            break;
        }
        if (w.Tick()) workflowTimer_.StartOnce(UpdateWorkflow::kTickMs);
        resultCode = w.ResultCode();
    }

    // UpdateView: nothing to show; the blocking waits are kept.
    void SetStepMark(UpdateStep step, StepMark mark) override { marks_[static_cast<int>(step)] = mark; }
    StepMark GetStepMark(UpdateStep step) const override { return marks_[static_cast<int>(step)]; }
    void ShowSettingsRows(bool) override {}
    void SetReadGauge(int) override {}
    void SetWriteRange(int) override {}
    void SetWriteGauge(int) override {}
    void EnableBegin(bool) override {}
    void EnableExit(bool) override {}
    void ShowProcessing() override {}
    void ShowProcessingOk() override {}
    bool PromptPassword(wxString&) override { return false; }
    void ShowSuccessBox() override {}
    void ShowErrorBox(const std::string&) override {}
    bool AskRestore(const std::string&) override { return false; }
    void ShowWriteAbortBox(unsigned) override { ++writeAborts; }
    void RequestClose() override {
        closed_ = true;
        if (loop_) loop_->Exit();
    }
    void SetModalResult(int) override {}
    void Pause(unsigned milliseconds) override { wxMilliSleep(milliseconds); }
    void StartInfoTimer(unsigned milliseconds) override { infoTimer_.StartOnce(static_cast<int>(milliseconds)); }
    void StopInfoTimer() override { infoTimer_.Stop(); }

public:
    uint32_t writeAborts = 0;

private:
    DeviceRecord record_;
    std::string stateFolder_;
    std::unique_ptr<mrq_device> device_;
    std::unique_ptr<TimedTarget> target_;
    std::unique_ptr<UpdateWorkflow> workflow_;
    wxTimer workflowTimer_, infoTimer_, blinkTimer_;
    StepMark marks_[4] = {StepMark::Unchecked, StepMark::Unchecked, StepMark::Unchecked, StepMark::Unchecked};
    wxEventLoopBase* loop_ = nullptr;
    bool closed_ = false;
    bool timedOut_ = false;
};

}  // namespace

namespace {

struct SettingsRun {
    bool ok = false;
    double readMs = 0, writeMs = 0, sendMs = 0;
    uint32_t readTicks = 0, writeTicks = 0, reads = 0, writes = 0;
};

SettingsRun RunOnce() {
    SettingsRun run;
    sim::Bus::Instance().Reset();
    const std::wstring serial = L"10000004";
    auto firmware = std::make_shared<sim::AppFirmwareDevice>(4, serial, L"Warden", sim::Mrq01SettingsLayout(), 4,
                                                             "QF1A.01.047.0000");
    sim::Bus::Instance().Plug(firmware);

    DeviceRecord record{};
    record.vendorId = DEVICE_VENDOR_ID;
    record.productId = 4;
    record.serialValue = 10000004;
    std::wcsncpy(record.serial, serial.c_str(), 30);
    record.imageIndex = 0;

    const auto start = Clock::now();
    auto harness = std::make_unique<WorkflowHarness>(record);
    const bool closed = harness->Run(120000);
    const auto& target = harness->Target();
    const auto& reads = target.readSends;
    const auto& writes = target.writeSends;
    run.readMs = Ms(harness->readEnd - harness->readStart).count();
    run.writeMs = Ms(harness->writeEnd - harness->writeStart).count();
    run.sendMs = reads.ms + writes.ms;
    run.readTicks = harness->readTicks;
    run.writeTicks = harness->writeTicks;
    run.reads = reads.count;
    run.writes = writes.count;
    const size_t framesWritten = firmware->ReceivedWrites().size();
    std::fprintf(stderr,
                 "settings: %s in %.0f ms; read %u ticks %.0f ms (%u requests, %.1f ms in them, %u failed); "
                 "pending after read %u; write %u ticks %.0f ms (%u writes, %.1f ms in them, %u failed, %zu frames "
                 "at the device); access ticks %u; result %d\n",
                 closed ? "closed" : "NOT CLOSED", Ms(Clock::now() - start).count(), harness->readTicks, run.readMs,
                 reads.count, reads.ms, reads.failed, harness->pendingAfterRead, harness->writeTicks, run.writeMs,
                 writes.count, writes.ms, writes.failed, framesWritten, harness->accessTicks, harness->resultCode);
    run.ok = closed && run.readTicks > 0 && run.writeTicks > 0 && reads.failed == 0 && writes.failed == 0 &&
             harness->writeAborts == 0 && writes.count > 0 && framesWritten == writes.count;
    harness.reset();
    sim::Bus::Instance().Reset();
    return run;
}

std::string Range(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return FormatFigure(values.front()) + " to " + FormatFigure(values.back());
}

}  // namespace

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
    const SettingsRun& median = sorted[sorted.size() / 2];
    std::vector<double> read, write, total, send;
    for (const SettingsRun& r : runs) {
        read.push_back(r.readMs);
        write.push_back(r.writeMs);
        total.push_back(r.readMs + r.writeMs);
        send.push_back(r.sendMs / (r.reads + r.writes));
    }
    const std::string of = " (median of " + std::to_string(repeats) + " runs, range ";
    const double tick = UpdateWorkflow::kTickMs;
    table.Add({"Settings",
               "window-free workflow: read all records of an mrq01 (" + std::to_string(median.reads) +
                   " acknowledged requests)",
               median.readMs, median.readTicks * tick, "ms",
               std::to_string(median.readTicks) + " ticks x 10 ms" + of + Range(read) + ")"});
    table.Add({"Settings",
               "window-free workflow: write them back (" + std::to_string(median.writes) + " acknowledged writes)",
               median.writeMs, median.writeTicks * tick, "ms",
               std::to_string(median.writeTicks) + " ticks x 10 ms" + of + Range(write) + ")"});
    table.Add({"Settings", "window-free workflow: read + write", median.readMs + median.writeMs,
               (median.readTicks + median.writeTicks) * tick, "ms",
               std::to_string(median.readTicks + median.writeTicks) + " ticks x 10 ms" + of + Range(total) + ")"});
    table.Add({"Settings", "window-free workflow: time blocked per acknowledged request (mean)",
               median.sendMs / (median.reads + median.writes), 0, "ms",
               "no floor: the device answers at once (range " + Range(send) + ")"});
    return true;
}
