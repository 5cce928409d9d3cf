/*
 * Answers the update workflow's questions and passes its messages to the progress display. A
 * password comes from the stored prompts, chosen by the phase of the attached workflow, and the
 * restore question goes to the terminal. Both hold the display while they ask.
 */
#include "cli/ConsoleView.h"

#include "cli/TerminalInput.h"
#include "platform/Win32Compat.h"

#include <wx/string.h>

namespace cli {

ConsoleView::ConsoleView(ProgressDisplay& progress, const PasswordSource& passwords, std::string deviceName,
                         bool askOnTerminal)
    : progress_(progress), passwords_(passwords), deviceName_(std::move(deviceName)), askOnTerminal_(askOnTerminal) {}

bool ConsoleView::AskPassword(std::string& password) {
    const auto asking = progress_.HoldForQuestion();
    // Without an attached workflow the pass counts as 0, so Attach has to come before the run for
    // later passes to be told apart.
    const unsigned pass = workflow_ ? static_cast<unsigned>(workflow_->Phase()) : 0;
    std::string note;
    wxString given;
    if (passwords_.Next(pass, deviceName_, given, note)) {
        password = given.utf8_string();
        // Overwrites the wide copy before it is freed; the UTF-8 copy in `password` is the
        // caller's to clear.
        for (wxString::iterator it = given.begin(); it != given.end(); ++it) *it = wxUniChar(0);
        return true;
    }
    passwordNote = note;
    // In the first pass the run ends here and its report says why; after
    // flashing the report is the workflow's, so the reason is told now.
    if (pass == 2) progress_.Note(note, true);
    return false;
}

void ConsoleView::WriteRefused(unsigned recordId) {
    progress_.Note("write abort at index " + std::to_string(recordId) + " (the device refused the setting)", true);
}

bool ConsoleView::AskRestore(const std::string& question) {
    if (!askOnTerminal_) return false;
    const auto asking = progress_.HoldForQuestion();
    std::string answer;
    // A read that fails counts as no, as does an answer such as "Yes" or "YES": the comparison is
    // exact.
    if (!ReadTerminalLine(question + " [y/N] ", false, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace cli
