// Sets an update workflow's private state directly: for tests that start it
// in the middle of a run, and for the benchmark, which skips flashing.
#pragma once

#include <cstdint>

#include "update/UpdateWorkflow.h"

struct WorkflowTestAccess {
    static void SetState(UpdateWorkflow& w, UpdateStateValue state) { w.UpdateState = state; }
    static void SetPhase(UpdateWorkflow& w, UpdatePhaseValue phase) { w.UpdatePhase = phase; }
    static void SetKeepSettings(UpdateWorkflow& w, bool keep) { w.keepSettings = keep; }
    // A step's mark as the view was last told it (and tells it so).
    static void MarkStep(UpdateWorkflow& w, UpdateStep step, StepMark mark) { w.MarkStep(step, mark); }
    // What the device has sent so far, saved as reading ends by saving it.
    static void SaveSettings(UpdateWorkflow& w) {
        const UpdateStateValue state = w.UpdateState;
        w.SaveSettings();
        w.UpdateState = state;
    }
    // The second pass, about to write back what the device has sent.
    static void StartWriting(UpdateWorkflow& w) {
        SaveSettings(w);
        w.UpdatePhase = UpdatePhaseValue::Second;
        w.UpdateState = UpdateStateValue::WriteSettings;
        w.writeSubState = 99;
    }
    // The step of the information sequence (0: none runs, 1..6: the request
    // to send next, 7: done).
    static uint32_t InfoStep(const UpdateWorkflow& w) { return w.InfoStep; }
    static uint32_t RebootCountdown(const UpdateWorkflow& w) { return w.rebootCountdown; }
    static uint32_t AccessPolls(const UpdateWorkflow& w) { return w.access.accessPolls; }
};
