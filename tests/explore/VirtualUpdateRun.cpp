#include "tests/explore/VirtualUpdateRun.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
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
#include "platform/ActorThreads.h"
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
// accepts (N variant or not, as the mode says), other than `avoid` where
// another fits (two devices of one product then get images that tell them
// apart).
int DrawImage(const UpdatedDevice& s, std::mt19937_64& random, const std::set<int>& avoid = {}) {
    std::vector<int> fitting, fresh;
    const Product* product = FindProduct(s.productId);
    for (int i = 0; i < kCatalogueSize; ++i) {
        const char* name = firmwareCatalogue[i].name;
        if (!ImageNameFits(name, product->accepted)) continue;
        if ((name[3] == 'N') != (s.mode == DeviceMode::VariantN)) continue;
        fitting.push_back(i);
        if (!avoid.count(i)) fresh.push_back(i);
    }
    if (!fresh.empty() && !avoid.empty()) return fresh[random() % fresh.size()];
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
void ApplyFaults(const UpdatedDevice& s, const std::shared_ptr<sim::FamilyDevice>& family) {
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
void SendStrayRecords(const UpdatedDevice& s, sim::AppFirmwareDevice& app) {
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

sim::FamilyDevice::Options OptionsOf(const UpdatedDevice& s) {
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
        if (c.portUnknown) run.family->MoveToPort("");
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

// A device the user updates: made, listed, selected, updated, and what it
// left behind, for the invariants.
struct UpdatedRun {
    const UpdatedDevice* spec = nullptr;
    std::wstring serial;  // its own, while it runs its firmware
    std::shared_ptr<sim::FamilyDevice> family;
    int imageIndex = -1;  // the image drawn for it
    DeviceRecord record{};
    bool listed = true;
    // The list named a device that waits in a bootloader the update would
    // meet: the update was refused before anything was touched.
    bool refused = false;
    std::string refusal;
    // The oracle's answer: the update must be refused (see MustRefuse).
    bool mustRefuse = false;
    bool ended = false;
    bool succeeded = false;  // "Update Ok!" was shown
    std::vector<std::string> boxes;
    bool keptSettings = true;  // the workflow read and kept the settings (not N variant)
    bool flashed = false;
    bool flashedWithoutCopy = false;
    std::string savedCopy;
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
};

// What one run left behind, for the invariants.
struct Observed {
    RunResult result;
    // The schedule's device first, then those updated alongside it.
    std::vector<std::unique_ptr<UpdatedRun>> updated;
    std::vector<std::string> strayFiles;
    std::vector<CompanionObserved> companions;
};

// Makes the device, its image and faults that are options of the device,
// and plugs it in; the hook on its firmware notes a restart into the
// bootloader before a saved copy of its own settings is on disk.
void MakeUpdatedDevice(UpdatedRun& u, std::mt19937_64& random, const std::string& stateFolder,
                       const std::set<int>& avoidImages) {
    const UpdatedDevice& d = *u.spec;
    u.imageIndex = DrawImage(d, random, avoidImages);
    u.oldFirmware = firmwareCatalogue[u.imageIndex < 0 ? 0 : u.imageIndex].name;
    u.oldFirmware.replace(8, 3, "001");  // an older build of the same firmware
    u.family = sim::FamilyDevice::Make(d.productId, u.serial, L"Explorer", d.device, u.oldFirmware, OptionsOf(d));
    auto app = u.family->Application();
    if (d.mode == DeviceMode::Locked) app->SetPassword(kPassword);
    u.before = app->GetSettings();
    SendStrayRecords(d, *app);

    auto enter = app->onEnterBootloader;
    const std::string copyPrefix =
        "settings-" + std::to_string(d.productId) + "-" + std::string(u.serial.begin(), u.serial.end()) + "-";
    bool* withoutCopy = &u.flashedWithoutCopy;
    app->onEnterBootloader = [enter, stateFolder, copyPrefix, withoutCopy] {
        bool copy = false;
        for (const std::string& name : FilesIn(stateFolder))
            copy = copy || (name.rfind(copyPrefix, 0) == 0 && name.find(".partial") == std::string::npos);
        if (!copy) *withoutCopy = true;
        if (enter) enter();
    };
    if (d.mode == DeviceMode::InBootloader)
        u.family->PlugInBootloader();
    else
        u.family->PlugRunning();
}

// Whether the update of `u` must be refused, from the simulated devices:
// another device of its product waits in its bootloader when the list is
// made, this one would have to restart into it, and their USB ports do not
// tell the two bootloaders apart (one unknown, or the same).
bool MustRefuse(const UpdatedRun& u, const std::vector<std::unique_ptr<UpdatedRun>>& updated, const Schedule& s,
                const std::vector<CompanionRun>& companions) {
    if (u.spec->mode == DeviceMode::InBootloader) return false;
    const std::string port = u.family->Application()->UsbPort();
    auto meets = [&](const sim::FamilyDevice& other) {
        const std::string otherPort = other.Application()->UsbPort();
        return port.empty() || otherPort.empty() || port == otherPort;
    };
    for (size_t i = 0; i < companions.size(); ++i)
        if (s.companions[i].inBootloader && s.companions[i].productId == u.spec->productId &&
            meets(*companions[i].family))
            return true;
    for (const auto& other : updated)
        if (other.get() != &u && other->spec->mode == DeviceMode::InBootloader &&
            other->spec->productId == u.spec->productId && meets(*other->family))
            return true;
    return false;
}

// The user selects the device in the list as the main window shows it (in
// its bootloader it is the one row of its product that waits there), and
// the rule the window and the console apply decides whether it may run.
void SelectListed(UpdatedRun& u, const std::vector<DeviceRecord>& listed, std::mt19937_64& random) {
    const UpdatedDevice& d = *u.spec;
    const bool bootloaderMode = d.mode == DeviceMode::InBootloader;
    const Product* product = FindProduct(d.productId);
    const std::wstring selectedSerial = bootloaderMode ? product->bootloaderSerial : u.serial;
    size_t row = listed.size();
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i].productId == d.productId && FieldText(listed[i].serial) == selectedSerial) row = i;
    u.listed = row < listed.size() && !listed[row].blocked;
    u.record = u.listed ? listed[row] : DeviceRecord{};
    if (u.listed) {
        std::vector<const DeviceRecord*> rows;
        for (const DeviceRecord& r : listed) rows.push_back(&r);
        const std::vector<size_t> waiting = WaitingBootloadersSharing(rows, row);
        u.refused = !waiting.empty();
        if (u.refused) u.refusal = SharedBootloaderRefusal(listed[waiting[0]], u.record);
    }
    if (u.listed && bootloaderMode) {
        const std::vector<listed_devices::OfferedImage> images = listed_devices::OfferedImages(u.record);
        u.listed = !images.empty();
        if (u.listed) listed_devices::Choose(u.record, images[random() % images.size()]);
    }
}

// The update dialog's part for one device, on a loop of its own, from its
// opening until the workflow stops (or the deadline); `started` runs once
// the runner is made. The dialog closes at the end: the link and the
// burner stop.
void RunOneUpdate(UpdatedRun& u, const std::string& stateFolder, uint64_t deadlineUs,
                  const std::function<void()>& started) {
    u.expectedFirmware = firmwareCatalogue[u.record.imageIndex].name;
    ExplorerView view;
    ClockUpdateLoop loop;
    {
        UpdateRunner runner(u.record, view, nullptr, nullptr, SettingsCopyStore(stateFolder), loop);
        ApplyFaults(*u.spec, u.family);
        if (started) started();
        // The user presses "Begin Update" a moment after the window opens.
        loop.Run([] { return false; }, platform::NowUs() + kBeginAfterMs * 1000);
        runner.Begin();
        u.ended = loop.Run([&runner] { return !runner.WorkflowRunning(); }, deadlineUs);
        const UpdateWorkflow& workflow = runner.Workflow();
        u.savedCopy = workflow.SavedCopyPath();
        u.keptSettings = workflow.KeepsSettings() && u.spec->mode != DeviceMode::InBootloader;
    }
    u.boxes = view.boxes;
    u.succeeded = !u.boxes.empty() && u.boxes.back() == "Update Ok!";
}

// What the device holds and what its bootloader and firmware saw, once
// every update has ended.
void ObserveUpdated(UpdatedRun& u, const std::string& stateFolder) {
    const auto& family = u.family;
    auto app = family->Application();
    u.flashed =
        family->BootloaderEntries() > 0 || family->Bootloader()->GetTransfer().lines > 0 || family->Updates() > 0;
    const auto transfer = family->Bootloader()->GetTransfer();
    u.transferFinished = transfer.finished;
    u.flashedFirmware = transfer.firmwareName;
    u.runningFirmware = app->FirmwareName();
    u.after = app->GetSettings();
    u.answered = app->AnsweredRecords();
    u.requests = app->RecordRequests();
    SettingsCopy copy;
    u.copyReadable = !u.savedCopy.empty() && SettingsCopyStore(stateFolder).Load(u.savedCopy, copy, u.copyError);
    for (const SettingsCopy::Entry& e : copy.entries) u.copied[{e.id, e.index}] = e.bytes;
}

Observed RunUpdate(const Schedule& s) {
    Observed o;
    RunState folders;
    if (folders.state.empty() || folders.work.empty() || folders.home.empty()) {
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
    const uint64_t deadlineUs = (startMs + kDeadlineMs) * 1000;

    std::mt19937_64 random(s.device);
    o.updated.push_back(std::make_unique<UpdatedRun>());
    UpdatedRun& first = *o.updated.front();
    first.spec = &s;
    first.serial = kSerial;
    MakeUpdatedDevice(first, random, folders.state, {});
    const std::vector<CompanionRun> companions = MakeCompanions(s, random);
    // The devices updated alongside draw from streams of their own, so that
    // the first device's draws stay what they are without them; one of the
    // same product gets another image where the class has one.
    std::vector<std::mt19937_64> alongsideRandom;
    for (size_t i = 0; i < s.alongside.size(); ++i) {
        alongsideRandom.emplace_back(s.alongside[i].device * 1000003ull + i);
        o.updated.push_back(std::make_unique<UpdatedRun>());
        UpdatedRun& u = *o.updated.back();
        u.spec = &s.alongside[i];
        u.serial = L"0000300" + std::to_wstring(i + 1);
        std::set<int> taken;
        for (const auto& other : o.updated)
            if (other.get() != &u && other->spec->productId == u.spec->productId) taken.insert(other->imageIndex);
        MakeUpdatedDevice(u, alongsideRandom[i], folders.state, taken);
    }

    for (const auto& u : o.updated) u->mustRefuse = MustRefuse(*u, o.updated, s, companions);
    // The list, as the main window fills it.
    const std::vector<DeviceRecord> listed = listed_devices::ListDevices();
    SelectListed(first, listed, random);
    for (size_t i = 0; i < s.alongside.size(); ++i) SelectListed(*o.updated[i + 1], listed, alongsideRandom[i]);

    // The devices updated alongside the first run side by side with it,
    // each on a thread of its own with its own loop, runner, link and
    // burner, as side-by-side updates run them.
    platform::ActorThreads alongside;
    auto startAlongside = [&] {
        for (size_t i = 1; i < o.updated.size(); ++i) {
            UpdatedRun* u = o.updated[i].get();
            if (u->listed && !u->refused)
                alongside.Start([u, &folders, deadlineUs] { RunOneUpdate(*u, folders.state, deadlineUs, nullptr); });
        }
    };
    if (first.listed && !first.refused) {
        RunOneUpdate(first, folders.state, deadlineUs, [&] {
            ApplyCompanionPlugs(s, companions);
            startAlongside();
        });
    } else {
        if (first.refused) first.boxes.push_back(first.refusal);
        startAlongside();
    }
    alongside.JoinAll();
    for (size_t i = 1; i < o.updated.size(); ++i)
        if (o.updated[i]->refused) o.updated[i]->boxes.push_back(o.updated[i]->refusal);
    o.result.ended = first.ended;
    o.result.succeeded = first.succeeded;
    o.result.boxes = first.boxes;
    for (size_t i = 1; i < o.updated.size(); ++i)
        for (const std::string& box : o.updated[i]->boxes)
            o.result.boxes.push_back("(updated alongside " + std::to_string(i) + ") " + box);

    o.result.virtualMs = platform::NowMs() - startMs;
    o.result.switches = clock.Switches();
    for (const auto& u : o.updated) u->family->Unplug();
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

    for (const auto& u : o.updated) ObserveUpdated(*u, folders.state);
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
std::vector<std::pair<int, size_t>> EntriesToKeep(const UpdatedDevice& s, const UpdatedRun& o) {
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
Settings RestoredFromCopy(const UpdatedDevice& s, const UpdatedRun& o) {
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

// The invariants of one updated device; `fail` takes what it violated.
void CheckUpdated(const UpdatedRun& o, const std::function<void(const std::string&)>& fail) {
    const UpdatedDevice& s = *o.spec;
    const bool mustRefuse = o.mustRefuse;
    if (!o.listed) {
        fail("the device is not listed as updatable");
    } else if (o.refused != mustRefuse) {
        fail(o.refused ? "the update was refused though no device of its product waits in a bootloader that its "
                         "port does not tell apart"
                       : "the update ran though another device of its product waits in a bootloader that its port "
                         "does not tell apart");
    } else if (o.refused) {
        if (o.flashed || o.after != o.before || o.runningFirmware != o.oldFirmware)
            fail("a refused update touched the device");
    } else if (!o.ended) {
        fail("no end within " + std::to_string(kDeadlineMs / 60000) + " minutes of device time");
    } else {
        if (o.keptSettings && o.flashedWithoutCopy) fail("flashed before a saved copy of the settings was on disk");
        // Whatever the outcome, a bootloader that took a whole image took
        // the one meant for its own device.
        if (o.transferFinished && o.flashedFirmware != o.expectedFirmware)
            fail("its bootloader was programmed with " + o.flashedFirmware + ", not " + o.expectedFirmware);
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
        if (o.succeeded) {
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
        if (o.boxes.empty()) fail("the update ended without telling the user");
    }
    if (o.refused && o.boxes.empty()) fail("the update was refused without telling the user");
}

}  // namespace

RunResult RunSchedule(const Schedule& s) {
    Observed o = RunUpdate(s);
    RunResult& result = o.result;
    auto fail = [&](const std::string& what) { result.violations.push_back(what); };
    // Every device the user updated keeps the invariants on its own; those
    // updated alongside the first are named.
    for (size_t i = 0; i < o.updated.size(); ++i) {
        const std::string which = i == 0 ? "" : "the device updated alongside " + std::to_string(i) + ": ";
        CheckUpdated(*o.updated[i], [&](const std::string& what) { fail(which + what); });
    }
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
