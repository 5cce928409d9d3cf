// The update dialog's part for the console: what the update workflow shows
// and asks goes to standard error, the password comes from a
// PasswordSource, and the outcome is kept for the caller.
#pragma once

#include <string>
#include <vector>

#include "cli/PasswordSource.h"
#include "cli/ProgressDisplay.h"
#include "update/UpdateTarget.h"
#include "update/UpdateWorkflow.h"

namespace cli {

class ConsoleView : public UpdateView {
public:
    // `askOnTerminal`: the restore question is asked on the terminal (else
    // it is answered no).
    ConsoleView(ProgressDisplay& progress, PasswordSource& passwords, std::string deviceName, bool askOnTerminal);
    void Attach(const UpdateWorkflow* workflow) { workflow_ = workflow; }

    // What happened.
    bool closeRequested = false;
    bool succeeded = false;
    std::string passwordNote;  // why no password was given
    bool settingsRows = true;

    // UpdateView
    void SetStepMark(UpdateStep step, StepMark mark) override;
    StepMark GetStepMark(UpdateStep step) const override;
    void ShowSettingsRows(bool show) override { settingsRows = show; }
    // The bars are drawn from the workflow's progress.
    void SetReadGauge(int) override {}
    void SetWriteRange(int) override {}
    void SetWriteGauge(int) override {}
    void EnableBegin(bool) override {}
    void EnableExit(bool) override {}
    void ShowProcessing() override {}
    void ShowProcessingOk() override {}
    bool PromptPassword(wxString& password) override;
    void ShowSuccessBox() override { succeeded = true; }
    void ShowErrorBox(const std::string& message) override;
    void ShowWriteAbortBox(unsigned id) override;
    bool AskRestore(const std::string& question) override;
    void RequestClose() override { closeRequested = true; }
    void SetModalResult(int) override {}
    // One line on standard error, beside the run's own report.
    void ReportHistoryError(const std::string& message) override { progress_.Note(message, true); }

private:
    ProgressDisplay& progress_;
    PasswordSource& passwords_;
    std::string deviceName_;
    bool askOnTerminal_;
    const UpdateWorkflow* workflow_ = nullptr;
    StepMark marks_[4] = {StepMark::Unchecked, StepMark::Unchecked, StepMark::Unchecked, StepMark::Unchecked};
};

}  // namespace cli
