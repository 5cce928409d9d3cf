// The update dialog's part for the console: what the update workflow tells
// goes to standard error, the password comes from a PasswordSource, and how
// the run ended is kept for the caller.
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
    ConsoleView(ProgressDisplay& progress, const PasswordSource& passwords, std::string deviceName, bool askOnTerminal);
    void Attach(const UpdateWorkflow* workflow) { workflow_ = workflow; }

    // What happened.
    bool ended = false;
    bool succeeded = false;
    std::string passwordNote;  // why no password was given

    // UpdateView
    // The phases and bars are drawn from the workflow's state and progress.
    void RunStarted() override {}
    void SettingsKept(bool) override {}
    void StepMarked(UpdateStep, StepMark) override {}
    void ReadProgressed(int) override {}
    void WriteBegan(int) override {}
    void WriteProgressed(int) override {}
    void WriteRefused(unsigned recordId) override;
    void CopyNotOffered(const std::string& why) override { progress_.Note(why, true); }
    void RunSucceeded() override { succeeded = true; }
    // The caller reports the failure from the workflow's outcome.
    void RunFailed(const std::string&) override {}
    void RunEnded(UpdateEnd) override { ended = true; }
    // One line on standard error, beside the run's own report.
    void HistoryNotWritten(const std::string& message) override { progress_.Note(message, true); }
    bool AskPassword(std::string& password) override;
    bool AskRestore(const std::string& question) override;

private:
    ProgressDisplay& progress_;
    PasswordPrompts passwords_;
    std::string deviceName_;
    bool askOnTerminal_;
    const UpdateWorkflow* workflow_ = nullptr;
};

}  // namespace cli
