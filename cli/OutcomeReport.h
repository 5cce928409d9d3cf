// What the console prints after an update, a save or a restore that did
// not succeed, written from the run's outcome as the window's error box is:
// what happened, then what to run next.
#pragma once

#include <string>

#include "update/UpdateOutcome.h"

namespace cli {

// What happened: the window's box text, or for a run stopped with Ctrl-C
// what stopping left behind.
std::string OutcomeMessage(const UpdateOutcome& outcome);

// The lines after the message ("" when nothing is left to do): how to
// program the device again, how to write the saved settings back.
std::string NextSteps(const UpdateOutcome& outcome);

}  // namespace cli
