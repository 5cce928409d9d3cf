#include "cli/CliMain.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>

#include <sys/ioctl.h>
#include <unistd.h>

#include "discovery/DeviceAccess.h"
#include "cli/CliArguments.h"
#include "cli/DeviceListing.h"
#include "cli/ExitStatus.h"
#include "cli/HistoryCommand.h"
#include "cli/InterruptGuard.h"
#include "cli/OutcomeReport.h"
#include "cli/PasswordSource.h"
#include "cli/TerminalInput.h"
#include "cli/ProgressBoard.h"
#include "cli/RunStop.h"
#include "cli/TextTable.h"
#include "cli/UpdateLanes.h"
#include "cli/UpdatePlanner.h"
#include "cli/UpdateResults.h"
#include "cli/UpdateSession.h"
#include "discovery/DeviceClaim.h"
#include "platform/Clock.h"
#include "platform/Win32Compat.h"
#include "common/FixedText.h"
#include "common/Products.h"
#include "common/Protocol.h"
#include "discovery/SharedBootloader.h"
#include "package/Catalogue.h"
#include "update/SettingsCopy.h"
#include "common/Utf8Field.h"

#ifndef MRQ_CLI_VERSION
#define MRQ_CLI_VERSION "unversioned"
#endif

namespace cli {

const char kCliVersion[] = MRQ_CLI_VERSION;

namespace {

const char kProgram[] = "mrq03-cli";

int Refuse(CliIo& io, int status, const std::string& message) {
    io.err << kProgram << ": " << message << std::endl;
    if (io.refusal) *io.refusal = message;
    return status;
}

// Where the lines for the reader go: standard error when standard output
// holds the JSON document.
std::ostream& Said(CliIo& io, const CliArguments& args) { return args.json ? io.err : io.out; }

bool AnyWithoutAccess(const std::vector<ListedDevice>& devices) {
    for (const auto& d : devices)
        if (d.state == DeviceState::NoAccess) return true;
    return false;
}

// The fix for devices this user may not open: once per run, on standard
// error, whatever the number of such devices.
void PrintAccessFix(CliIo& io, const std::vector<ListedDevice>& devices) {
    size_t refused = 0;
    for (const auto& d : devices) refused += d.state == DeviceState::NoAccess ? 1 : 0;
    io.err << AccessFixText(refused) << std::endl;
}

std::string NoAccessText(const ListedDevice& device) {
    return DeviceLabel(device) + " cannot be opened: this user has no access to it (" + device.accessError +
           "); nothing was touched";
}

int RefuseNoAccess(CliIo& io, const ListedDevice& device) {
    Refuse(io, kExitNoAccess, NoAccessText(device));
    PrintAccessFix(io, {device});
    return kExitNoAccess;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A file named to be read must exist and be readable: otherwise it is the
// name that is wrong, not the copy. 0 when it can be read.
int RefuseUnreadable(CliIo& io, const std::string& path) {
    if (access(path.c_str(), R_OK) == 0) return kExitSuccess;
    return Refuse(io, kExitFileError, "cannot read " + path + ": " + std::strerror(errno));
}

// The question before flashing: asked on a terminal, else --yes is needed.
int Confirm(CliIo& io, const CliArguments& args, const std::string& question) {
    if (args.yes) return kExitSuccess;
    if (!io.stdinTerminal)
        return Refuse(io, kExitUsage, "standard input is not a terminal: add --yes to flash without being asked");
    std::string answer;
    if (!ReadTerminalLine(question + " [y/N] ", false, answer) || (answer != "y" && answer != "Y" && answer != "yes"))
        return Refuse(io, kExitNotConfirmed, "not confirmed: nothing was touched");
    return kExitSuccess;
}

SessionSettings SettingsFor(CliIo& io, const CliArguments& args) {
    SessionSettings s;
    s.err = &io.err;
    s.stderrTerminal = io.stderrTerminal;
    s.askOnTerminal = io.stdinTerminal && !args.yes;
    s.quiet = args.quiet;
    return s;
}

// The one listed device with this serial; probes only that device.
int FindOne(CliIo& io, const std::string& serial, std::vector<ListedDevice>& devices, size_t& row) {
    devices =
        FindDevices([&](const DeviceRecord& record) { return !DevicesWithSerial({Describe(record)}, serial).empty(); });
    const std::vector<size_t> found = DevicesWithSerial(devices, serial);
    if (found.empty())
        return Refuse(io, kExitNoSuchDevice,
                      "no device with serial " + serial + " is plugged in (" + kProgram + " list shows them)");
    if (found.size() > 1) {
        std::string which;
        for (size_t i : found) which += "\n  " + DeviceLabel(devices[i]) + ", USB serial " + devices[i].usbSerial;
        return Refuse(
            io, kExitNoSuchDevice,
            "serial " + serial + " matches " + std::to_string(found.size()) + " devices; nothing was touched:" + which);
    }
    row = found[0];
    return kExitSuccess;
}

int ListCommand(CliIo& io, const CliArguments& args) {
    const std::vector<ListedDevice> devices = FindDevices();
    if (args.json) {
        io.out << DevicesJson(devices);
    } else if (devices.empty()) {
        if (!args.quiet) io.err << "No device of the family is plugged in." << std::endl;
    } else {
        io.out << DeviceTable(devices);
    }
    if (AnyWithoutAccess(devices)) PrintAccessFix(io, devices);
    return kExitSuccess;
}

// Prints the end of one run and gives its status.
int Report(CliIo& io, const CliArguments& args, const ListedDevice& device, const std::string& done,
           const SessionOutcome& outcome) {
    const std::string label = DeviceLabel(device);
    if (outcome.succeeded) {
        if (!args.quiet) Said(io, args) << label << ": " << done << std::endl;
        return kExitSuccess;
    }
    io.err << kProgram << ": " << label << ": " << outcome.message << NextSteps(outcome.workflowOutcome) << std::endl;
    return outcome.status;
}

// The device's element of the results: its history record once its run
// began, else what the listing knows of it.
void AddResult(UpdateResults& results, const ListedDevice& device, const std::string& image,
               const SessionOutcome& outcome) {
    if (outcome.recorded)
        results.Add(outcome.record, outcome.status, outcome.message);
    else
        results.AddRefused(device, image, outcome.status, outcome.message);
}

// How long a device programmed from its bootloader is given to come back
// under the serial its saved copy names (the workflow's own wait after a
// flash is 50 s).
constexpr uint64_t kComeBackMs = 60000;
constexpr uint32_t kComeBackPollMs = 1000;

// The terminal's width for lines redrawn in place (80 when not known).
size_t TerminalColumns(const CliIo& io) {
    struct winsize size {};
    if (io.stderrTerminal && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The record of a device to be given the catalogue image at `imageIndex`.
DeviceRecord WithImage(DeviceRecord record, int imageIndex) {
    const std::string name = NarrowFieldText(firmwareCatalogue[imageIndex].name);
    const std::wstring wideName(name.begin(), name.end());
    record.imageIndex = imageIndex;
    CopyWideText(record.imageName, sizeof record.imageName / sizeof record.imageName[0], wideName.c_str(),
                 wideName.size());
    return record;
}

// Where a copy not written back is, and the command that writes it back.
std::string SavedCopyHint(const std::string& path) {
    return "its settings are saved in " + path + " (" + std::string(kProgram) + " settings restore " + path +
           " writes them back)";
}

struct Finished {
    int status = kExitSuccess;
    std::string result;  // the table's words
};

// Finishes what an earlier, cut-off update left: programs a device waiting
// in its bootloader with the image its update was flashing and waits for it
// to come back under its serial, then writes the saved copy back. The
// device's product stays claimed throughout, so no other program takes the
// device in between.
Finished Finish(CliIo& io, const CliArguments& args, InterruptGuard& interrupts, UpdateResults& results,
                PasswordSource& passwords, const ListedDevice& device) {
    Finished done;
    const SettingsCopy copy = device.unfinished.copy;
    const std::string path = device.unfinished.copyPath;
    const DeviceClaim hold = ClaimDevice(device.record, ClaimPurpose::Update);
    if (!hold.Held()) {
        done.status = Refuse(io, kExitBusy, BusyRefusal(device));
        done.result = "skipped: busy";
        return done;
    }
    ListedDevice target = device;
    if (device.state == DeviceState::Interrupted) {
        const ImageDecision image = ChooseImage(device, "");
        if (image.status != 0) {
            results.AddRefused(device, copy.image, image.status, image.message);
            done.status = Refuse(io, image.status, image.message);
            done.result = "refused: " + image.message;
            return done;
        }
        const DeviceRecord record = WithImage(device.record, image.imageIndex);
        if (!args.quiet)
            Said(io, args) << DeviceLabel(device) << ": the update of " << copy.serial << " to " << copy.image
                           << " was cut off here; it is programmed again" << std::endl;
        GuardedStop guarded(interrupts);
        UpdateSession session(record, DeviceLabel(device), passwords, guarded, SettingsFor(io, args));
        const SessionOutcome flashed = session.Update();
        AddResult(results, device, copy.image, flashed);
        done.status = Report(io, args, device, "programmed with " + copy.image, flashed);
        if (done.status != kExitSuccess) {
            done.result = "failed (status " + std::to_string(done.status) + ")";
            return done;
        }
        // Back under its own serial, running the image: its copy is pending.
        const uint64_t since = platform::NowMs();
        bool back = false;
        while (!back && platform::NowMs() - since < kComeBackMs) {
            const std::vector<ListedDevice> now = FindDevices(
                [&](const DeviceRecord& r) { return !DevicesWithSerial({Describe(r)}, copy.serial).empty(); });
            for (size_t row : DevicesWithSerial(now, copy.serial)) {
                if (now[row].record.productId != copy.productId || now[row].state != DeviceState::SettingsPending)
                    continue;
                target = now[row];
                back = true;
            }
            if (back) break;
            // Nothing is at risk while it is awaited: Ctrl-C stops at once.
            if (interrupts.Poll(false) == InterruptGuard::Action::Stop) {
                io.err << kProgram << ": " << DeviceLabel(device) << ": interrupted while " << copy.serial
                       << " was awaited; " << SavedCopyHint(path) << std::endl;
                done.status = kExitInterrupted;
                done.result = "programmed, then interrupted: settings not written back";
                return done;
            }
            platform::Sleep(kComeBackPollMs);
        }
        if (!back) {
            done.status = StatusForResultCode(ERR_NO_REBOOT);
            io.err << kProgram << ": " << DeviceLabel(device) << ": programmed with " << copy.image << ", but "
                   << copy.serial << " did not come back running it within " << kComeBackMs / 1000 << " s; "
                   << SavedCopyHint(path) << std::endl;
            done.result = "programmed, not back: settings not written back";
            return done;
        }
    }
    GuardedStop guarded(interrupts);
    UpdateSession session(target.record, DeviceLabel(target), passwords, guarded, SettingsFor(io, args));
    const SessionOutcome restored = session.Restore(path, copy, true);
    AddResult(results, target, "", restored);
    done.status =
        Report(io, args, target, std::to_string(copy.entries.size()) + " settings written back from " + path, restored);
    if (done.status != kExitSuccess)
        done.result = "failed (status " + std::to_string(done.status) + ")";
    else
        done.result = device.state == DeviceState::Interrupted ? "finished: programmed, settings written back"
                                                               : "finished: settings written back";
    return done;
}

int UpdateOne(CliIo& io, const CliArguments& args, InterruptGuard& interrupts, UpdateResults& results) {
    PasswordSource passwords;
    std::string error;
    if (!passwords.Open(args.passwordFile, io.stdinTerminal, error)) return Refuse(io, kExitPasswordInput, error);

    std::vector<ListedDevice> devices;
    size_t row = 0;
    if (const int status = FindOne(io, args.serial, devices, row)) return status;
    ListedDevice device = devices[row];
    if (device.state == DeviceState::NoAccess) {
        results.AddRefused(device, "", kExitNoAccess, NoAccessText(device));
        return RefuseNoAccess(io, device);
    }
    if (args.image.empty() &&
        (device.state == DeviceState::Interrupted || device.state == DeviceState::SettingsPending)) {
        const std::string what =
            device.state == DeviceState::Interrupted
                ? "Program " + DeviceLabel(device) + " with " + device.unfinished.copy.image +
                      " and write back the settings of " + device.unfinished.copy.serial
                : "Write the settings of " + DeviceLabel(device) + " back from " + device.unfinished.copyPath;
        if (const int status = Confirm(io, args, what + " (its earlier update was cut off)?")) return status;
        return Finish(io, args, interrupts, results, passwords, device).status;
    }
    const ImageDecision image = ChooseImage(device, args.image);
    if (image.status != 0) {
        results.AddRefused(device, args.image, image.status, image.message + "; nothing was touched");
        return Refuse(io, image.status, image.message + "; nothing was touched");
    }
    const std::vector<size_t> waiting = WaitingBootloadersLike(devices, row);
    if (!waiting.empty()) {
        const std::string refusal = SharedBootloaderRefusal(devices[waiting[0]].record, device.record) +
                                    " Program the waiting device first (update " + devices[waiting[0]].serial +
                                    " --image NAME) or unplug it.";
        // Like every other refusal, an element of --json's results.
        results.AddRefused(device, args.image, kExitRefusedSet, refusal);
        return Refuse(io, kExitRefusedSet, refusal);
    }

    const std::string imageName = NarrowFieldText(firmwareCatalogue[image.imageIndex].name);
    const DeviceRecord record = WithImage(device.record, image.imageIndex);

    const std::string from = device.firmwareName.empty() ? "its bootloader" : device.firmwareName;
    if (const int status =
            Confirm(io, args, "Flash " + DeviceLabel(device) + " (" + from + ") with " + imageName + "?"))
        return status;
    if (device.state == DeviceState::UpToDate && !args.quiet)
        io.err << DeviceLabel(device) << ": already runs " << imageName << "; it is flashed again" << std::endl;

    GuardedStop guarded(interrupts);
    UpdateSession session(record, DeviceLabel(device), passwords, guarded, SettingsFor(io, args));
    const SessionOutcome outcome = session.Update();
    AddResult(results, device, imageName, outcome);
    if (outcome.restoredInstead) {
        return Report(io, args, device, "the saved settings were written back; nothing was flashed (run update again)",
                      outcome);
    }
    return Report(io, args, device, "updated from " + from + " to " + imageName, outcome);
}

int UpdateAll(CliIo& io, const CliArguments& args, InterruptGuard& interrupts, UpdateResults& results) {
    PasswordSource passwords;
    std::string error;
    if (!passwords.Open(args.passwordFile, io.stdinTerminal, error)) return Refuse(io, kExitPasswordInput, error);

    // First what earlier, cut-off updates left: a device they left in its
    // bootloader would otherwise block every update of its product.
    const std::vector<ListedDevice> before = FindDevices();
    const UpdatePlan finishing = PlanUpdateAll(before);
    std::vector<std::vector<std::string>> finishedRows;
    std::vector<std::string> finishedSerials;
    int firstFailure = kExitSuccess;
    if (!finishing.finishes.empty()) {
        std::string which;
        for (size_t row : finishing.finishes) which += "\n  " + DeviceLabel(before[row]);
        if (const int status = Confirm(io, args,
                                       "Finish " + std::to_string(finishing.finishes.size()) +
                                           " devices whose update was cut off:" + which + "\n?"))
            return status;
    }
    for (size_t row : finishing.finishes) {
        const ListedDevice& device = before[row];
        if (firstFailure == kExitInterrupted) break;
        const Finished done = Finish(io, args, interrupts, results, passwords, device);
        finishedRows.push_back({device.serial, device.model, device.firmwareName.empty() ? "-" : device.firmwareName,
                                device.unfinished.copy.image.empty() ? "-" : device.unfinished.copy.image,
                                done.result});
        finishedSerials.push_back(device.unfinished.copy.serial);
        finishedSerials.push_back(device.serial);
        if (done.status != kExitSuccess && firstFailure == kExitSuccess) firstFailure = done.status;
    }
    const std::vector<ListedDevice> devices = finishing.finishes.empty() ? before : FindDevices();
    const UpdatePlan plan = PlanUpdateAll(devices);
    if (plan.refused) {
        for (const ListedDevice& device : devices) results.Skip(device, "update --all refused");
        return Refuse(io, kExitRefusedSet, "update --all refused:\n" + plan.refusal);
    }

    std::vector<std::string> summary(devices.size());
    for (size_t row : plan.skipped) {
        summary[row] = std::string("skipped: ") + StateText(devices[row].state);
        results.Skip(devices[row], StateText(devices[row].state));
    }
    if (!plan.updates.empty()) {
        std::string which;
        for (size_t row : plan.updates) which += "\n  " + DeviceLabel(devices[row]) + " to " + devices[row].imageName;
        if (const int status =
                Confirm(io, args, "Update " + std::to_string(plan.updates.size()) + " devices:" + which + "\n?"))
            return status;
    }

    // Each device's run, on whichever thread runs it; its report, its place
    // in the summary and its result follow in listing order.
    struct DeviceRun {
        bool ran = false;
        std::string notRun;  // why it was not run ("" when it ran or was refused)
        ImageDecision image;
        SessionOutcome outcome;
        SharedStop stop;
    };
    std::map<size_t, DeviceRun> runs;
    for (size_t row : plan.updates) runs[row];
    std::mutex mutex;  // firstFailure while runs go on
    std::atomic<bool> interrupted{false};
    auto runDevice = [&](size_t row, RunStop& stop, const SessionSettings& settings) {
        const ListedDevice& device = devices[row];
        DeviceRun& run = runs.at(row);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (interrupted || firstFailure == kExitInterrupted) {
                run.notRun = "not run: interrupted (Ctrl-C)";
                return;
            }
            if (firstFailure != kExitSuccess && !args.keepGoing) {
                run.notRun = "not run: an earlier device failed";
                return;
            }
        }
        run.image = ChooseImage(device, "");
        int status = run.image.status;
        if (status == 0) {
            DeviceRecord record = device.record;
            record.imageIndex = run.image.imageIndex;
            UpdateSession session(record, DeviceLabel(device), passwords, stop, settings);
            run.outcome = session.Update();
            run.ran = true;
            status = run.outcome.succeeded ? kExitSuccess : run.outcome.status;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (status != kExitSuccess && firstFailure == kExitSuccess) firstFailure = status;
    };
    auto conclude = [&](size_t row) {
        const ListedDevice& device = devices[row];
        const DeviceRun& run = runs.at(row);
        if (!run.notRun.empty()) {
            summary[row] = "not run";
            results.Skip(device, run.notRun);
        } else if (run.image.status != 0) {
            summary[row] = "refused: " + run.image.message;
            results.AddRefused(device, "", run.image.status, run.image.message);
        } else {
            AddResult(results, device, device.imageName, run.outcome);
            const int status = Report(io, args, device,
                                      "updated from " + device.firmwareName + " to " + device.imageName, run.outcome);
            if (run.outcome.restoredInstead && status == kExitSuccess)
                summary[row] = "saved settings written back, not flashed";
            else if (status == kExitBusy)
                summary[row] = "skipped: busy";  // another program took it after the listing
            else
                summary[row] = status == kExitSuccess ? "ok" : "failed (status " + std::to_string(status) + ")";
        }
    };

    const unsigned jobs = args.jobs != 0 ? args.jobs : kMaxJobs;
    const std::vector<std::vector<size_t>> lanes = UpdateLanes(devices, plan.updates);
    if (jobs == 1 || lanes.size() <= 1) {
        // One at a time: each run draws its own bar and takes Ctrl-C itself.
        GuardedStop stop(interrupts);
        for (size_t row : plan.updates) {
            runDevice(row, stop, SettingsFor(io, args));
            conclude(row);
        }
    } else {
        ProgressBoard board(io.err, io.stderrTerminal, devices.size(), TerminalColumns(io));
        // Ctrl-C for every run at once: while any device is at risk the
        // first one warns of each such device, and a second stops them all.
        auto watch = [&] {
            bool atRisk = false;
            for (const auto& [row, run] : runs) atRisk |= run.stop.Risk() != UpdateRisk::None;
            switch (interrupts.Poll(atRisk)) {
            case InterruptGuard::Action::Warn:
                for (const auto& [row, run] : runs)
                    if (const UpdateRisk risk = run.stop.Risk(); risk != UpdateRisk::None)
                        board.Note(DeviceLabel(devices[row]) + ": " +
                                   InterruptWarning(risk, run.stop.SavedCopy(), InterruptGuard::LastWasTerminate()));
                break;
            case InterruptGuard::Action::Stop:
                interrupted = true;
                for (auto& [row, run] : runs) run.stop.Stop();
                break;
            case InterruptGuard::Action::None:
                break;
            }
            board.Draw();
        };
        RunLanes(
            lanes, jobs,
            [&](size_t row) {
                SessionSettings settings = SettingsFor(io, args);
                settings.board = &board;
                settings.slot = row;
                DeviceRun& run = runs.at(row);
                runDevice(row, run.stop, settings);
                run.stop.Ended();
                const bool ok = run.ran && run.outcome.succeeded;
                board.Show(row, "end", DeviceLabel(devices[row]) + ": " + (ok ? "done" : "did not finish"));
            },
            watch);
        board.Close();
        for (size_t row : plan.updates) conclude(row);
    }

    // The summary: every listed device, in listing order.
    std::ostream& said = Said(io, args);
    said << "\n";
    std::vector<std::vector<std::string>> rows = {{"Serial", "Device", "From", "To", "Result"}};
    rows.insert(rows.end(), finishedRows.begin(), finishedRows.end());
    for (size_t i = 0; i < devices.size(); ++i) {
        const ListedDevice& d = devices[i];
        // Finished above, and listed there.
        if (d.state == DeviceState::UpToDate &&
            std::find(finishedSerials.begin(), finishedSerials.end(), d.serial) != finishedSerials.end())
            continue;
        const bool planned = !d.imageName.empty() && d.state == DeviceState::Updatable;
        rows.push_back({d.serial, d.model, d.firmwareName.empty() ? "-" : d.firmwareName, planned ? d.imageName : "-",
                        summary[i]});
    }
    said << Aligned(rows) << std::flush;
    // Skipped, not failed; but the run did not update what is plugged in.
    if (AnyWithoutAccess(devices)) {
        PrintAccessFix(io, devices);
        if (firstFailure == kExitSuccess) firstFailure = kExitNoAccess;
    }
    for (const ListedDevice& d : devices) {
        if (d.state != DeviceState::Busy) continue;
        io.err << kProgram << ": " << BusyRefusal(d) << std::endl;
        if (firstFailure == kExitSuccess) firstFailure = kExitBusy;
    }
    // A device left without working firmware fails the run, whatever else
    // went well: nobody may take the fleet for updated.
    for (const ListedDevice& d : devices) {
        if (d.state != DeviceState::InBootloader) continue;
        io.err << kProgram << ": " << UnfinishedRefusal(d) << std::endl;
        if (firstFailure == kExitSuccess || firstFailure == kExitNoAccess || firstFailure == kExitBusy)
            firstFailure = kExitUnfinished;
    }
    return firstFailure;
}

int SettingsSave(CliIo& io, const CliArguments& args, InterruptGuard& interrupts) {
    PasswordSource passwords;
    std::string error;
    if (!passwords.Open(args.passwordFile, io.stdinTerminal, error)) return Refuse(io, kExitPasswordInput, error);
    if (!args.file.empty() && access(FolderOf(args.file).c_str(), W_OK) != 0)
        return Refuse(io, kExitFileError, "cannot write into " + FolderOf(args.file) + "; nothing was touched");

    std::vector<ListedDevice> devices;
    size_t row = 0;
    if (const int status = FindOne(io, args.serial, devices, row)) return status;
    const ListedDevice& device = devices[row];
    if (device.state == DeviceState::NoAccess) return RefuseNoAccess(io, device);
    if (device.state == DeviceState::Busy) return Refuse(io, kExitBusy, BusyRefusal(device));
    if (device.state == DeviceState::InBootloader)
        return Refuse(io, kExitNotUpdatable, DeviceLabel(device) + " waits in its bootloader and holds no settings");

    DeviceRecord record = device.record;
    record.imageIndex = -1;  // nothing is flashed: the copy names no image
    GuardedStop guarded(interrupts);
    UpdateSession session(record, DeviceLabel(device), passwords, guarded, SettingsFor(io, args));
    const SessionOutcome outcome = session.SaveSettings();
    if (!outcome.succeeded) return Report(io, args, device, "", outcome);

    std::string written = outcome.savedCopyPath;
    if (!args.file.empty()) {
        if (!SettingsCopyStore(FolderOf(args.file)).Rewrite(args.file, outcome.savedCopy, error))
            return Refuse(io, kExitFileError, error + " (the settings are saved in " + outcome.savedCopyPath + ")");
        written = args.file;
    }
    if (!args.quiet) {
        io.out << DeviceLabel(device) << ": " << outcome.savedCopy.entries.size() << " settings saved in " << written;
        if (!outcome.savedCopy.notReceived.empty())
            io.out << " (" << outcome.savedCopy.notReceived.size() << " records did not arrive)";
        io.out << std::endl;
    }
    return kExitSuccess;
}

int SettingsRestore(CliIo& io, const CliArguments& args, InterruptGuard& interrupts) {
    const SettingsCopyStore store = SettingsCopyStore::ForUser();
    SettingsCopy copy;
    std::string error;
    if (const int status = RefuseUnreadable(io, args.file)) return status;
    if (!store.Load(args.file, copy, error)) return Refuse(io, kExitDamagedCopy, error + "; nothing was touched");
    PasswordSource passwords;
    if (!passwords.Open(args.passwordFile, io.stdinTerminal, error)) return Refuse(io, kExitPasswordInput, error);

    const std::string serial = args.serial.empty() ? copy.serial : args.serial;
    std::vector<ListedDevice> devices;
    size_t row = 0;
    if (const int status = FindOne(io, serial, devices, row)) return status;
    const ListedDevice& device = devices[row];
    if (device.state == DeviceState::NoAccess) return RefuseNoAccess(io, device);
    if (device.state == DeviceState::Busy) return Refuse(io, kExitBusy, BusyRefusal(device));
    if (device.record.productId != copy.productId) {
        const Product* product = FindProduct(copy.productId);
        return Refuse(io, kExitDamagedCopy,
                      args.file + " holds the settings of a " +
                          (product ? Utf8Field(product->model) : "product " + std::to_string(copy.productId)) +
                          ", not of a " + device.model + " like " + DeviceLabel(device) + "; nothing was touched");
    }
    if (device.state == DeviceState::InBootloader)
        return Refuse(io, kExitNotUpdatable,
                      DeviceLabel(device) + " waits in its bootloader and takes no settings; update it first");

    // Only a copy of the updater's own folder, written back to the device it
    // came from, is marked as written back (the window stops offering it).
    const bool ours = RealPath(FolderOf(args.file)) == RealPath(store.Folder()) &&
                      (device.serial == copy.serial || device.usbSerial == copy.serial);
    GuardedStop guarded(interrupts);
    UpdateSession session(device.record, DeviceLabel(device), passwords, guarded, SettingsFor(io, args));
    const SessionOutcome outcome = session.Restore(args.file, copy, ours);
    return Report(io, args, device, std::to_string(copy.entries.size()) + " settings written back from " + args.file,
                  outcome);
}

int SettingsShow(CliIo& io, const CliArguments& args) {
    SettingsCopy copy;
    std::string error;
    if (const int status = RefuseUnreadable(io, args.file)) return status;
    if (!SettingsCopyStore::ForUser().Load(args.file, copy, error)) return Refuse(io, kExitDamagedCopy, error);
    // A copy taken by `settings save` names no image: the device kept its
    // settings, so there was nothing to write back.
    const char* writtenBack = copy.image.empty() ? "not needed (saved without an update)"
                              : copy.writtenBack ? "yes"
                                                 : "no";
    const Product* product = FindProduct(copy.productId);
    io.out << "product       " << copy.productId << (product ? " (" + Utf8Field(product->model) + ")" : "") << "\n"
           << "serial        " << copy.serial << "\n"
           << "firmware      " << copy.firmware << "\n"
           << "image         " << copy.image << "\n"
           << "created       " << copy.created << "\n"
           << "written back  " << writtenBack << "\n"
           << "not received  ";
    if (copy.notReceived.empty()) io.out << "-";
    for (size_t i = 0; i < copy.notReceived.size(); ++i) io.out << (i ? " " : "") << copy.notReceived[i];
    io.out << "\nentries       " << copy.entries.size() << "\n";
    for (const auto& entry : copy.entries)
        io.out << "  record " << entry.id << " entry " << entry.index << ": " << Hex(entry.bytes) << "\n";
    io.out << std::flush;
    return kExitSuccess;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, CliIo& io) {
    CliArguments parsed;
    std::string error;
    if (!ParseArguments(args, parsed, error)) {
        io.err << kProgram << ": " << error << "\nTry '" << kProgram << " --help'." << std::endl;
        return kExitUsage;
    }
    if (parsed.help) {
        io.out << HelpText(parsed.command);
        return kExitSuccess;
    }
    if (parsed.version) {
        io.out << kProgram << " " << kCliVersion << std::endl;
        return kExitSuccess;
    }
    InterruptGuard interrupts;
    switch (parsed.command) {
    case Command::List:
        return ListCommand(io, parsed);
    case Command::Images:
        io.out << ImageTable();
        return kExitSuccess;
    case Command::Update:
    case Command::UpdateAll: {
        UpdateResults results;
        std::string refusal;
        CliIo updateIo = io;
        if (parsed.json) updateIo.refusal = &refusal;
        const int status = parsed.command == Command::Update ? UpdateOne(updateIo, parsed, interrupts, results)
                                                             : UpdateAll(updateIo, parsed, interrupts, results);
        if (parsed.json) io.out << results.Json(status, refusal) << std::flush;
        return status;
    }
    case Command::SettingsSave:
        return SettingsSave(io, parsed, interrupts);
    case Command::SettingsRestore:
        return SettingsRestore(io, parsed, interrupts);
    case Command::SettingsShow:
        return SettingsShow(io, parsed);
    case Command::History:
        return HistoryCommand(io, parsed, UpdateHistory::ForUser());
    case Command::None:
        break;
    }
    return kExitUsage;
}

}  // namespace cli
