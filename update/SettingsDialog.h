// The modal dialog that updates the firmware of one device: it shows what
// the device reports about itself and, on "Begin Update", runs the update
// workflow (UpdateWorkflow) on its timers. The device's link and the flash
// burner reach it only through posted events.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <memory>

#include "common/DeviceRecord.h"
#include "update/DeviceInfoLabels.h"
#include "update/UpdateTarget.h"
#include "update/UpdateWorkflow.h"

class mrq_device;

class SettingsDialog : public wxDialog, private UpdateView {
public:
    // The id, position and size are accepted for the caller's convenience;
    // the window itself always takes id -1 and the default geometry.
    SettingsDialog(wxWindow* parent, DeviceRecord record, wxWindowID id = wxID_ANY,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~SettingsDialog() override;

    // For tests and tools that watch an update from outside.
    const UpdateWorkflow& Workflow() const { return *workflow; }
    bool IsBootloaderMode() const { return bootloaderMode; }
    mrq_device* Device() const { return device; }

private:
    void BuildLayout(wxWindow* parent);

    void OnBegin(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnIndicatorClicked(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnWorkflowTimer(wxTimerEvent& event);
    void OnInfoTimer(wxTimerEvent& event);
    void OnBlinkTimer(wxTimerEvent& event);

    void OnLinkConnected(wxCommandEvent& event);
    void OnLinkDisconnected(wxCommandEvent& event);
    void OnLinkFrame(wxCommandEvent& event);
    void OnLinkBootFrame(wxCommandEvent& event);
    void OnBurnResult(wxCommandEvent& event);
    void OnBurnProgress(wxCommandEvent& event);

    // UpdateView
    void SetStepMark(UpdateStep step, StepMark mark) override;
    StepMark GetStepMark(UpdateStep step) const override;
    void ShowSettingsRows(bool show) override;
    void SetReadGauge(int value) override;
    void SetWriteRange(int range) override;
    void SetWriteGauge(int value) override;
    void EnableBegin(bool enable) override;
    void EnableExit(bool enable) override;
    void ShowProcessing() override;
    void ShowProcessingOk() override;
    bool PromptPassword(wxString& password) override;
    void ShowSuccessBox() override;
    void ShowErrorBox(const std::string& message) override;
    void ShowWriteAbortBox(unsigned id) override;
    bool AskRestore(const std::string& question) override;
    void OfferRestore();
    void RequestClose() override;
    void SetModalResult(int code) override;
    void Pause(unsigned milliseconds) override;
    void StartInfoTimer(unsigned milliseconds) override;
    void StopInfoTimer() override;

    wxCheckBox* CheckBoxOf(UpdateStep step) const;

    wxButton* exitButton = nullptr;
    wxButton* beginButton = nullptr;
    wxCheckBox* burnCheckBox = nullptr;
    wxCheckBox* readCheckBox = nullptr;
    wxCheckBox* rebootCheckBox = nullptr;
    wxCheckBox* writeCheckBox = nullptr;
    wxGauge* burnGauge = nullptr;
    wxGauge* readGauge = nullptr;
    wxGauge* writeGauge = nullptr;
    wxPanel* outerPanel = nullptr;
    wxPanel* innerPanel = nullptr;
    wxStaticBoxSizer* outerSizer = nullptr;
    DeviceInfoLabels infoLabels;
    wxStaticText* statusText = nullptr;
    wxTimer blinkTimer;
    wxTimer infoTimer;
    wxTimer workflowTimer;

    DeviceRecord deviceRecord;
    bool bootloaderMode = false;
    mrq_device* device = nullptr;                 // owned
    std::unique_ptr<UpdateTarget> target;         // forwards to device
    std::unique_ptr<UpdateWorkflow> workflow;
    bool destroying = false;

    wxDECLARE_EVENT_TABLE();
};
