// The table of outcomes against both of its readers. For every result code
// an update of the scripted device that really ends with it; then the
// window's box and the console's status, message and next steps are held
// against what the exit status table of the README and the man page
// promises for that code, written out here, not read from the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "cli/ExitStatus.h"
#include "cli/OutcomeReport.h"
#include "tests/support/WorkflowFakes.h"

namespace {

using namespace workflow_test;

// What the documentation promises for a code: the exit status, whether
// the device must be programmed again, whether the end can leave settings
// to write back (when the run saved a copy and did not write it back).
struct Promise {
    int status;
    bool programAgain;
    bool settingsLeft;
};

constexpr int kOtherCode = -7;         // a code of no row
constexpr int kOtherStartCode = 4711;  // the same, from a burner that cannot start

const std::map<int, Promise> kPromises = {
    {kResultSuccess, {0, false, false}},
    {kBurnNoBootloader, {1, true, true}},
    {kBurnLineTimeout, {22, true, true}},
    {kBurnLineTooLong, {6, true, true}},
    {kBurnImageEnded, {7, true, true}},
    {kBurnNoIdentity, {20, true, true}},
    {ERR_NO_REBOOT, {50, false, true}},
    {ERR_LINK_LOST_READING, {70, false, false}},
    {ERR_ACCESS_UNANSWERED, {80, false, true}},
    {ERR_PASSWORD_CANCELLED, {81, false, true}},
    {ERR_SETTINGS_NOT_WRITTEN, {82, false, true}},
    {ERR_WRONG_FIRMWARE, {83, true, false}},
    {ERR_SETTINGS_NOT_SAVED, {84, false, false}},
    {ERR_IMAGE_REJECTED, {254, false, false}},
    {kOtherCode, {99, false, true}},
    {kOtherStartCode, {99, false, true}},
};

const std::set<int> kHeld{4, 15, 24, 57, 127, 144, 202};

// One way to end an update.
struct Ending {
    const char* name;
    int code;
    std::function<void(Harness&)> arrange;
    DeviceLife life;
    // The burner started and the image did not go in: the device may wait
    // in its bootloader whatever the code says.
    bool burnerCutShort = false;
    bool inBootloader = false;
    bool copiesUnwritable = false;
};

DeviceLife Burn(int result) {
    DeviceLife life;
    life.burnResult = result;
    return life;
}

DeviceLife NeverBack() {
    DeviceLife life;
    life.neverBack = true;
    return life;
}

DeviceLife RollBack() {
    DeviceLife life;
    life.rollBack = true;
    return life;
}

void Nothing(Harness&) {}

// The access query goes unanswered in the pass `phase`.
std::function<void(Harness&)> AccessUnansweredIn(UpdatePhaseValue phase) {
    return [phase](Harness& h) {
        h.device.onQuery = [&h, phase](ScriptedDevice& d) {
            if (h.flow.Phase() != phase) d.accessState = 2;
        };
    };
}

const Ending kEndings[] = {
    {"success", kResultSuccess, Nothing, {}},
    {"no bootloader", kBurnNoBootloader, Nothing, Burn(kBurnNoBootloader), true},
    {"no bootloader, selected in it", kBurnNoBootloader, Nothing, Burn(kBurnNoBootloader), true, true},
    {"line timeout", kBurnLineTimeout, Nothing, Burn(kBurnLineTimeout), true},
    {"line too long", kBurnLineTooLong, Nothing, Burn(kBurnLineTooLong), true},
    {"image ended", kBurnImageEnded, Nothing, Burn(kBurnImageEnded), true},
    {"no identity", kBurnNoIdentity, Nothing, Burn(kBurnNoIdentity), true},
    {"device not back", ERR_NO_REBOOT, Nothing, NeverBack()},
    {"lost while reading", ERR_LINK_LOST_READING, [](Harness& h) { h.device.unacknowledgedRequests = {57}; }, {}},
    {"access unanswered before reading", ERR_ACCESS_UNANSWERED, AccessUnansweredIn(UpdatePhaseValue::First), {}},
    {"access unanswered after flashing", ERR_ACCESS_UNANSWERED, AccessUnansweredIn(UpdatePhaseValue::Second), {}},
    {"password cancelled after flashing",
     ERR_PASSWORD_CANCELLED,
     [](Harness& h) {
         h.device.onQuery = [&h](ScriptedDevice& d) {
             d.accessState = h.flow.Phase() == UpdatePhaseValue::Second ? 3 : 2;
         };
     },
     {}},
    {"write refused", ERR_SETTINGS_NOT_WRITTEN, [](Harness& h) { h.device.failingWrites = {15}; }, {}},
    {"old firmware back", ERR_WRONG_FIRMWARE, Nothing, RollBack()},
    // Back with the new firmware and its settings, but it never names it.
    {"firmware not named",
     ERR_WRONG_FIRMWARE,
     [](Harness& h) { h.device.beforeWrite = [](ScriptedDevice& d, int, int) { d.firmware.clear(); }; },
     {}},
    {"copy not saved", ERR_SETTINGS_NOT_SAVED, Nothing, {}, false, false, true},
    {"image refused", ERR_IMAGE_REJECTED, [](Harness& h) { h.device.acceptImage = false; }, {}},
    {"other code from the burner", kOtherCode, Nothing, Burn(kOtherCode), true},
    {"burner cannot start",
     kOtherStartCode,
     [](Harness& h) { h.device.burnerStarts = {BurnerStart::Refused(kOtherStartCode)}; },
     {},
     true},
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The copy of the run as the store holds it: saved and not marked written back.
bool CopyPendingOnDisk(Harness& h) {
    if (h.flow.SavedCopyPath().empty()) return false;
    SettingsCopy copy;
    std::string error;
    if (!SettingsCopyStore(h.state.Path()).Load(h.flow.SavedCopyPath(), copy, error)) return false;
    return !copy.writtenBack && !copy.entries.empty();
}

std::string StatusLine(int status, const char* words) {
    char number[16];
    std::snprintf(number, sizeof number, "%5d  ", status);
    return number + std::string(words) + "\n";
}

TEST(OutcomeTable, EveryCodeIsJudgedAlikeByTheTableTheBoxAndTheConsole) {
    std::set<int> ended;
    for (const Ending& e : kEndings) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(kPromises.count(e.code)) << e.code;
        const Promise& promise = kPromises.at(e.code);
        // A file where the copies' folder would have to be.
        TemporaryFolder scratch;
        const std::string blocker = scratch.Path() + "/blocked";
        if (FILE* f = e.copiesUnwritable ? fopen(blocker.c_str(), "w") : nullptr) fclose(f);
        Harness h(e.inBootloader, kImageIndex, e.copiesUnwritable ? blocker + "/state" : "");
        h.device.heldRecords = kHeld;
        e.arrange(h);
        h.RunUpdate(e.life);
        ASSERT_EQ(h.flow.State(), UpdateStateValue::Idle) << "the update did not end";
        ASSERT_FALSE(h.view.boxes.empty());
        const UpdateOutcome outcome = h.flow.Outcome();
        ASSERT_EQ(outcome.code, e.code) << "the run ended otherwise";
        ended.insert(e.code);

        // The table's row and the console's status.
        const OutcomeRow& row = OutcomeRowFor(e.code);
        EXPECT_EQ(row.exitStatus, promise.status);
        EXPECT_EQ(row.programAgain, promise.programAgain);
        EXPECT_EQ(row.settingsLeft, promise.settingsLeft);
        EXPECT_EQ(cli::StatusForResultCode(e.code), promise.status);
        EXPECT_TRUE(Has(cli::ExitStatusTable(), StatusLine(promise.status, row.words)));

        const std::string box = h.view.boxes.back();
        const std::string steps = cli::NextSteps(outcome);
        if (e.code == kResultSuccess) {
            EXPECT_EQ(box, "Update Ok!");
            EXPECT_EQ(steps, "");
            continue;
        }
        // The console says what the box says, then what to run next.
        EXPECT_EQ(cli::OutcomeMessage(outcome), box);
        const bool programAgain = promise.programAgain || e.burnerCutShort;
        EXPECT_EQ(Has(box, "The device can be programmed again from the list."), programAgain) << box;
        EXPECT_EQ(Has(steps, "\nTo program it again: mrq03-cli list, then update SERIAL"), programAgain) << steps;
        const std::string path = h.flow.SavedCopyPath();
        const bool settingsLeft = promise.settingsLeft && CopyPendingOnDisk(h);
        EXPECT_EQ(Has(steps, "write the saved settings back: mrq03-cli settings restore " + path), settingsLeft)
            << steps;
        if (settingsLeft) {
            EXPECT_TRUE(Has(box, "The settings are saved in " + path + ".")) << box;
        }
        if (Has(box, "write them back")) {
            EXPECT_TRUE(settingsLeft) << box;
        }
        EXPECT_EQ(steps.empty(), !programAgain && !settingsLeft);
    }
    // Every row of the table is promised and reached.
    for (const OutcomeRow& row : OutcomeTable()) {
        if (row.code == kResultNone) continue;  // the row of every other code
        EXPECT_TRUE(kPromises.count(row.code)) << "code " << row.code << " has a row but no promise";
        EXPECT_TRUE(ended.count(row.code)) << "no update here ends with code " << row.code;
    }
    for (const auto& [code, promise] : kPromises) EXPECT_TRUE(ended.count(code)) << "code " << code << " never ended";
}

// A run stopped with Ctrl-C: what it says and what it asks for next come
// from what the run did (the burner started, the image went in), never
// from the words of the message.
TEST(OutcomeTable, InterruptedRunIsToldFromWhatItDid) {
    struct Stop {
        const char* name;
        std::function<bool(Harness&)> when;  // stop once this holds
        const char* says;
        bool programAgain;
        bool settingsLeft;
    };
    const Stop stops[] = {
        {"while reading",
         [](Harness& h) { return h.flow.State() == UpdateStateValue::ReadSettings && h.flow.Progress().recordId > 20; },
         "interrupted: nothing was flashed", false, false},
        {"while flashing", [](Harness& h) { return h.flow.State() == UpdateStateValue::WaitBurner; },
         "interrupted while flashing: the device may wait in its bootloader without firmware", true, true},
        {"while writing back",
         [](Harness& h) { return h.flow.State() == UpdateStateValue::WriteSettings && h.device.writes.size() > 3; },
         "interrupted after flashing: the settings were not all written back", false, true},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        Harness h;
        h.device.heldRecords = kHeld;
        h.flow.Begin();
        int ticks = 0;
        for (; ticks < 20000 && !stop.when(h); ++ticks) {
            if (h.flow.State() == UpdateStateValue::WaitBurner && h.flow.ResultCode() == kResultNone)
                h.flow.OnBurnResult(-1);
            ASSERT_TRUE(h.flow.Tick());
        }
        ASSERT_LT(ticks, 20000);
        UpdateOutcome outcome = h.flow.Outcome();
        outcome.interrupted = true;
        const std::string message = cli::OutcomeMessage(outcome);
        const std::string steps = cli::NextSteps(outcome);
        EXPECT_EQ(message.rfind(stop.says, 0), 0u) << message;
        EXPECT_EQ(Has(message, "The settings are saved in " + h.flow.SavedCopyPath()), !h.flow.SavedCopyPath().empty());
        EXPECT_EQ(Has(steps, "To program it again"), stop.programAgain) << steps;
        EXPECT_EQ(Has(steps, "settings restore " + h.flow.SavedCopyPath()), stop.settingsLeft) << steps;
    }
}

}  // namespace
