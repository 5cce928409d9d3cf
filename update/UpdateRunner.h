// Runs one UpdateWorkflow on the timers and events of an UpdateLoop,
// without a window: it owns the device object (whose link posts its events
// here), the device's update target, the flash burner (started with the
// image the workflow hands it, after the link's hand-over), the workflow's
// three timers and its pauses (its UpdatePacing), and hands every link and
// burner event to the workflow through the target as the update needs
// them. The
// update dialog drives its update through it on the toolkit's loop, the
// console updater on a ClockUpdateLoop on the platform clock (real or, in
// tests, virtual); each adds only what it shows.
#pragma once

#include <wx/event.h>

#include <functional>
#include <memory>
#include <string>

#include "common/DeviceRecord.h"
#include "devices/DeviceInfoView.h"
#include "devices/SettingsDevice.h"
#include "link/LinkEvents.h"
#include "update/SettingsCopy.h"
#include "update/UpdateLoop.h"
#include "update/UpdatePacing.h"
#include "update/UpdateTarget.h"
#include "update/UpdateWorkflow.h"

class BurnerThread;
struct CatalogueEntry;

class UpdateRunner : public wxEvtHandler, private UpdatePacing {
public:
    // What the workflow does not pass on: the burner's progress.
    class BurnListener {
    public:
        virtual ~BurnListener() = default;
        virtual void OnBurnProgress(int percent) = 0;
    };

    // Makes the device object for the record's product (its link starts at
    // once) and the workflow that tells `view` what happens. `infoView`
    // receives what the device reports about itself; may be null.
    UpdateRunner(const DeviceRecord& record, UpdateView& view, DeviceInfoView* infoView,
                 BurnListener* burnListener = nullptr, SettingsCopyStore copies = SettingsCopyStore::ForUser(),
                 UpdateLoop& loop = ToolkitUpdateLoop());
    // Tells a reachable device that this access has ended, stops the device's
    // link (and a burner it started) and frees what its events still carry.
    ~UpdateRunner() override;

    // "Begin Update": the workflow starts on its timers.
    void Begin();
    // A saved copy of this device that was not written back is offered
    // (UpdateWorkflow::OfferRestore); true when the restore runs.
    bool OfferRestore();
    // Writes a given saved copy back (access check and writing only); false
    // with `error` when the copy does not fit the device, nothing sent.
    bool StartRestore(const std::string& path, const SettingsCopy& copy, bool markWhenDone, std::string& error);
    // Instead of Begin: read and save the settings, flash nothing.
    void BeginSaveOnly();

    UpdateWorkflow& Workflow() { return *workflow_; }
    const UpdateWorkflow& Workflow() const { return *workflow_; }
    SettingsDevice* Device() const { return device_.get(); }
    bool IsBootloaderMode() const { return bootloaderMode_; }
    // The information sequence has run to its end since the last connection.
    bool InfoComplete() const;
    // The workflow's tick timer runs: an update, restore or save is under
    // way (false again once it has ended).
    bool WorkflowRunning() const { return workflowTimer_->IsRunning(); }

    // Line frames the burner has sent so far and the percentage of the
    // image they make (0 before it starts), read from the burner itself:
    // they move while the loop holds.
    unsigned BurnLinesSent() const;
    int BurnPercentSent() const;

    // Link and burner threads queue their events here; the loop is told.
    void QueueEvent(wxEvent* event) override;

private:
    // The flash burner for `image`, once the device's link is handed over.
    BurnerStart StartBurner(const CatalogueEntry& image);
    // The link's hand-over, just before the burner starts: a running device
    // is asked on its own link to restart into its bootloader (the link
    // stays, and opens the new firmware once the device is back); a device
    // found in its bootloader gives its link up, so that the burner's own
    // link can open it.
    void HandOverLink();
    // Stops a burner that was started, blocking until it is gone.
    void EndBurner();

    void StartWorkflowTimers();
    void OnWorkflowTimer();
    void OnInfoTimer();
    void OnLinkConnected(LinkEvent& event);
    void OnLinkDisconnected(LinkEvent& event);
    void OnLinkFrame(LinkEvent& event);
    void OnLinkBootFrame(LinkEvent& event);
    void OnBurnResult(LinkEvent& event);
    void OnBurnProgress(LinkEvent& event);
    // Passes the burn progress on, never backwards.
    void ShowBurnProgress(int percent);
    // The loop handles nothing for `ms` (the pause after a lost link, the
    // workflow's pauses); the burner's progress is still shown.
    void HoldLoop(unsigned ms);

    // UpdatePacing: the workflow's pauses hold the loop rather than the
    // thread, and its information timer is the runner's.
    void Pause(unsigned milliseconds) override { HoldLoop(milliseconds); }
    void StartInfoTimer(unsigned milliseconds) override { infoTimer_->StartOnce(milliseconds); }
    void StopInfoTimer() override { infoTimer_->Stop(); }

    bool bootloaderMode_;
    BurnListener* burnListener_;
    UpdateLoop& loop_;
    std::unique_ptr<UpdateLoop::Timer> blinkTimer_;
    std::unique_ptr<UpdateLoop::Timer> infoTimer_;
    std::unique_ptr<UpdateLoop::Timer> workflowTimer_;
    std::unique_ptr<SettingsDevice> device_;  // null for a product without a device class
    std::unique_ptr<UpdateTarget> target_;    // forwards to device_
    BurnerThread* burner_ = nullptr;          // owned once started
    std::unique_ptr<UpdateWorkflow> workflow_;
    bool destroying_ = false;
    int burnPercentShown_ = 0;  // the burn progress last passed to burnListener_
};
