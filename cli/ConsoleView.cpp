#include "cli/ConsoleView.h"

#include "cli/TerminalInput.h"
#include "platform/Win32Compat.h"

#include <wx/utils.h>

namespace cli {

ConsoleView::ConsoleView(ProgressDisplay& progress, PasswordSource& passwords, std::string deviceName,
                         bool askOnTerminal)
    : progress_(progress), passwords_(passwords), deviceName_(std::move(deviceName)), askOnTerminal_(askOnTerminal) {}

void ConsoleView::SetStepMark(UpdateStep step, StepMark mark) { marks_[static_cast<int>(step)] = mark; }

StepMark ConsoleView::GetStepMark(UpdateStep step) const { return marks_[static_cast<int>(step)]; }

bool ConsoleView::PromptPassword(wxString& password) {
    progress_.Finish();
    const unsigned pass = workflow_ ? static_cast<unsigned>(workflow_->Phase()) : 0;
    std::string note;
    if (passwords_.Next(pass, deviceName_, password, note)) return true;
    passwordNote = note;
    // In the first pass the run ends here and its report says why; after
    // flashing the report is the workflow's, so the reason is told now.
    if (pass == 2) progress_.Note(note, true);
    return false;
}

void ConsoleView::ShowErrorBox(const std::string& message) {
    // The box that ends the workflow is the caller's to report, from the
    // workflow's outcome; the others (a saved copy that cannot be offered)
    // are told at once.
    if (workflow_ && workflow_->State() == UpdateStateValue::Failed) return;
    progress_.Note(message, true);
}

void ConsoleView::ShowWriteAbortBox(unsigned id) {
    progress_.Note("write abort at index " + std::to_string(id) + " (the device refused the setting)", true);
}

bool ConsoleView::AskRestore(const std::string& question) {
    if (!askOnTerminal_) return false;
    progress_.Finish();
    std::string answer;
    if (!ReadTerminalLine(question + " [y/N] ", false, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace cli
