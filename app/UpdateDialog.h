// The modal dialog that updates the firmware of one device: it shows what
// the device reports about itself and, on "Begin Update", runs the update
// workflow through UpdateRunner, which owns the device, the workflow's
// timers and the link's and the burner's events. The dialog keeps only its
// widgets.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <memory>

#include "common/DeviceRecord.h"
#include "app/DeviceInfoLabels.h"
#include "update/UpdateRunner.h"
#include "update/UpdateTarget.h"
#include "update/UpdateWorkflow.h"

class mrq_device;

class UpdateDialog : public wxDialog, private UpdateView, private UpdateRunner::BurnListener {
public:
    // The id, position and size are accepted for the caller's convenience;
    // the window itself always takes id -1 and the default geometry.
    UpdateDialog(wxWindow* parent, DeviceRecord record, wxWindowID id = wxID_ANY,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~UpdateDialog() override;

    // For tests and tools that watch an update from outside.
    const UpdateWorkflow& Workflow() const { return runner->Workflow(); }
    bool IsBootloaderMode() const { return runner->IsBootloaderMode(); }
    mrq_device* Device() const { return runner->Device(); }
    UpdateRunner& Runner() { return *runner; }

    // The caller goes on after a success (it writes back the settings of
    // the device that the bootloader held): no "Update Ok!" box, which
    // would call the device done before it has its settings.
    void GoOnAfterSuccess() { goOnAfterSuccess = true; }

private:
    void BuildLayout(wxWindow* parent);

    void OnBegin(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnIndicatorClicked(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    // UpdateRunner::BurnListener
    void OnBurnProgress(int percent) override;

    // UpdateView: what the workflow tells, shown in the widgets and boxes.
    void RunStarted() override;
    void SettingsKept(bool kept) override;
    void StepMarked(UpdateStep step, StepMark mark) override;
    void ReadProgressed(int percent) override;
    void WriteBegan(int entries) override;
    void WriteProgressed(int written) override;
    void WriteRefused(unsigned recordId) override;
    void CopyNotOffered(const std::string& why) override;
    void RunSucceeded() override;
    void RunFailed(const std::string& message) override;
    void RunEnded(UpdateEnd end) override;
    bool AskPassword(std::string& password) override;
    bool AskRestore(const std::string& question) override;

    void OfferRestore();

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

    DeviceRecord deviceRecord;
    std::unique_ptr<UpdateRunner> runner;
    bool destroying = false;
    bool goOnAfterSuccess = false;
    bool runFailed = false;  // its error box was shown
};
