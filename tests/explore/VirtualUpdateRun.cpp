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

#include "common/FixedText.h"
#include "common/Products.h"
#include "devices/SettingsDevice.h"
#include "discovery/SharedBootloader.h"
#include "package/Catalogue.h"
#include "package/ImageNames.h"
#include "tests/support/VirtualClock.h"
#include "platform/Win32Compat.h"
#include "sim/FamilyDevice.h"
#include "sim/HandleCallRule.h"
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

// The view: the user answers the password prompt and the restore question.
class ExplorerView : public workflow_test::RecordingView {
public:
    bool AskPassword(std::string& password) override {
        ++prompts;
        password = kPassword;
        return prompts < 20;  // a user gives up at some point
    }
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
        case FaultKind::NamesNothing:
            break;  // options of the device, set when it is made
        case FaultKind::StrayRecord:
            break;  // on the firmware before it is plugged in (SendStrayRecords)
        }
    }
}

// The schedule's stray records: after the host's `count`-th settings write,
// the firmware sends the first entry of a record it keeps and the tool
// writes back, with other bytes (as new firmware sending its own values
// would). What the device ends with must still be what was saved.
void SendStrayRecords(const Schedule& s, sim::AppFirmwareDevice& app) {
    std::vector<std::vector<uint8_t>> strays;
    std::vector<uint32_t> after;
    const sim::AppFirmwareDevice::Settings settings = app.GetSettings();
    std::vector<int> ids;
    for (const auto& [id, entries] : settings)
        if (id >= 4 && id <= 202 && !entries.empty()) ids.push_back(id);
    if (ids.empty()) return;
    const sim::SettingsLayout& layout = *sim::SettingsLayoutForProduct(s.productId);
    for (const Fault& f : s.faults) {
        if (f.kind != FaultKind::StrayRecord) continue;
        const int id = ids[f.value % ids.size()];
        const sim::SimRecordLayout* record = layout.Find(id);
        std::vector<uint8_t> frame{static_cast<uint8_t>(id)};
        if (record && record->entries != 0) frame.push_back(0);
        for (uint8_t b : settings.at(id)[0]) frame.push_back(static_cast<uint8_t>(b ^ 0xA5));
        strays.push_back(std::move(frame));
        after.push_back(f.count);
    }
    if (strays.empty()) return;
    auto writes = std::make_shared<uint32_t>(0);
    app.afterFrame = [strays, after, writes](const std::vector<uint8_t>& payload) {
        std::vector<std::vector<uint8_t>> send;
        if (payload.empty() || (payload[0] != 0x01 && payload[0] != 0x02)) return send;
        ++*writes;
        for (size_t i = 0; i < strays.size(); ++i)
            if (after[i] == *writes) send.push_back(strays[i]);
        return send;
    };
}

sim::FamilyDevice::Options OptionsOf(const Schedule& s) {
    sim::FamilyDevice::Options options;
    for (const Fault& f : s.faults) {
        if (f.kind == FaultKind::RebootLate) options.restartDelayMs = f.durationMs;
        if (f.kind == FaultKind::RollBack) options.rollBack = true;
        if (f.kind == FaultKind::NamesNothing) options.namesNothing = true;
    }
    return options;
}

using sim_checks::RestoredExactly;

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

// Another device on the bus, and what it held before the update.
struct CompanionRun {
    std::shared_ptr<sim::FamilyDevice> family;
    Settings before;
    std::string firmware;
};

// What an other device left behind.
struct CompanionObserved {
    Settings before, after;
    std::string firmwareBefore, firmwareAfter;
    uint32_t bootloaderEntries = 0;
    uint32_t linesReceived = 0;  // image lines its bootloader took
};

// The other devices of the schedule, made, and plugged when they are there
// before the list is made.
std::vector<CompanionRun> MakeCompanions(const Schedule& s, std::mt19937_64& random) {
    std::vector<CompanionRun> companions;
    for (size_t i = 0; i < s.companions.size(); ++i) {
        const Companion& c = s.companions[i];
        Schedule like;
        like.productId = c.productId;
        const int image = DrawImage(like, random);
        std::string firmware = firmwareCatalogue[image < 0 ? 0 : image].name;
        firmware.replace(8, 3, "002");
        CompanionRun run;
        run.family = sim::FamilyDevice::Make(c.productId, L"0000200" + std::to_wstring(i + 1), L"Companion",
                                             100 + c.device, firmware);
        run.before = run.family->Application()->GetSettings();
        run.firmware = firmware;
        if (c.plugAtMs == 0) {
            if (c.inBootloader)
                run.family->PlugInBootloader();
            else
                run.family->PlugRunning();
        }
        companions.push_back(std::move(run));
    }
    return companions;
}

// Plugs and unplugs the other devices at their moments of the clock.
void ApplyCompanionPlugs(const Schedule& s, const std::vector<CompanionRun>& companions) {
    platform::Clock& clock = platform::TheClock();
    const uint64_t start = clock.NowUs();
    for (size_t i = 0; i < s.companions.size(); ++i) {
        const Companion& c = s.companions[i];
        auto family = companions[i].family;
        if (c.plugAtMs) clock.ScheduleAt(start + c.plugAtMs * 1000ull, [family] { family->PlugRunning(); });
        if (c.unplugAtMs) clock.ScheduleAt(start + c.unplugAtMs * 1000ull, [family] { family->Unplug(); });
    }
}

// What one run left behind, for the invariants.
struct Observed {
    RunResult result;
    bool listed = true;
    bool keptSettings = true;  // the workflow read and kept the settings (not N variant)
    bool flashed = false;
    bool flashedWithoutCopy = false;
    bool copyReadable = false;
    std::string copyError;
    // The saved copy's entries: (id, index) -> bytes.
    std::map<std::pair<int, int>, std::vector<uint8_t>> copied;
    // Records whose request the simulated firmware answered: the device's
    // own account, not the workflow's.
    std::set<int> answered;
    std::map<int, uint32_t> requests;  // how often the firmware was asked for each record
    Settings before, after;
    std::string oldFirmware, expectedFirmware, runningFirmware, flashedFirmware;
    bool transferFinished = false;
    std::vector<std::string> strayFiles;
    // The list named a device that waits in a bootloader the update would
    // meet: the update was refused before anything was touched.
    bool refused = false;
    std::vector<CompanionObserved> companions;
};

Observed RunUpdate(const Schedule& s) {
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
    // Two threads inside one simulated hidapi handle fail the schedule.
    sim::handle_rule::SetRecording(true);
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
    auto family = sim::FamilyDevice::Make(s.productId, kSerial, L"Explorer", s.device, oldFirmware, OptionsOf(s));
    auto app = family->Application();
    if (s.mode == DeviceMode::Locked) app->SetPassword(kPassword);
    o.before = app->GetSettings();
    SendStrayRecords(s, *app);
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
    const std::vector<CompanionRun> companions = MakeCompanions(s, random);

    // The list, as the main window fills it; the user selects the device
    // (in its bootloader it is the one row of its product that waits there).
    const std::vector<DeviceRecord> listed = listed_devices::ListDevices();
    const Product* product = FindProduct(s.productId);
    const std::wstring selectedSerial = bootloaderMode ? product->bootloaderSerial : kSerial;
    size_t row = listed.size();
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i].productId == s.productId && FieldText(listed[i].serial) == selectedSerial) row = i;
    o.listed = row < listed.size() && !listed[row].blocked;
    DeviceRecord record = o.listed ? listed[row] : DeviceRecord{};
    if (o.listed) {
        // The rule the window and the console apply before an update.
        std::vector<const DeviceRecord*> rows;
        for (const DeviceRecord& r : listed) rows.push_back(&r);
        const std::vector<size_t> waiting = WaitingBootloadersSharing(rows, row);
        o.refused = !waiting.empty();
        if (o.refused) o.result.boxes.push_back(SharedBootloaderRefusal(listed[waiting[0]], record));
    }
    if (o.listed && bootloaderMode) {
        const std::vector<listed_devices::OfferedImage> images = listed_devices::OfferedImages(record);
        o.listed = !images.empty();
        if (o.listed) listed_devices::Choose(record, images[random() % images.size()]);
    }

    std::string savedCopy;
    if (o.listed && !o.refused) {
        o.expectedFirmware = firmwareCatalogue[record.imageIndex].name;
        ExplorerView view;
        ClockUpdateLoop loop;
        {
            UpdateRunner runner(record, view, nullptr, nullptr, SettingsCopyStore(folders.state), loop);
            ApplyFaults(s, family);
            ApplyCompanionPlugs(s, companions);
            // The user presses "Begin Update" a moment after the window opens.
            loop.Run([] { return false; }, platform::NowUs() + kBeginAfterMs * 1000);
            runner.Begin();
            o.result.ended = loop.Run([&runner] { return !runner.WorkflowRunning(); }, (startMs + kDeadlineMs) * 1000);
            const UpdateWorkflow& workflow = runner.Workflow();
            savedCopy = workflow.SavedCopyPath();
            o.keptSettings = workflow.KeepsSettings() && !bootloaderMode;
        }  // the window closes: the link and the burner stop
        o.result.boxes = view.boxes;
    }
    o.result.virtualMs = platform::NowMs() - startMs;
    o.result.switches = clock.Switches();
    family->Unplug();
    for (const CompanionRun& c : companions) c.family->Unplug();
    clock.CancelActions();
    sim::Bus::Instance().Reset();
    clock.ReleaseCallingThread();
    platform::InstallClock(nullptr);
    // The first few name the calls; a broken rule usually breaks thousands of times.
    const std::vector<std::string> broken = sim::handle_rule::TakeViolations();
    for (size_t i = 0; i < broken.size() && i < 3; ++i)
        o.result.violations.push_back("hidapi's handle rule broken: " + broken[i]);
    if (broken.size() > 3)
        o.result.violations.push_back("hidapi's handle rule broken " + std::to_string(broken.size() - 3) +
                                      " more times");

    o.result.succeeded = !o.result.boxes.empty() && o.result.boxes.back() == "Update Ok!";
    o.flashed =
        family->BootloaderEntries() > 0 || family->Bootloader()->GetTransfer().lines > 0 || family->Updates() > 0;
    const auto transfer = family->Bootloader()->GetTransfer();
    o.transferFinished = transfer.finished;
    o.flashedFirmware = transfer.firmwareName;
    o.oldFirmware = oldFirmware;
    o.runningFirmware = app->FirmwareName();
    o.after = app->GetSettings();
    o.answered = app->AnsweredRecords();
    for (const CompanionRun& c : companions) {
        CompanionObserved seen;
        seen.before = c.before;
        seen.after = c.family->Application()->GetSettings();
        seen.firmwareBefore = c.firmware;
        seen.firmwareAfter = c.family->Application()->FirmwareName();
        seen.bootloaderEntries = c.family->BootloaderEntries();
        seen.linesReceived = c.family->Bootloader()->GetTransfer().lines;
        o.companions.push_back(std::move(seen));
    }
    o.requests = app->RecordRequests();
    SettingsCopy copy;
    o.copyReadable = !savedCopy.empty() && SettingsCopyStore(folders.state).Load(savedCopy, copy, o.copyError);
    for (const SettingsCopy::Entry& e : copy.entries) o.copied[{e.id, e.index}] = e.bytes;

    for (const std::string& name : FilesIn(folders.work)) o.strayFiles.push_back("working folder: " + name);
    for (const std::string& name : FilesIn(folders.home)) o.strayFiles.push_back("HOME: " + name);
    for (const std::string& name : FilesIn(folders.state))
        if (name.rfind("settings-", 0) != 0 || name.find(".partial") != std::string::npos)
            o.strayFiles.push_back("state folder: " + name);
    if (hadCwd && chdir(previousCwd) != 0) o.result.violations.push_back("could not return to the previous folder");
    if (previousHome) setenv("HOME", savedHome.c_str(), 1);
    return o;
}

// The settings the device held before the update that it must hold again
// after "Update Ok!", and that a saved copy must hold after a failure: the
// records the tool writes back whose request the firmware answered. A
// record never answered cannot be told from one the firmware does not keep.
std::vector<std::pair<int, size_t>> EntriesToKeep(const Schedule& s, const Observed& o) {
    std::vector<std::pair<int, size_t>> entries;
    for (const auto& [id, list] : o.before)
        if (o.answered.count(id))
            for (size_t index = 0; index < list.size(); ++index)
                if (RestoredExactly(s.productId, id, static_cast<int>(index), s.mode == DeviceMode::VariantN))
                    entries.push_back({id, index});
    return entries;
}

// What writing the saved copy back would leave in a device of the product:
// its entries as write frames (header as the firmware's layout says),
// taken by a device that holds other settings.
Settings RestoredFromCopy(const Schedule& s, const Observed& o) {
    const sim::SettingsLayout& layout = *sim::SettingsLayoutForProduct(s.productId);
    sim::AppFirmwareDevice fresh(s.productId, L"restored", L"", layout, s.device ^ 0xC0FFEEu);
    for (const auto& [entry, bytes] : o.copied) {
        const sim::SimRecordLayout* record = layout.Find(entry.first);
        std::vector<uint8_t> frame{static_cast<uint8_t>(record && record->entries != 0 ? 0x02 : 0x01),
                                   static_cast<uint8_t>(entry.first)};
        if (record && record->entries != 0) frame.push_back(static_cast<uint8_t>(entry.second));
        frame.insert(frame.end(), bytes.begin(), bytes.end());
        fresh.ApplyWrite(frame);
    }
    return fresh.GetSettings();
}

}  // namespace

RunResult RunSchedule(const Schedule& s) {
    Observed o = RunUpdate(s);
    RunResult& result = o.result;
    auto fail = [&](const std::string& what) { result.violations.push_back(what); };
    // Another device of the product waits in its bootloader, and this one
    // would have to restart into it: the burner could not tell them apart.
    bool mustRefuse = false;
    for (const Companion& c : s.companions)
        mustRefuse |= c.inBootloader && c.productId == s.productId && s.mode != DeviceMode::InBootloader;
    if (!o.listed) {
        fail("the device is not listed as updatable");
    } else if (o.refused != mustRefuse) {
        fail(o.refused ? "the update was refused though no device of its product waits in its bootloader"
                       : "the update ran though another device of its product waits in its bootloader");
    } else if (o.refused) {
        if (o.flashed || o.after != o.before || o.runningFirmware != o.oldFirmware)
            fail("a refused update touched the device");
    } else if (!result.ended) {
        fail("no end within " + std::to_string(kDeadlineMs / 60000) + " minutes of device time");
    } else {
        if (o.keptSettings && o.flashedWithoutCopy) fail("flashed before a saved copy of the settings was on disk");
        // Reading ended with a saved copy: a record the firmware keeps that
        // went unanswered was asked for again before the tool gave up on it.
        if (o.keptSettings && o.copyReadable) {
            for (const auto& [id, entries] : o.before) {
                const auto asked = o.requests.find(id);
                if (RestoredExactly(s.productId, id, 0, s.mode == DeviceMode::VariantN) && !o.answered.count(id) &&
                    (asked == o.requests.end() || asked->second < 1 + UpdateWorkflow::kRecordRetries))
                    fail("record " + std::to_string(id) + " went unanswered and was asked for " +
                         std::to_string(asked == o.requests.end() ? 0 : asked->second) + " times");
            }
        }
        if (result.succeeded) {
            const bool bootloaderMode = s.mode == DeviceMode::InBootloader;
            const std::string& running = bootloaderMode ? o.flashedFirmware : o.runningFirmware;
            if (running != o.expectedFirmware || (bootloaderMode && !o.transferFinished))
                fail("\"Update Ok!\" but the device runs " + running + ", not " + o.expectedFirmware);
            // The new firmware starts from its factory settings: what the
            // device held before is back only if the tool wrote it back.
            if (o.keptSettings) {
                for (const auto& [id, index] : EntriesToKeep(s, o)) {
                    const auto after = o.after.find(id);
                    if (after == o.after.end() || index >= after->second.size() ||
                        after->second[index] != o.before.at(id)[index])
                        fail("\"Update Ok!\" but record " + std::to_string(id) + " entry " + std::to_string(index) +
                             " is not as the device held it before");
                }
            }
        } else if (o.keptSettings && o.flashed) {
            if (!o.copyReadable) fail("a failure after flashing without a readable saved copy: " + o.copyError);
            const Settings restored = o.copyReadable ? RestoredFromCopy(s, o) : Settings();
            for (const auto& [id, index] : EntriesToKeep(s, o)) {
                if (!o.copyReadable) break;
                if (!o.copied.count({id, static_cast<int>(index)}))
                    fail("the saved copy lacks record " + std::to_string(id) + " entry " + std::to_string(index));
                else if (restored.at(id)[index] != o.before.at(id)[index])
                    fail("the saved copy, written back, leaves record " + std::to_string(id) + " entry " +
                         std::to_string(index) + " otherwise than the device held it");
            }
        } else if (!o.flashed && s.mode != DeviceMode::InBootloader) {
            if (o.after != o.before) fail("a failure before flashing changed the device's settings");
            if (o.runningFirmware != o.oldFirmware)
                fail("a failure before flashing changed the device's firmware to " + o.runningFirmware);
        }
        if (result.boxes.empty()) fail("the update ended without telling the user");
    }
    if (o.refused && result.boxes.empty()) fail("the update was refused without telling the user");
    // The devices the user did not select end as they began.
    for (size_t i = 0; i < o.companions.size(); ++i) {
        const CompanionObserved& c = o.companions[i];
        const std::string which = "the other device " + std::to_string(i + 1);
        if (c.bootloaderEntries != 0) fail(which + " was sent into its bootloader");
        if (c.linesReceived != 0) fail(which + " was programmed (" + std::to_string(c.linesReceived) + " lines)");
        if (c.firmwareAfter != c.firmwareBefore) fail(which + " runs " + c.firmwareAfter + ", not " + c.firmwareBefore);
        if (c.after != c.before) fail(which + " has other settings");
    }
    for (const std::string& stray : o.strayFiles) fail("file written outside the state folder: " + stray);
    return result;
}

}  // namespace explore
