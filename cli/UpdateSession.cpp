#include "cli/UpdateSession.h"

#include <wx/string.h>

#include <vector>

#include "cli/ConsoleView.h"
#include "cli/ExitStatus.h"
#include "cli/ProgressDisplay.h"
#include "common/FixedText.h"
#include "package/Catalogue.h"
#include "platform/Clock.h"
#include "update/ClockUpdateLoop.h"
#include "update/UpdateRunner.h"

namespace cli {

namespace {

// Each turn of the loop waits at most this long for an event or a timer.
constexpr uint64_t kLoopWaitMs = 20;
// A running device is given this long to answer the information sequence
// before the workflow starts anyway (its access check then decides).
constexpr uint64_t kInfoWaitMs = 15000;
constexpr uint64_t kNotYet = UINT64_MAX;

// Offsets in an image's text where each line ends, to tell lines from the
// burner's percentage of the text sent.
std::vector<uint32_t> LineEnds(int imageIndex) {
    std::vector<uint32_t> ends;
    if (imageIndex < 0 || imageIndex >= kCatalogueSize) return ends;
    const CatalogueEntry& entry = firmwareCatalogue[imageIndex];
    for (uint32_t i = 0; i < entry.textLength; ++i)
        if (entry.text[i] == '\n') ends.push_back(i + 1);
    return ends;
}

std::string Utf8Serial(const DeviceRecord& record) {
    return std::string(wxString(FieldText(record.serial)).utf8_str());
}

unsigned LinesWithin(const std::vector<uint32_t>& ends, uint64_t textLength, int percent) {
    if (percent <= 0) return 0;
    const uint64_t bytes = textLength * static_cast<uint64_t>(percent) / 100;
    unsigned lines = 0;
    while (lines < ends.size() && ends[lines] <= bytes) ++lines;
    return lines;
}

}  // namespace

UpdateSession::UpdateSession(const DeviceRecord& record, std::string label, PasswordSource& passwords,
                             InterruptGuard& interrupts, SessionSettings settings, SettingsCopyStore copies)
    : record_(record),
      label_(std::move(label)),
      passwords_(passwords),
      interrupts_(interrupts),
      settings_(settings),
      copies_(std::move(copies)) {}

SessionOutcome UpdateSession::Update() { return Run(Kind::Update, "", nullptr, true); }

SessionOutcome UpdateSession::SaveSettings() { return Run(Kind::Save, "", nullptr, true); }

SessionOutcome UpdateSession::Restore(const std::string& path, const SettingsCopy& copy, bool markWhenDone) {
    return Run(Kind::Restore, path, &copy, markWhenDone);
}

SessionOutcome UpdateSession::Run(Kind kind, const std::string& path, const SettingsCopy* copy, bool markWhenDone) {
    SessionOutcome outcome;
    ProgressDisplay progress(*settings_.err, settings_.stderrTerminal, settings_.quiet, label_);
    ConsoleView view(progress, passwords_, label_, settings_.askOnTerminal && kind == Kind::Update);
    // The runner's timers and the link's events run on the process's clock;
    // no toolkit event loop is needed without windows.
    ClockUpdateLoop loop;
    UpdateRunner runner(record_, view, nullptr, &view, copies_, loop);
    UpdateWorkflow& workflow = runner.Workflow();
    view.Attach(&workflow);

    const std::vector<uint32_t> lineEnds = LineEnds(record_.imageIndex);
    const uint64_t textLength = record_.imageIndex >= 0 && record_.imageIndex < kCatalogueSize
                                    ? firmwareCatalogue[record_.imageIndex].textLength
                                    : 0;

    bool started = false;
    const uint64_t openedMs = platform::NowMs();
    uint64_t rebootSinceMs = kNotYet;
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

    while (!view.closeRequested) {
        loop.Dispatch(platform::NowUs() + kLoopWaitMs * 1000);

        if (!started) {
            const bool ready =
                runner.IsBootloaderMode() || runner.InfoComplete() || platform::NowMs() - openedMs > kInfoWaitMs;
            if (ready && kind == Kind::Save && !workflow.keepSettings) {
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

        // What the window's check boxes and gauges would show.
        switch (workflow.UpdateState) {
        case AccessReset:
        case AccessQuery:
        case AccessWait:
            progress.Show("access check", 0, 0);
            break;
        case ReadSettings:
        case ConfirmRecords:
            progress.Show("read", workflow.readTicks, workflow.readTotal, "records");
            break;
        case SelectImage:
        case LaunchBurner:
        case WaitBurner: {
            const int percent = view.burnPercent < 0 ? 0 : view.burnPercent;
            progress.Show("burn", LinesWithin(lineEnds, textLength, percent), static_cast<unsigned>(lineEnds.size()),
                          "lines " + std::to_string(percent) + "%");
            break;
        }
        case WaitReboot: {
            if (rebootSinceMs == kNotYet) rebootSinceMs = platform::NowMs();
            const uint64_t seconds = (platform::NowMs() - rebootSinceMs) / 1000;
            progress.Show("wait for the device", 0, 0, std::to_string(seconds) + " s");
            break;
        }
        case WriteSettings:
            progress.Show("write", static_cast<unsigned>(view.writeGauge), static_cast<unsigned>(view.writeRange),
                          "settings");
            break;
        case CheckFirmware:
            progress.Show("check firmware", 0, 0);
            break;
        default:
            break;
        }
        if (workflow.UpdateState != WaitReboot) rebootSinceMs = kNotYet;

        // Stopping while the burner writes would leave the device without
        // firmware: that needs a second Ctrl-C.
        const bool flashing = workflow.BurnerStarted() && !workflow.Flashed() &&
                              (workflow.UpdateState == LaunchBurner || workflow.UpdateState == WaitBurner);
        switch (interrupts_.Poll(flashing)) {
        case InterruptGuard::Action::Warn:
            progress.Note(
                "the device is being flashed: stopping now leaves it without firmware. "
                "Press Ctrl-C again within 3 s to stop anyway.",
                true);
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
        !view.succeeded && (workflow.resultCode == kResultNone || workflow.resultCode == kResultSuccess);
    if (!outcome.interrupted && endedWithoutResult && interrupts_.Poll(false) == InterruptGuard::Action::Stop)
        outcome.interrupted = true;

    outcome.resultCode = workflow.resultCode;
    outcome.savedCopyPath = workflow.SavedCopyPath();
    outcome.savedCopy = workflow.SavedCopy();
    outcome.reportedFirmware = workflow.reportedFirmware;
    if (outcome.interrupted) {
        outcome.status = kExitInterrupted;
        if (!workflow.BurnerStarted() || workflow.Restoring())
            outcome.message = "interrupted: nothing was flashed";
        else if (!workflow.Flashed())
            outcome.message = "interrupted while flashing: the device may wait in its bootloader without firmware";
        else
            outcome.message = "interrupted after flashing: the settings were not all written back";
        if (!outcome.savedCopyPath.empty())
            outcome.message += "\nThe settings are saved in " + outcome.savedCopyPath + ".";
    } else if (view.succeeded) {
        outcome.succeeded = true;
        outcome.status = kExitSuccess;
    } else if (workflow.resultCode != kResultNone && workflow.resultCode != kResultSuccess) {
        outcome.status = StatusForResultCode(workflow.resultCode);
        outcome.message = view.failureMessage;
    } else {
        // The access check ended without the password in the first pass.
        outcome.status = kExitPasswordRefused;
        outcome.message = (view.passwordNote.empty() ? std::string("the device stayed locked") : view.passwordNote) +
                          "; nothing was read or flashed";
    }
    return outcome;
}

}  // namespace cli
