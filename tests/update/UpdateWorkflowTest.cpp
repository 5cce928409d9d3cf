// The update workflow and the access check, tick by tick, against a scripted
// device and a view that records what the dialog would show. No display.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/WorkflowFakes.h"
#include "tests/support/WorkflowTestAccess.h"
#include "package/Catalogue.h"
#include "update/UpdateWorkflow.h"

namespace {

using namespace workflow_test;

TEST(AccessCheck, AnswerWithinFirstPollsGrantsAfterOneQuery) {
    Harness h;
    int polls = 0;
    // The empty handler leaves the query unanswered, so the test supplies the answer itself on the
    // seventh poll. That is well before the twentieth, where a second query would go out.
    h.device.onQuery = [&](ScriptedDevice&) {};
    h.flow.Begin();
    EXPECT_EQ(h.flow.State(), UpdateStateValue::AccessReset);
    EXPECT_EQ(h.flow.Phase(), UpdatePhaseValue::First);
    h.flow.Tick();  // AccessReset
    EXPECT_EQ(h.device.accessState, 1);
    h.flow.Tick();  // AccessQuery
    while (h.flow.State() == UpdateStateValue::AccessWait) {
        if (++polls == 7) h.device.accessState = 2;  // the answer arrives
        h.flow.Tick();
    }
    EXPECT_EQ(h.device.queries, 1);
    EXPECT_EQ(h.view.prompts, 0);
    EXPECT_EQ(h.flow.State(), UpdateStateValue::ReadSettings);
    EXPECT_EQ(h.view.marks[UpdateStep::Read], StepMark::Undetermined);
}

// Polls are counted across queries: each 20th poll leads to another query and the 101st gives up.
// Poll 100 still re-queries, which makes six queries in all.
TEST(AccessCheck, SilentDeviceIsQueriedSixTimesThenFailsWithABox) {
    Harness h;
    std::vector<uint32_t> pollsAtQuery;
    // Records the poll count but never changes the access state, which is what makes this device
    // silent.
    h.device.onQuery = [&](ScriptedDevice&) { pollsAtQuery.push_back(WorkflowTestAccess::AccessPolls(h.flow)); };
    h.flow.Begin();
    int ticks = h.TickUntil(UpdateStateValue::Failed);
    // Reset, the first query, 101 polls and the five re-queries.
    EXPECT_EQ(ticks, 2 + 101 + 5);
    EXPECT_EQ(pollsAtQuery, (std::vector<uint32_t>{0, 20, 40, 60, 80, 100}));
    // The failure is told, and the main window stays (the run ends aborted).
    EXPECT_FALSE(h.flow.Tick());
    ASSERT_EQ(h.view.boxes.size(), 1u);
    EXPECT_EQ(h.view.LastBoxFirstLine(), "The device did not answer the access query.");
    EXPECT_NE(h.view.boxes[0].find("Nothing was read or flashed"), std::string::npos);
    // One end only, although the workflow was ticked again after it reached Failed.
    EXPECT_EQ(h.view.ends, (std::vector<UpdateEnd>{UpdateEnd::Aborted}));
    EXPECT_TRUE(h.flow.CanClose());
    EXPECT_EQ(h.flow.Ending(), UpdateEnd::Aborted);
    EXPECT_EQ(h.device.acceptCalls, 0);
}

// Sending a password does not decide anything by itself: the check resets and queries again, and
// the next answer counts. Two prompts therefore take three queries: locked, still locked after
// "wrong", then open.
TEST(AccessCheck, WrongPasswordPromptsAgainRightOneContinues) {
    Harness h;
    // Locked until "secret" arrives; each query is answered at once.
    bool unlocked = false;
    h.device.onQuery = [&](ScriptedDevice& d) { d.accessState = unlocked ? 2 : 3; };
    h.device.onPassword = [&](ScriptedDevice&, const wxString& p) { unlocked = p == "secret"; };
    h.view.promptAnswers = {{true, "wrong"}, {true, "secret"}};
    h.flow.Begin();
    EXPECT_GT(h.TickUntil(UpdateStateValue::ReadSettings, 100), 0);
    EXPECT_EQ(h.view.prompts, 2);
    ASSERT_EQ(h.device.passwords.size(), 2u);
    EXPECT_EQ(h.device.passwords[0], "wrong");
    EXPECT_EQ(h.device.passwords[1], "secret");
    EXPECT_EQ(h.device.queries, 3);
}

// No prompt answers are scripted, and the view then reports the prompt as cancelled. AccessCheck
// ends in Idle both here and for a silent device, so the workflow must tell the two apart: this
// one shows no box.
TEST(AccessCheck, CancelledPromptBeforeFlashingEndsWithoutBoxAndKeepsTheMainWindow) {
    Harness h;
    h.device.onQuery = [](ScriptedDevice& d) { d.accessState = 3; };
    h.flow.Begin();
    EXPECT_GT(h.TickUntil(UpdateStateValue::Idle, 100), 0);
    EXPECT_EQ(h.view.prompts, 1);
    EXPECT_TRUE(h.device.passwords.empty());
    EXPECT_EQ(h.device.acceptCalls, 0);
    EXPECT_TRUE(h.device.requestedRecords.empty());
    EXPECT_FALSE(h.flow.Tick());
    EXPECT_TRUE(h.view.boxes.empty());
    EXPECT_EQ(h.view.ends, (std::vector<UpdateEnd>{UpdateEnd::Aborted}));
    EXPECT_EQ(h.flow.Ending(), UpdateEnd::Aborted);
    // The prompt comes before any record is read, so a cancelled run must leave no file behind.
    EXPECT_TRUE(h.state.Files().empty());
}

TEST(ReadSettings, RequestsBothRangesOncePerTickWithGauge) {
    Harness h;
    h.flow.Begin();
    ASSERT_GT(h.TickUntil(UpdateStateValue::ReadSettings), 0);
    int ticks = h.TickUntil(UpdateStateValue::ConfirmRecords);
    // Ids 3 to 60 are 58 records and 120 to 203 are 84, together 142. The initialising tick makes
    // it 143.
    EXPECT_EQ(ticks, 143);
    // Everything arrived: the settings are saved and flashing begins.
    EXPECT_EQ(h.TickUntil(UpdateStateValue::SelectImage), 1);
    std::vector<int> expected;
    for (int id = 3; id <= 60; ++id) expected.push_back(id);
    for (int id = 120; id <= 203; ++id) expected.push_back(id);
    EXPECT_EQ(h.device.requestedRecords, expected);
    // 0 after the initialising tick (never set), 1 after id 3, ..., 100 last.
    ASSERT_FALSE(h.view.readGauge.empty());
    EXPECT_EQ(h.view.readGauge.front(), 1);
    EXPECT_EQ(h.view.readGauge.back(), 100);
    // Strictly rising, so a repeated value fails too. With 142 records on a scale that ends at
    // 100, some ticks have to leave the gauge alone.
    for (size_t i = 1; i < h.view.readGauge.size(); ++i) EXPECT_GT(h.view.readGauge[i], h.view.readGauge[i - 1]);
    EXPECT_EQ(h.view.marks[UpdateStep::Read], StepMark::Checked);
    EXPECT_EQ(h.pacing.infoTimerStarts.size(), 143u);
}

TEST(ReadSettings, LinkLostFailsWithCode70) {
    Harness h;
    h.flow.Begin();
    ASSERT_GT(h.TickUntil(UpdateStateValue::ReadSettings), 0);
    // Ten ticks put the loss in the middle of the 142 requests, so the next tick has to notice it
    // before the records are complete.
    for (int i = 0; i < 10; ++i) h.flow.Tick();
    h.device.connected = false;
    h.flow.Tick();
    EXPECT_EQ(h.flow.State(), UpdateStateValue::Failed);
    EXPECT_EQ(h.flow.ResultCode(), 70);
    // The phase is cleared in the same tick that fails, before the run has ended.
    EXPECT_EQ(h.flow.Phase(), UpdatePhaseValue::None);
    EXPECT_FALSE(h.flow.Tick());
    EXPECT_EQ(h.view.LastBoxFirstLine(), "Code (70)");
    EXPECT_EQ(h.view.ends, (std::vector<UpdateEnd>{UpdateEnd::Aborted}));
    EXPECT_EQ(h.device.acceptCalls, 0);
}

TEST(Burning, ImageRefusedOrMissingFailsWith254) {
    // Covers a valid index whose image the device refuses, then an index just outside each end of
    // the catalogue. Only the valid one gets as far as asking the device, yet all three end with
    // the same code.
    for (int index : {kImageIndex, -1, kCatalogueSize}) {
        SCOPED_TRACE(index);
        Harness h(true, index);
        h.device.acceptImage = false;
        h.flow.Begin();
        EXPECT_EQ(h.flow.State(), UpdateStateValue::SelectImage);
        h.flow.Tick();
        EXPECT_EQ(h.flow.State(), UpdateStateValue::Failed);
        EXPECT_EQ(h.flow.ResultCode(), 254);
        EXPECT_EQ(h.device.acceptCalls, index == kImageIndex ? 1 : 0);
        EXPECT_EQ(h.device.burnerCalls, 0);
    }
}

// With true, the harness starts with a device in its bootloader. Begin then goes straight to the
// image: no information sequence, no access query and no records read.
TEST(Burning, BootloaderModeFlashesOnlyAndSucceedsWithoutRebootWait) {
    Harness h(true);
    // Each launch attempt takes the next scripted answer, and NotYet makes the workflow try again
    // on the following tick. Two retries and the start give the three ticks expected below.
    h.device.burnerStarts = {BurnerStart::NotYet(), BurnerStart::NotYet(), BurnerStart::Started()};
    EXPECT_FALSE(h.flow.OnLinkConnected());
    h.flow.Begin();
    EXPECT_EQ(h.flow.State(), UpdateStateValue::SelectImage);
    h.flow.Tick();
    EXPECT_EQ(h.device.acceptedImage, &firmwareCatalogue[kImageIndex]);
    EXPECT_EQ(h.TickUntil(UpdateStateValue::WaitBurner), 3);            // not yet, not yet, started
    EXPECT_EQ(h.device.startedImage, &firmwareCatalogue[kImageIndex]);  // handed to the burner
    EXPECT_EQ(h.flow.ResultCode(), 0);
    // Ticks without a burn result change nothing. OnBurnResult has to come first, and the tick
    // after it acts on the result.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(h.flow.Tick());
    EXPECT_EQ(h.flow.State(), UpdateStateValue::WaitBurner);
    h.flow.OnBurnResult(-1);
    h.flow.Tick();
    EXPECT_EQ(h.flow.State(), UpdateStateValue::Succeeded);
    EXPECT_EQ(h.view.marks[UpdateStep::Burn], StepMark::Checked);
    h.flow.Tick();
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Update Ok!"}));
    EXPECT_EQ(h.view.status, "Processing, Ok!");
    EXPECT_FALSE(h.flow.Tick());
    EXPECT_EQ(h.flow.Ending(), UpdateEnd::Done);
    EXPECT_EQ(h.device.queries, 0);
    EXPECT_TRUE(h.device.requestedRecords.empty());
}

TEST(Burning, BurnerErrorsAreShownWithTheirCode) {
    // Success is exactly -1, so -7 is here to show that another negative result still counts as an
    // error.
    for (int code : {1, 2, 6, 20, -7}) {
        SCOPED_TRACE(code);
        Harness h(true);
        h.flow.Begin();
        ASSERT_GT(h.TickUntil(UpdateStateValue::WaitBurner), 0);
        h.flow.OnBurnResult(code);
        h.flow.Tick();
        EXPECT_EQ(h.flow.State(), UpdateStateValue::Failed);
        // The box is checked after a failed burn as well: it marks the step as over, not as
        // successful.
        EXPECT_EQ(h.view.marks[UpdateStep::Burn], StepMark::Checked);
        EXPECT_FALSE(h.flow.Tick());
        EXPECT_EQ(h.view.LastBoxFirstLine(), "Code (" + std::to_string(code) + ")");
        EXPECT_NE(h.view.boxes.back().find("can be programmed again from the list"), std::string::npos);
        EXPECT_EQ(h.flow.Ending(), UpdateEnd::Aborted);
    }
    // A burner that cannot start.
    Harness h(true);
    // One tick selects the image and the second tries to launch. Unlike NotYet, a refusal is not
    // retried and fails at once with the code it carries.
    h.device.burnerStarts = {BurnerStart::Refused(20)};
    h.flow.Begin();
    EXPECT_EQ(h.TickUntil(UpdateStateValue::Failed), 2);
    EXPECT_EQ(h.flow.ResultCode(), 20);
}

// Begins the update and lets the burner succeed: the device leaves the bus
// to restart.
void FlashAndDropOff(Harness& h) {
    h.flow.Begin();
    // A failed ASSERT returns from this helper only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop their test too.
    ASSERT_GT(h.TickUntil(UpdateStateValue::WaitBurner), 0);
    h.flow.OnBurnResult(-1);
    // The link must be gone before the tick that takes the burn result. Otherwise the wait for the
    // restart would find the device present and move on, as it does in
    // VariantN.SkipsReadingAndWriting.
    h.device.connected = false;
    h.flow.Tick();
}

TEST(Reboot, DeviceThatNeverReturnsFailsWith50AfterTheCountdown) {
    Harness h;
    h.device.variantN = true;
    WorkflowTestAccess::SetKeepSettings(h.flow, false);
    ASSERT_NO_FATAL_FAILURE(FlashAndDropOff(h));
    ASSERT_EQ(h.flow.State(), UpdateStateValue::WaitReboot);
    EXPECT_EQ(WorkflowTestAccess::RebootCountdown(h.flow), 5000u);
    // The countdown is still at its full 5000 when WaitReboot is entered. The failure comes on the
    // tick after those 5000.
    EXPECT_EQ(h.TickUntil(UpdateStateValue::Failed), 5001);
    EXPECT_EQ(h.flow.ResultCode(), 50);
    EXPECT_FALSE(h.flow.Tick());
    EXPECT_EQ(h.view.LastBoxFirstLine(), "Code (50)");
    EXPECT_EQ(h.flow.Ending(), UpdateEnd::Aborted);
}

TEST(Reboot, ReturningDeviceStartsTheSecondPass) {
    Harness h;
    // With no settings to keep, the first pass skips reading and the second skips writing, which
    // leaves the restart itself to be tested.
    WorkflowTestAccess::SetKeepSettings(h.flow, false);
    // The second pass succeeds only if the device names the flashed image.
    h.device.firmware = kImageName;
    ASSERT_NO_FATAL_FAILURE(FlashAndDropOff(h));
    for (int i = 0; i < 30; ++i) h.flow.Tick();
    // Waiting ticks do not touch the mark, since blinking is a separate call. It is checked once
    // the device is back.
    EXPECT_EQ(h.view.marks[UpdateStep::Reboot], StepMark::Unchecked);
    h.device.connected = true;
    h.flow.Tick();
    EXPECT_EQ(h.flow.Phase(), UpdatePhaseValue::Second);
    EXPECT_EQ(h.flow.State(), UpdateStateValue::AccessReset);
    EXPECT_EQ(h.view.marks[UpdateStep::Reboot], StepMark::Checked);
    EXPECT_EQ(h.pacing.pauses, (std::vector<unsigned>{500}));
    // No information sequence during the second pass.
    EXPECT_FALSE(h.flow.OnLinkConnected());
    // Access granted without settings to write: the firmware it names is
    // checked, then "Update Ok!".
    EXPECT_EQ(h.TickUntil(UpdateStateValue::Succeeded), 4);
    // Reset, query and the granting poll take three of the four ticks, which leaves one for the
    // firmware check that asks for 0x0D.
    EXPECT_EQ(h.device.infoRequests.back(), 0x0D);
}

// The device back after the flash must name the new image: one that names
// the old one, or nothing at all, is no success.
TEST(Reboot, ADeviceBackWithoutNamingTheNewImageFailsWith83) {
    for (const std::string& named : {std::string(kOldFirmware), std::string()}) {
        SCOPED_TRACE("names \"" + named + "\"");
        Harness h;
        WorkflowTestAccess::SetKeepSettings(h.flow, false);
        ASSERT_NO_FATAL_FAILURE(FlashAndDropOff(h));
        // Set after the flash, so that only the second pass sees this name.
        h.device.firmware = named;  // empty: it does not answer 0x0D
        h.device.connected = true;
        h.RunToEnd();
        EXPECT_EQ(h.flow.ResultCode(), 83);
        EXPECT_FALSE(h.flow.Outcome().Succeeded());
        // The box says which image could not be confirmed.
        EXPECT_NE(h.view.LastBoxFirstLine().find(kImageName), std::string::npos) << h.view.LastBoxFirstLine();
    }
}

TEST(WriteSettings, WritesEveryMarkedEntryOnceAndGoesOnAfterAFailure) {
    Harness h;
    // Deliberately out of order, with record 127 last: the writes are expected sorted by id and
    // then by index.
    h.device.marked = {{4, 0}, {15, 0}, {24, 0}, {24, 9}, {28, 4}, {59, 15}, {144, 3}, {202, 0}, {127, 0}};
    h.device.failingWrites = {15};
    // Writing works from the saved copy, so the entries have to be marked before this call.
    // Setting phase and state by hand then skips the flash: an access grant leads to writing in
    // the second phase, but to reading in the first.
    WorkflowTestAccess::SaveSettings(h.flow);
    WorkflowTestAccess::SetPhase(h.flow, UpdatePhaseValue::Second);
    WorkflowTestAccess::SetState(h.flow, UpdateStateValue::AccessWait);
    h.device.accessState = 2;
    h.flow.Tick();
    ASSERT_EQ(h.flow.State(), UpdateStateValue::WriteSettings);
    h.flow.Tick();  // initialising tick
    EXPECT_EQ(h.view.writeRange, 9);
    int ticks = h.TickUntil(UpdateStateValue::Failed);
    // One tick for each saved entry, and the one that finds none left.
    EXPECT_EQ(ticks, 9 + 1);
    // Records 24, 28, 59 and 144 are written with their index, the others with -1 in its place. So
    // {24, 0} keeps its 0 while {4, 0} becomes {4, -1}. Record 15 is listed because the refused
    // write was still attempted, once.
    std::vector<std::pair<int, int>> expected{{4, -1},  {15, -1},  {24, 0},  {24, 9},  {28, 4},
                                              {59, 15}, {127, -1}, {144, 3}, {202, -1}};
    EXPECT_EQ(h.device.writes, expected);
    // Only the refused entry is left unwritten.
    ASSERT_EQ(h.flow.Outcome().unwritten.size(), 1u);
    EXPECT_EQ(h.flow.Outcome().unwritten[0].id, 15);
    // One box for the refused write; the update then fails.
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Write abort at index 15"}));
    EXPECT_EQ(h.flow.ResultCode(), ERR_SETTINGS_NOT_WRITTEN);
    // The gauge counts attempts, so it reaches 9 although only eight writes succeeded.
    EXPECT_EQ(h.view.writeGauge.back(), 9);
    EXPECT_EQ(h.view.marks[UpdateStep::Write], StepMark::Checked);
}

TEST(WriteSettings, EntryMarkedDuringWritingKeepsTheGaugeInRange) {
    Harness h;
    h.device.marked = {{4, 0}};
    WorkflowTestAccess::StartWriting(h.flow);
    h.flow.Tick();
    // These marks arrive after the range was fixed by the one saved entry, so they must not push
    // the gauge past it.
    h.device.marked.insert({10, 0});
    h.device.marked.insert({11, 0});
    h.flow.Tick();
    for (int v : h.view.writeGauge) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, h.view.writeRange);
    }
}

TEST(WriteSettings, ARecordArrivingWhileWritingChangesNothingWritten) {
    // The new firmware may send records of its own after its restart: what
    // was saved before flashing is what the device gets back.
    Harness h;
    h.device.firmware = kImageName;
    h.device.marked = {{4, 0}, {10, 0}, {24, 3}};
    WorkflowTestAccess::StartWriting(h.flow);
    h.flow.Tick();  // initialising tick
    h.flow.Tick();  // record 4
    // Entry {24, 3} is saved but not yet written, and record 11 was never saved. If live records
    // were used, the first would show up as 0xEE bytes and the second as a fourth write.
    h.device.RecordArrives(24, 3, {0xEE, 0xEE});
    h.device.RecordArrives(11, 0, {0xEE, 0xEE});
    ASSERT_GT(h.TickUntil(UpdateStateValue::Idle), 0);
    // The frames as they were before the new records arrived. Without an index a frame carries the
    // id and id ^ 0x5A (4 gives 0x5E); with one it carries id, index and their sum (24 + 3 = 27).
    const std::vector<std::vector<uint8_t>> saved{
        {0x01, 4, 4 ^ 0x5A, 0x11}, {0x01, 10, 10 ^ 0x5A, 0x11}, {0x02, 24, 3, 24 + 3, 0x22}};
    EXPECT_EQ(h.device.writtenFrames, saved);
    EXPECT_EQ(h.view.writeRange, 3);
    EXPECT_EQ(h.view.writeGauge.back(), 3);
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Update Ok!"}));
}

TEST(InfoSequence, SendsTheSixRequestsAndDecidesTheSettingsRows) {
    for (bool variantN : {false, true}) {
        SCOPED_TRACE(variantN);
        Harness h;
        h.device.variantN = variantN;
        ASSERT_TRUE(h.flow.OnLinkConnected());
        int ticks = 0;
        while (h.flow.InfoTick()) ASSERT_LT(++ticks, 20);
        // InfoTick returns true for each of the six requests. The seventh call returns false,
        // which ends the loop uncounted.
        EXPECT_EQ(ticks, 6);
        EXPECT_EQ(h.device.infoRequests, (std::vector<uint8_t>{0x0D, 0x0E, 0x13, 0x0F, 0x10, 0x2B}));
        // Variant N hides the rows (0) and turns off keeping the settings. Until the sequence has
        // decided, rowsShown is -1, which the next test relies on.
        EXPECT_EQ(h.view.rowsShown, variantN ? 0 : 1);
        EXPECT_EQ(h.flow.KeepsSettings(), !variantN);
    }
}

TEST(InfoSequence, UnacknowledgedRequestAbandonsTheSequence) {
    Harness h;
    // 0x0D is acknowledged and 0x0E is not, so the sequence breaks off at its second request.
    h.device.infoResult = [](uint8_t code) { return code == 0x0E ? -1 : 0; };
    ASSERT_TRUE(h.flow.OnLinkConnected());
    EXPECT_TRUE(h.flow.InfoTick());
    EXPECT_TRUE(h.flow.InfoTick());
    // Step 0 is the idle step. InfoTick goes on returning true there without sending, whereas a
    // completed sequence returns false.
    EXPECT_EQ(WorkflowTestAccess::InfoStep(h.flow), 0u);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(h.flow.InfoTick());  // idle, still re-armed
    EXPECT_EQ(h.device.infoRequests, (std::vector<uint8_t>{0x0D, 0x0E}));
    EXPECT_EQ(h.view.rowsShown, -1);
    // A new connection restarts it.
    h.device.infoResult = [](uint8_t) { return 0; };
    ASSERT_TRUE(h.flow.OnLinkConnected());
    EXPECT_EQ(WorkflowTestAccess::InfoStep(h.flow), 1u);
}

TEST(InfoSequence, NotStartedWhileTheBurnerRuns) {
    Harness h;
    // The state is set by hand, as only the guard in OnLinkConnected is of interest: a link that
    // comes up during the burn must not start requests.
    WorkflowTestAccess::SetState(h.flow, UpdateStateValue::WaitBurner);
    EXPECT_FALSE(h.flow.OnLinkConnected());
}

TEST(VariantN, SkipsReadingAndWriting) {
    Harness h;
    h.device.variantN = true;
    h.device.firmware = kImageName;
    // This entry would be written in the second pass if variant N did not skip writing.
    h.device.marked = {{4, 0}};
    ASSERT_TRUE(h.flow.OnLinkConnected());
    // The sequence has to finish before Begin, because it is what turns off keeping the settings
    // for variant N.
    while (h.flow.InfoTick()) {}
    h.flow.Begin();
    ASSERT_GT(h.TickUntil(UpdateStateValue::SelectImage), 0);
    EXPECT_TRUE(h.device.requestedRecords.empty());
    ASSERT_GT(h.TickUntil(UpdateStateValue::WaitBurner), 0);
    // The link stays up here, so the workflow finds the device at once and goes on to the second
    // pass without a countdown.
    h.flow.OnBurnResult(-1);
    ASSERT_GT(h.TickUntil(UpdateStateValue::Succeeded), 0);
    EXPECT_TRUE(h.device.writes.empty());
    EXPECT_EQ(h.flow.Phase(), UpdatePhaseValue::Second);
}

TEST(Blink, AlternatesTheRunningStepsBox) {
    Harness h;
    struct Case {
        UpdateStateValue state;
        bool blinks;
        UpdateStep step;
    };
    // In the rows that do not blink, Burn merely fills the field; the loop leaves them before it
    // reads the step.
    const Case cases[] = {{UpdateStateValue::ReadSettings, true, UpdateStep::Read},
                          {UpdateStateValue::WriteSettings, true, UpdateStep::Write},
                          {UpdateStateValue::SelectImage, true, UpdateStep::Burn},
                          {UpdateStateValue::WaitBurner, true, UpdateStep::Burn},
                          {UpdateStateValue::WaitReboot, true, UpdateStep::Reboot},
                          {UpdateStateValue::LaunchBurner, false, UpdateStep::Burn},
                          {UpdateStateValue::AccessWait, false, UpdateStep::Burn},
                          {UpdateStateValue::Idle, false, UpdateStep::Burn}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        // A copy of the whole view, so that a state that does not blink is shown to leave all
        // marks alone, not just one.
        RecordingView before = h.view;
        WorkflowTestAccess::SetState(h.flow, c.state);
        h.flow.Blink();
        if (!c.blinks) {
            EXPECT_EQ(h.view.marks, before.marks);
            continue;
        }
        EXPECT_EQ(h.view.marks[c.step], StepMark::Undetermined);
        h.flow.Blink();
        EXPECT_EQ(h.view.marks[c.step], StepMark::Unchecked);
        WorkflowTestAccess::MarkStep(h.flow, c.step, StepMark::Checked);
        h.flow.Blink();
        EXPECT_EQ(h.view.marks[c.step], StepMark::Undetermined);
        // The harness is shared by the cases, and Burn is tried twice, for SelectImage and
        // WaitBurner. Left at Undetermined, its box would go to Unchecked on the second try's
        // first blink and fail the check.
        WorkflowTestAccess::MarkStep(h.flow, c.step, StepMark::Unchecked);
    }
}

TEST(CloseHandling, ExitBeforeBeginAbortsCloseBoxIsOk) {
    Harness h;
    EXPECT_TRUE(h.flow.CanClose());
    // Done is the ending before anything has happened, so closing without Exit counts as Done.
    // Pressing Exit turns it into Aborted.
    EXPECT_EQ(h.flow.Ending(), UpdateEnd::Done);
    h.flow.ExitPressed();
    EXPECT_EQ(h.flow.Ending(), UpdateEnd::Aborted);
    h.flow.Begin();
    // Once begun, the run cannot be closed until it has ended;
    // SilentDeviceIsQueriedSixTimesThenFailsWithABox shows closing allowed again.
    EXPECT_FALSE(h.flow.CanClose());
    EXPECT_FALSE(h.view.beginEnabled);
    EXPECT_FALSE(h.view.exitEnabled);
    EXPECT_EQ(h.view.status, "Processing, please wait...");
}

}  // namespace
