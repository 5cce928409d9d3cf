#include "tests/explore/VirtualUpdateRun.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>

#include "common/Products.h"
#include "devices/SettingsDevice.h"
#include "package/Catalogue.h"
#include "package/ImageNames.h"
#include "tests/support/VirtualClock.h"
#include "platform/Win32Compat.h"
#include "sim/FamilyDevice.h"
#include "sim/SimBus.h"
#include "tests/support/ListedDevices.h"
#include "tests/support/SimUpdateChecks.h"
#include "tests/support/WorkflowFakes.h"
#include "update/ClockUpdateLoop.h"
#include "update/SettingsCopy.h"
#include "update/UpdateRunner.h"
#include "update/UpdateWorkflow.h"

namespace explore {

namespace {

constexpr uint64_t kDeadlineMs = 20 * 60 * 1000;  // no update may take longer
constexpr uint64_t kBeginAfterMs = 1500;          // the user presses "Begin Update"
const char kPassword[] = "explore-pw";
const wchar_t kSerial[] = L"00001234";

using Settings = sim::AppFirmwareDevice::Settings;

std::string MakeFolder(const char* what) {
    std::string pattern = "/tmp/mrq-explore-" + std::string(what) + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

void RemoveFolder(const std::string& folder) {
    for (const std::string& name : FilesIn(folder)) std::remove((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

// The view: the user answers the password prompt and the restore question,
// and the workflow's pauses pass on the clock.
class ExplorerView : public workflow_test::RecordingView {
public:
    bool PromptPassword(wxString& password) override {
        ++prompts;
        password = kPassword;
        return prompts < 20;  // a user gives up at some point
    }
    void Pause(unsigned milliseconds) override { platform::Sleep(milliseconds); }
};

// The catalogue image the device is to get, drawn from those its class
// accepts (N variant or not, as the mode says).
int DrawImage(const Schedule& s, std::mt19937_64& random) {
    std::vector<int> fitting;
    const Product* product = FindProduct(s.productId);
    for (int i = 0; i < kCatalogueSize; ++i) {
        const char* name = firmwareCatalogue[i].name;
        if (!ImageNameFits(name, product->accepted)) continue;
        if ((name[3] == 'N') != (s.mode == DeviceMode::VariantN)) continue;
        fitting.push_back(i);
    }
    return fitting.empty() ? -1 : fitting[random() % fitting.size()];
}

sim::BootReply ReplyOf(uint32_t count) {
    switch (count) {
    case 1:
        return sim::BootReply::SendNo;
    case 2:
        return sim::BootReply::NextLine;
    case 3:
        return sim::BootReply::Error;
    case 4:
        return sim::BootReply::Silent;
    default:
        return sim::BootReply::DropOff;
    }
}

// Puts the schedule's faults on the device, each at its moment of the clock.
void ApplyFaults(const Schedule& s, const std::shared_ptr<sim::FamilyDevice>& family) {
    platform::Clock& clock = platform::TheClock();
    const uint64_t start = clock.NowUs();
    auto app = family->Application();
    auto boot = family->Bootloader();
    auto at = [&](uint32_t ms, std::function<void()> action) { clock.ScheduleAt(start + ms * 1000ull, action); };
    for (const Fault& f : s.faults) {
        switch (f.kind) {
        case FaultKind::Unplug:
            at(f.atMs, [family, f, &clock] {
                const bool inBootloader = family->Bootloader()->IsPlugged();
                const bool running = family->Application()->IsPlugged();
                if (!inBootloader && !running) return;
                family->Unplug();
                if (f.never) return;
                clock.ScheduleAt(clock.NowUs() + f.durationMs * 1000ull, [family, inBootloader] {
                    if (inBootloader)
                        family->PlugInBootloader();
                    else
                        family->PlugRunning();
                });
            });
            break;
        case FaultKind::AckLost:
        case FaultKind::AckDoubled:
        case FaultKind::AckWithheld: {
            sim::FramedDevice::AckPolicy policy;
            if (f.kind == FaultKind::AckLost) policy.fromCopy = 2;
            if (f.kind == FaultKind::AckDoubled) policy.repeat = 2;
            if (f.kind == FaultKind::AckWithheld) policy.withhold = true;
            at(f.atMs, [app, policy] { app->SetAckPolicy(policy); });
            at(f.atMs + f.durationMs, [app] { app->SetAckPolicy(sim::FramedDevice::AckPolicy()); });
            break;
        }
        case FaultKind::WriteLost: {
            const uint8_t id = static_cast<uint8_t>(f.value);
            at(f.atMs, [app, id] { app->SetLostPrefix({0x01, id}); });
            at(f.atMs + f.durationMs, [app] { app->SetLostPrefix({}); });
            break;
        }
        case FaultKind::Garbage:
            at(f.atMs, [app, f] {
                std::mt19937 bytes(f.value);
                uint8_t report[64];
                for (uint8_t& b : report) b = static_cast<uint8_t>(bytes());
                if (app->IsPlugged()) app->SendReport(report, sizeof report);
            });
            break;
        case FaultKind::BadChecksum:
            at(f.atMs, [app, f] {
                sim::FramedDevice::SendOptions options;
                options.corruptChecksum = true;
                const std::vector<uint8_t> frame = {static_cast<uint8_t>(4 + f.value % 150), 1, 2, 3, 4};
                if (app->IsPlugged()) app->SendFrame(frame, PayloadSum, options);
            });
            break;
        case FaultKind::RecordSilent:
            app->SetRecordSilence(static_cast<int>(f.value), f.count);
            break;
        case FaultKind::BootReply:
            boot->SetLineReply(f.value, ReplyOf(f.count));
            break;
        case FaultKind::BootSilentHandshakes:
            boot->SetIgnoredHandshakes(f.count);
            break;
        case FaultKind::RebootLate:
        case FaultKind::RollBack:
            break;  // options of the device, set when it is made
        }
    }
}

sim::FamilyDevice::Options OptionsOf(const Schedule& s) {
    sim::FamilyDevice::Options options;
    for (const Fault& f : s.faults) {
        if (f.kind == FaultKind::RebootLate) options.restartDelayMs = f.durationMs;
        if (f.kind == FaultKind::RollBack) options.rollBack = true;
    }
    return options;
}

using sim_checks::WrittenBack;

class RunState {
public:
    RunState() : state(MakeFolder("state")), work(MakeFolder("work")), home(MakeFolder("home")) {}
    ~RunState() {
        RemoveFolder(state);
        RemoveFolder(work);
        RemoveFolder(home);
    }
    std::string state, work, home;
};

// What one run left behind, for the invariants.
struct Observed {
    RunResult result;
    bool listed = true;
    bool keptSettings = true;  // the workflow read and kept the settings (not N variant)
    bool flashed = false;
    bool flashedWithoutCopy = false;
    bool copyReadable = false;
    std::string copyError;
    std::set<int> copied;  // records in the saved copy or listed there as not received
    std::set<int> held;    // records the device's class keeps
    // Records asked for that never arrived: taken as ones the firmware does
    // not hold (the protocol cannot tell), so not compared.
    std::set<int> notReceived;
    Settings before, after;
    std::string expectedFirmware, runningFirmware, flashedFirmware;
    bool transferFinished = false;
    std::vector<std::string> strayFiles;
};

Observed RunUpdate(const Schedule& s, bool withFaults) {
    Observed o;
    RunState folders;
    if (folders.state.empty() || folders.work.empty() || folders.home.empty()) {
        o.listed = false;
        o.result.violations.push_back("could not make the temporary folders");
        return o;
    }
    char previousCwd[4096];
    const bool hadCwd = getcwd(previousCwd, sizeof previousCwd) != nullptr;
    const char* previousHome = std::getenv("HOME");
    const std::string savedHome = previousHome ? previousHome : "";
    if (chdir(folders.work.c_str()) != 0) o.result.violations.push_back("could not enter the working folder");
    setenv("HOME", folders.home.c_str(), 1);

    sim::Bus::Instance().Reset();
    platform::VirtualClock clock;
    clock.OnStall([&s](const std::string& actors) {
        std::fprintf(stderr, "STALL (every thread waits for ever) in %s\n%s", s.Describe().c_str(), actors.c_str());
        std::fflush(stderr);
        std::_Exit(3);
    });
    platform::InstallClock(&clock);
    clock.AdoptCallingThread();
    const uint64_t startMs = platform::NowMs();

    std::mt19937_64 random(s.device);
    const int imageIndex = DrawImage(s, random);
    std::string oldFirmware = firmwareCatalogue[imageIndex < 0 ? 0 : imageIndex].name;
    oldFirmware.replace(8, 3, "001");  // an older build of the same firmware
    auto family = sim::FamilyDevice::Make(s.productId, kSerial, L"Explorer", s.device, oldFirmware,
                                          withFaults ? OptionsOf(s) : sim::FamilyDevice::Options());
    auto app = family->Application();
    if (s.mode == DeviceMode::Locked) app->SetPassword(kPassword);
    o.before = app->GetSettings();
    const bool bootloaderMode = s.mode == DeviceMode::InBootloader;

    // A saved copy must be on disk before the device is sent into its
    // bootloader.
    auto enter = app->onEnterBootloader;
    const std::string stateFolder = folders.state;
    bool* withoutCopy = &o.flashedWithoutCopy;
    app->onEnterBootloader = [enter, stateFolder, withoutCopy] {
        bool copy = false;
        for (const std::string& name : FilesIn(stateFolder))
            copy = copy || (name.rfind("settings-", 0) == 0 && name.find(".partial") == std::string::npos);
        if (!copy) *withoutCopy = true;
        if (enter) enter();
    };
    if (bootloaderMode)
        family->PlugInBootloader();
    else
        family->PlugRunning();

    // The list, as the main window fills it.
    const std::vector<DeviceRecord> listed = listed_devices::ListDevices();
    o.listed = listed.size() == 1 && !listed[0].blocked;
    DeviceRecord record = o.listed ? listed[0] : DeviceRecord{};
    if (o.listed && bootloaderMode) {
        const std::vector<listed_devices::OfferedImage> images = listed_devices::OfferedImages(record);
        o.listed = !images.empty();
        if (o.listed) listed_devices::Choose(record, images[random() % images.size()]);
    }

    std::string savedCopy;
    if (o.listed) {
        o.expectedFirmware = firmwareCatalogue[record.imageIndex].name;
        ExplorerView view;
        ClockUpdateLoop loop;
        {
            UpdateRunner runner(record, view, nullptr, nullptr, SettingsCopyStore(folders.state), loop);
            if (withFaults) ApplyFaults(s, family);
            // The user presses "Begin Update" a moment after the window opens.
            loop.Run([] { return false; }, platform::NowUs() + kBeginAfterMs * 1000);
            runner.Begin();
            o.result.ended = loop.Run([&runner] { return !runner.WorkflowRunning(); }, (startMs + kDeadlineMs) * 1000);
            auto* device = dynamic_cast<SettingsDevice*>(runner.Device());
            for (int id = 0; id < 256; ++id)
                if (device && device->HoldsRecord(id)) o.held.insert(id);
            const UpdateWorkflow& workflow = runner.Workflow();
            savedCopy = workflow.SavedCopyPath();
            o.keptSettings = workflow.KeepsSettings() && !bootloaderMode;
            o.notReceived.insert(workflow.NotReceived().begin(), workflow.NotReceived().end());
        }  // the window closes: the link and the burner stop
        o.result.boxes = view.boxes;
    }
    o.result.virtualMs = platform::NowMs() - startMs;
    o.result.switches = clock.Switches();
    family->Unplug();
    clock.CancelActions();
    sim::Bus::Instance().Reset();
    clock.ReleaseCallingThread();
    platform::InstallClock(nullptr);

    o.result.succeeded = !o.result.boxes.empty() && o.result.boxes.back() == "Update Ok!";
    o.flashed =
        family->BootloaderEntries() > 0 || family->Bootloader()->GetTransfer().lines > 0 || family->Updates() > 0;
    const auto transfer = family->Bootloader()->GetTransfer();
    o.transferFinished = transfer.finished;
    o.flashedFirmware = transfer.firmwareName;
    o.runningFirmware = app->FirmwareName();
    o.after = app->GetSettings();
    SettingsCopy copy;
    o.copyReadable = !savedCopy.empty() && SettingsCopyStore(folders.state).Load(savedCopy, copy, o.copyError);
    o.copied.insert(copy.notReceived.begin(), copy.notReceived.end());
    for (const SettingsCopy::Entry& e : copy.entries) o.copied.insert(e.id);

    for (const std::string& name : FilesIn(folders.work)) o.strayFiles.push_back("working folder: " + name);
    for (const std::string& name : FilesIn(folders.home)) o.strayFiles.push_back("HOME: " + name);
    for (const std::string& name : FilesIn(folders.state))
        if (name.rfind("settings-", 0) != 0 || name.find(".partial") != std::string::npos)
            o.strayFiles.push_back("state folder: " + name);
    if (hadCwd && chdir(previousCwd) != 0) o.result.violations.push_back("could not return to the previous folder");
    if (previousHome) setenv("HOME", savedHome.c_str(), 1);
    return o;
}

// The clean update of the same device: what an update under faults that
// says "Update Ok!" must leave too.
const Observed* CleanUpdate(const Schedule& s, std::vector<std::string>& violations) {
    static std::map<std::tuple<uint16_t, int, uint32_t>, Observed> clean;
    const auto key = std::make_tuple(s.productId, static_cast<int>(s.mode), s.device);
    auto it = clean.find(key);
    if (it == clean.end()) it = clean.emplace(key, RunUpdate(s, false)).first;
    if (!it->second.result.succeeded) {
        violations.push_back("the same update without faults did not succeed");
        return nullptr;
    }
    return &it->second;
}

}  // namespace

RunResult RunSchedule(const Schedule& s) {
    Observed o = RunUpdate(s, true);
    RunResult& result = o.result;
    auto fail = [&](const std::string& what) { result.violations.push_back(what); };
    if (!o.listed) {
        fail("the device is not listed as updatable");
    } else if (!result.ended) {
        fail("no end within " + std::to_string(kDeadlineMs / 60000) + " minutes of device time");
    } else {
        if (o.keptSettings && o.flashedWithoutCopy) fail("flashed before a saved copy of the settings was on disk");
        if (result.succeeded) {
            const bool bootloaderMode = s.mode == DeviceMode::InBootloader;
            const std::string& running = bootloaderMode ? o.flashedFirmware : o.runningFirmware;
            if (running != o.expectedFirmware || (bootloaderMode && !o.transferFinished))
                fail("\"Update Ok!\" but the device runs " + running + ", not " + o.expectedFirmware);
            const Observed* clean = o.keptSettings ? CleanUpdate(s, result.violations) : nullptr;
            if (clean && clean->keptSettings) {
                for (const auto& [id, entries] : clean->after)
                    if (!o.notReceived.count(id) && (o.after.count(id) == 0 || o.after.at(id) != entries))
                        fail("\"Update Ok!\" but record " + std::to_string(id) + " differs from a clean update");
            } else if (clean) {
                // Kept here, not in the clean run: an N-variant device whose
                // variant was not known yet when the update began. What was
                // read must be back.
                for (const auto& [id, entries] : o.before)
                    if (WrittenBack(s.productId, id) && o.held.count(id) && !o.notReceived.count(id) &&
                        o.after.at(id) != entries)
                        fail("\"Update Ok!\" but record " + std::to_string(id) + " is not as it was read");
            }
        } else if (o.keptSettings && o.flashed) {
            if (!o.copyReadable) fail("a failure after flashing without a readable saved copy: " + o.copyError);
            for (int id : o.held)
                if (o.copyReadable && WrittenBack(s.productId, id) && !o.copied.count(id))
                    fail("the saved copy lacks record " + std::to_string(id));
        } else if (!o.flashed && s.mode != DeviceMode::InBootloader && o.after != o.before) {
            fail("a failure before flashing changed the device's settings");
        }
        if (result.boxes.empty()) fail("the update ended without telling the user");
    }
    for (const std::string& stray : o.strayFiles) fail("file written outside the state folder: " + stray);
    return result;
}

}  // namespace explore
