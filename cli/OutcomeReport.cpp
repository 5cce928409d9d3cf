/*
 * Words the end of an update for the user: what happened, and which commands to run next. Both
 * texts are derived from the outcome alone, and the next steps start with a line break so that
 * they can be appended to a message.
 */
#include "cli/OutcomeReport.h"

namespace cli {

namespace {

const char kProgram[] = "mrq03-cli";

}  // namespace

std::string OutcomeMessage(const UpdateOutcome& outcome) {
    if (!outcome.interrupted) return FailureText(outcome);
    std::string message;
    // An interrupted restore counts as nothing flashed whatever the other flags say, so it is
    // tested before `flashed`.
    if (!outcome.burnerStarted || outcome.restoring)
        message = "interrupted: nothing was flashed";
    else if (!outcome.flashed)
        message = "interrupted while flashing: the device may wait in its bootloader without firmware";
    else
        message = "interrupted after flashing: the settings were not all written back";
    if (!outcome.savedCopyPath.empty()) message += "\nThe settings are saved in " + outcome.savedCopyPath + ".";
    return message;
}

std::string NextSteps(const UpdateOutcome& outcome) {
    const bool reprogram = outcome.ProgramAgain();
    std::string steps;
    if (reprogram)
        steps += "\nTo program it again: " + std::string(kProgram) +
                 " list, then update SERIAL (with --image NAME if it waits in its bootloader).";
    // Programming comes first when both steps are due, hence "Then, to"; with neither due the
    // result is empty.
    if (outcome.SettingsLeft())
        steps += std::string(reprogram ? "\nThen, to" : "\nTo") + " write the saved settings back: " + kProgram +
                 " settings restore " + outcome.savedCopyPath;
    return steps;
}

}  // namespace cli
