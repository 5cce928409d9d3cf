#include "update/UpdateRunner.h"

#include "burner/BurnerThread.h"
#include "devices/DeviceFactory.h"
#include "devices/SettingsDevice.h"
#include "link/LinkEvents.h"
#include "update/DeviceUpdateTarget.h"
#include "platform/Win32Compat.h"

namespace {

const unsigned kDisconnectPauseMs = 2000;
const unsigned kAccessEndPauseMs = 500;

}  // namespace

UpdateRunner::UpdateRunner(const DeviceRecord& record, UpdateView& view, DeviceInfoView* infoView,
                           BurnListener* burnListener, SettingsCopyStore copies, UpdateLoop& loop)
    : bootloaderMode_(IsBootloaderRecord(record)),
      burnListener_(burnListener),
      loop_(loop),
      blinkTimer_(loop.MakeTimer([this] { workflow_->Blink(); })),
      infoTimer_(loop.MakeTimer([this] { OnInfoTimer(); })),
      workflowTimer_(loop.MakeTimer([this] { OnWorkflowTimer(); })) {
    Bind(LinkEventTag(EVT_LINK_CONNECTED), &UpdateRunner::OnLinkConnected, this);
    Bind(LinkEventTag(EVT_LINK_DISCONNECTED), &UpdateRunner::OnLinkDisconnected, this);
    Bind(LinkEventTag(EVT_LINK_FRAME), &UpdateRunner::OnLinkFrame, this);
    Bind(LinkEventTag(EVT_LINK_BOOT_FRAME), &UpdateRunner::OnLinkBootFrame, this);
    Bind(LinkEventTag(EVT_BURN_RESULT), &UpdateRunner::OnBurnResult, this);
    Bind(LinkEventTag(EVT_BURN_PROGRESS), &UpdateRunner::OnBurnProgress, this);

    // The device model; its link starts at once and reports here. Null for
    // a product without a device class.
    device_.reset(CreateDevice(record.productId, this, record, bootloaderMode_));
    if (device_) {
        device_->SetInfoView(infoView);
        target_ = std::make_unique<DeviceUpdateTarget>(
            *device_, [this](const CatalogueEntry& image) { return StartBurner(image); });
    }
    UpdatePacing& pacing = *this;
    workflow_ = std::make_unique<UpdateWorkflow>(target_.get(), view, record, std::move(copies), pacing);
}

UpdateRunner::~UpdateRunner() {
    // Tell a device that is still reachable that this access has ended.
    if (!bootloaderMode_ && device_ && device_->IsConnected()) {
        device_->SendAccessEnd();
        platform::Sleep(kAccessEndPauseMs);
        loop_.RunQueuedEvents(*this);
    }
    workflowTimer_->Stop();
    infoTimer_->Stop();
    blinkTimer_->Stop();
    // From here on the link's events only release what they carry.
    destroying_ = true;

    // The burner first: it posts here while it runs. Then the device's link.
    EndBurner();
    target_.reset();
    device_.reset();

    // Frames posted before the link stopped carry payload copies that only
    // their handler frees; run them now that no device is left to feed.
    loop_.FlushQueuedEvents(*this);
}

void UpdateRunner::QueueEvent(wxEvent* event) {
    wxEvtHandler::QueueEvent(event);
    loop_.EventQueued(*this);
}

void UpdateRunner::StartWorkflowTimers() {
    workflowTimer_->StartOnce(UpdateWorkflow::kFirstTickMs);
    blinkTimer_->StartRepeating(UpdateWorkflow::kBlinkMs);
}

void UpdateRunner::Begin() {
    workflowTimer_->StartOnce(UpdateWorkflow::kFirstTickMs);
    workflow_->Begin();
    blinkTimer_->StartRepeating(UpdateWorkflow::kBlinkMs);
}

bool UpdateRunner::OfferRestore() {
    if (destroying_ || !workflow_->OfferRestore()) return false;
    StartWorkflowTimers();
    return true;
}

bool UpdateRunner::StartRestore(const std::string& path, const SettingsCopy& copy, bool markWhenDone,
                                std::string& error) {
    if (destroying_ || !workflow_->StartRestore(path, copy, markWhenDone, error)) return false;
    StartWorkflowTimers();
    return true;
}

void UpdateRunner::BeginSaveOnly() {
    workflowTimer_->StartOnce(UpdateWorkflow::kFirstTickMs);
    workflow_->BeginSaveOnly();
    blinkTimer_->StartRepeating(UpdateWorkflow::kBlinkMs);
}

bool UpdateRunner::InfoComplete() const { return workflow_->InfoComplete(); }

// ----- Timers -----

void UpdateRunner::OnWorkflowTimer() {
    if (workflow_->Tick()) workflowTimer_->StartOnce(UpdateWorkflow::kTickMs);
}

void UpdateRunner::OnInfoTimer() {
    if (workflow_->InfoTick()) infoTimer_->StartOnce(UpdateWorkflow::kInfoTickMs);
}

// ----- Link and burner events -----

void UpdateRunner::OnLinkConnected(LinkEvent&) {
    if (destroying_) return;
    if (workflow_->OnLinkConnected()) infoTimer_->StartOnce(UpdateWorkflow::kInfoFirstMs);
}

void UpdateRunner::OnLinkDisconnected(LinkEvent&) {
    if (destroying_) return;
    if (workflow_->Phase() != UpdatePhaseValue::None) {
        loop_.RunQueuedEvents(*this);
        HoldLoop(kDisconnectPauseMs);
    }
    infoTimer_->Stop();
}

void UpdateRunner::OnLinkFrame(LinkEvent& event) {
    uint8_t* payload = static_cast<uint8_t*>(event.GetClientData());
    event.SetClientData(nullptr);
    if (payload && target_) target_->HandleRecord(payload, event.GetInt());
    delete[] payload;
}

void UpdateRunner::OnLinkBootFrame(LinkEvent& event) {
    delete[] static_cast<uint8_t*>(event.GetClientData());
    event.SetClientData(nullptr);
}

void UpdateRunner::OnBurnResult(LinkEvent& event) { workflow_->OnBurnResult(event.GetInt()); }

void UpdateRunner::OnBurnProgress(LinkEvent& event) { ShowBurnProgress(event.GetInt()); }

void UpdateRunner::ShowBurnProgress(int percent) {
    // Events that waited out a hold are older than what was shown meanwhile.
    if (percent < burnPercentShown_) return;
    burnPercentShown_ = percent;
    if (burnListener_) burnListener_->OnBurnProgress(percent);
}

void UpdateRunner::HoldLoop(unsigned ms) {
    // A burner streams on while the loop is held: its progress is read from
    // it, not from the events that wait.
    loop_.Hold(ms, [this] { ShowBurnProgress(BurnPercentSent()); });
}

int UpdateRunner::BurnPercentSent() const { return burner_ ? burner_->PercentSent() : 0; }

unsigned UpdateRunner::BurnLinesSent() const { return burner_ ? burner_->LinesSent() : 0; }

// ----- The flash burner -----

BurnerStart UpdateRunner::StartBurner(const CatalogueEntry& image) {
    EndBurner();
    // Before the burner exists: a burner object takes part in the clock's
    // run from its making, and stopping the link waits on that clock.
    HandOverLink();
    auto* started = new BurnerThread(this, device_->GetDeviceRecord(), bootloaderMode_, &image, device_->BootloaderId(),
                                     device_->BootloaderSerial());
    if (started->Run() != wxTHREAD_NO_ERROR) {
        // Never ran: still ours to delete. The workflow asks again next
        // tick; the hand-over, done already, changes nothing then.
        delete started;
        return BurnerStart::NotYet();
    }
    burner_ = started;
    return BurnerStart::Started();
}

void UpdateRunner::HandOverLink() {
    if (bootloaderMode_)
        device_->StopLink();
    else
        device_->RequestBootloader();
}

void UpdateRunner::EndBurner() {
    if (burner_ == nullptr) return;
    BurnerThread::StopBurner(burner_);
    burner_ = nullptr;
}
