#include "cli/UpdateSession.h"

#include <wx/string.h>

#include <algorithm>
#include <vector>

#include "cli/ConsoleView.h"
#include "cli/ExitStatus.h"
#include "cli/OutcomeReport.h"
#include "cli/ProgressDisplay.h"
#include "common/FixedText.h"
#include "discovery/DeviceClaim.h"
#include "package/Catalogue.h"
#include "platform/Clock.h"
#include "update/ClockUpdateLoop.h"
#include "update/UpdateRunner.h"
#include "common/Utf8Field.h"

namespace cli {

namespace {

// Each turn of the loop waits at most this long for an event or a timer.
constexpr uint64_t kLoopWaitMs = 20;
// A running device is given this long to answer the information sequence
// before the workflow starts anyway (its access check then decides).
constexpr uint64_t kInfoWaitMs = 15000;
constexpr uint64_t kNotYet = UINT64_MAX;

// The lines of an image's text: one frame each to the bootloader.
unsigned LineCount(int imageIndex) {
    if (imageIndex < 0 || imageIndex >= kCatalogueSize) return 0;
    const CatalogueEntry& entry = firmwareCatalogue[imageIndex];
    return static_cast<unsigned>(std::count(entry.text, entry.text + entry.textLength, '\n'));
}

std::string BusyText(const ClaimHolder& holder) {
    return "busy: " + ClaimHolderText(holder) + " holds it or updates a device of its product; nothing was touched";
}

std::string Utf8Serial(const DeviceRecord& record) { return Utf8Field(FieldText(record.serial)); }

}  // namespace

// `terminated`: the stop came as SIGTERM (a job's time-out, a kill), not
// as Ctrl-C at a terminal; the same again stops it.
std::string InterruptWarning(UpdateRisk risk, const std::string& savedCopy, bool terminated) {
    const std::string again = terminated ? " Send SIGTERM again within 3 s to stop anyway."
                                         : " Press Ctrl-C again within 3 s to stop anyway.";
    if (risk == UpdateRisk::Firmware)
        return "the device is being flashed: stopping now leaves it without firmware." + again;
    return "the new firmware is flashed but the device's settings are not all written back: stopping now leaves it "
           "without them (they are saved in " +
           savedCopy + ")." + again;
}

UpdateSession::UpdateSession(const DeviceRecord& record, std::string label, const PasswordSource& passwords,
                             RunStop& stop, SessionSettings settings, SettingsCopyStore copies)
    : record_(record),
      label_(std::move(label)),
      passwords_(passwords),
      stop_(stop),
      settings_(settings),
      copies_(std::move(copies)) {}

SessionOutcome UpdateSession::Update() { return Run(Kind::Update, "", nullptr, true); }

SessionOutcome UpdateSession::SaveSettings() { return Run(Kind::Save, "", nullptr, true); }

SessionOutcome UpdateSession::Restore(const std::string& path, const SettingsCopy& copy, bool markWhenDone) {
    return Run(Kind::Restore, path, &copy, markWhenDone);
}

SessionOutcome UpdateSession::Run(Kind kind, const std::string& path, const SettingsCopy* copy, bool markWhenDone) {
    SessionOutcome outcome;
    // Held until the run is over: nobody else opens the device meanwhile,
    // nor (for an update) any device of its product.
    const DeviceClaim claim = ClaimDevice(record_, kind == Kind::Update ? ClaimPurpose::Update : ClaimPurpose::Use);
    if (!claim.Held()) {
        outcome.status = kExitBusy;
        outcome.message = BusyText(claim.Holder());
        return outcome;
    }
    ProgressDisplay progress = settings_.board
                                   ? ProgressDisplay(*settings_.board, settings_.slot, settings_.quiet, label_)
                                   : ProgressDisplay(*settings_.err, settings_.stderrTerminal, settings_.quiet, label_);
    ConsoleView view(progress, passwords_, label_, settings_.askOnTerminal && kind == Kind::Update);
    // The runner's timers and the link's events run on the process's clock;
    // no toolkit event loop is needed without windows.
    ClockUpdateLoop loop;
    UpdateRunner runner(record_, view, nullptr, nullptr, copies_, loop);
    UpdateWorkflow& workflow = runner.Workflow();
    workflow.KeepHistory("console");
    view.Attach(&workflow);

    const unsigned lineCount = LineCount(record_.imageIndex);

    bool started = false;
    const uint64_t openedMs = platform::NowMs();
    uint64_t rebootSinceMs = kNotYet;
    bool copyNoted = false;
    if (kind == Kind::Update && !settings_.askOnTerminal && !runner.IsBootloaderMode()) {
        // Nobody to ask whether to write a pending copy back: say where it is.
        std::string pending, error;
        SettingsCopy found;
        if (copies_.FindPending(record_.productId, Utf8Serial(record_), pending, found, error) ==
            SettingsCopyStore::Lookup::Found)
            progress.Note("settings saved before an earlier update were not all written back: " + pending +
                              " (mrq03-cli settings restore " + pending + " writes them back); this update goes on",
                          true);
    }
    if (kind == Kind::Update && runner.OfferRestore()) {
        started = true;
        outcome.restoredInstead = true;
    }
    if (kind == Kind::Restore) {
        std::string error;
        if (!runner.StartRestore(path, *copy, markWhenDone, error)) {
            outcome.status = kExitDamagedCopy;
            outcome.message = error + "; nothing was written";
            return outcome;
        }
        started = true;
    }

    while (!view.ended) {
        loop.Dispatch(platform::NowUs() + kLoopWaitMs * 1000);

        if (!started) {
            const bool ready =
                runner.IsBootloaderMode() || runner.InfoComplete() || platform::NowMs() - openedMs > kInfoWaitMs;
            if (ready && kind == Kind::Save && !workflow.KeepsSettings()) {
                outcome.status = kExitNoSettings;
                outcome.message = "its firmware keeps no settings; nothing to save";
                return outcome;
            }
            if (ready) {
                if (kind == Kind::Save)
                    runner.BeginSaveOnly();
                else
                    runner.Begin();
                started = true;
            } else {
                progress.Show("connect", 0, 0);
            }
        }

        // The read's records give the settings the copy holds, the count
        // the write and the history go by.
        if (kind == Kind::Update && !outcome.restoredInstead && !copyNoted && !workflow.SavedCopyPath().empty()) {
            copyNoted = true;
            progress.Note(std::to_string(workflow.SavedCopy().entries.size()) + " settings saved in " +
                          workflow.SavedCopyPath());
        }
        // What the window's check boxes and gauges would show.
        switch (StageOf(workflow.State())) {
        case UpdateStage::AccessCheck:
            progress.Show("access check", 0, 0);
            break;
        case UpdateStage::Read: {
            const UpdateProgress read = workflow.Progress();
            progress.Show("read", read.recordsAsked, read.recordsToAsk, "records");
            break;
        }
        case UpdateStage::Burn: {
            const int percent = runner.BurnPercentSent();
            const unsigned lines = std::min<unsigned>(runner.BurnLinesSent(), static_cast<unsigned>(lineCount));
            progress.Show("burn", lines, lineCount, "lines " + std::to_string(percent) + "%");
            break;
        }
        case UpdateStage::Reboot: {
            if (rebootSinceMs == kNotYet) rebootSinceMs = platform::NowMs();
            const uint64_t seconds = (platform::NowMs() - rebootSinceMs) / 1000;
            progress.Show("wait for the device", 0, 0, std::to_string(seconds) + " s");
            break;
        }
        case UpdateStage::Write: {
            const UpdateProgress write = workflow.Progress();
            progress.Show("write", write.written, write.writeTotal, "settings");
            break;
        }
        case UpdateStage::CheckFirmware:
            progress.Show("check firmware", 0, 0);
            break;
        case UpdateStage::None:
            break;
        }
        if (StageOf(workflow.State()) != UpdateStage::Reboot) rebootSinceMs = kNotYet;

        // From the bootloader's entry until the settings are back, stopping
        // would leave the device without firmware or without its settings:
        // that needs a second Ctrl-C.
        const UpdateRisk risk = workflow.Risk();
        switch (stop_.Poll(risk, workflow.SavedCopyPath())) {
        case InterruptGuard::Action::Warn:
            progress.Note(InterruptWarning(risk, workflow.SavedCopyPath(), stop_.Terminated()), true);
            break;
        case InterruptGuard::Action::Stop:
            outcome.interrupted = true;
            break;
        case InterruptGuard::Action::None:
            break;
        }
        if (outcome.interrupted) break;
    }
    progress.Finish();
    // Ctrl-C at the password question ends the question, and so the run,
    // before the loop sees it.
    const bool endedWithoutResult =
        !view.succeeded && (workflow.ResultCode() == kResultNone || workflow.ResultCode() == kResultSuccess);
    if (!outcome.interrupted && endedWithoutResult && stop_.Poll(UpdateRisk::None, "") == InterruptGuard::Action::Stop)
        outcome.interrupted = true;

    if (outcome.interrupted) workflow.RecordInterrupted();
    if (const HistoryRecord* record = workflow.LastRecord()) {
        outcome.recorded = true;
        outcome.record = *record;
    }
    outcome.savedCopyPath = workflow.SavedCopyPath();
    outcome.savedCopy = workflow.SavedCopy();
    outcome.workflowOutcome = workflow.Outcome();
    outcome.workflowOutcome.interrupted = outcome.interrupted;
    const UpdateOutcome& ended = outcome.workflowOutcome;
    if (ended.interrupted) {
        outcome.status = kExitInterrupted;
        outcome.message = OutcomeMessage(ended);
    } else if (ended.Succeeded()) {
        outcome.succeeded = true;
        outcome.status = kExitSuccess;
    } else if (ended.code != kResultNone) {
        outcome.status = StatusForResultCode(ended.code);
        outcome.message = OutcomeMessage(ended);
    } else {
        // The access check ended without the password in the first pass.
        outcome.status = kExitPasswordRefused;
        outcome.message = (view.passwordNote.empty() ? std::string("the device stayed locked") : view.passwordNote) +
                          "; nothing was read or flashed";
    }
    return outcome;
}

}  // namespace cli
