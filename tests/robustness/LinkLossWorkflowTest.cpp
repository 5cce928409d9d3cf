// The device lost, or no longer acknowledging, while its settings are read
// or written back; tick by tick and without a display.
//
// Reading: a record request the device never acknowledged fails the read
// with code 70 before anything is flashed (its setting would otherwise be
// lost, and the requests behind it would never reach the device).
//
// Writing: a write that fails because the device is gone does not count as
// done: the entry stays pending, the workflow waits for the device as after
// flashing, and writing resumes with what is still pending; a device that
// does not come back ends the update with code 50 instead of a write-abort
// box for every remaining entry and "Update Ok!".
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/WorkflowFakes.h"
#include "tests/support/WorkflowTestAccess.h"

namespace {

using namespace workflow_test;

// The second pass, about to write plain records 4..13 back to a device that
// runs the new firmware; it drops off the bus at the write of `lostAt`.
struct LossHarness : Harness {
    int lostAt = -1;
    LossHarness() {
        for (int id = 4; id <= 13; ++id) device.marked.insert({id, 0});
        device.firmware = kImageName;
        device.beforeWrite = [this](ScriptedDevice& d, int id, int) {
            if (id == lostAt) d.connected = false;
        };
        WorkflowTestAccess::StartWriting(flow);
    }
    std::vector<int> WrittenIds() const {
        std::vector<int> ids;
        for (const auto& w : device.writes) ids.push_back(w.first);
        return ids;
    }
};

TEST(ReadLoss, UnacknowledgedRecordRequestFailsTheReadWithCode70) {
    Harness h;
    h.device.unacknowledgedRequests = {25};
    h.flow.Begin();
    for (int ticks = 0; ticks < 1000 && h.flow.State() != UpdateStateValue::Failed; ++ticks) h.flow.Tick();
    ASSERT_EQ(h.flow.State(), UpdateStateValue::Failed);
    EXPECT_EQ(h.flow.ResultCode(), 70);
    EXPECT_EQ(h.device.requestedRecords.back(), 25) << "nothing requested after it";
    EXPECT_FALSE(h.flow.Tick());
    EXPECT_EQ(h.view.LastBoxFirstLine(), "Code (70)");
    EXPECT_EQ(h.device.burnerCalls, 0);
}

TEST(WriteLoss, DeviceBackInTimeGetsEveryEntryWrittenOnce) {
    LossHarness h;
    h.lostAt = 8;
    ASSERT_GT(h.TickUntil(UpdateStateValue::WaitReboot, 50), 0);
    // Nothing written for the lost entry, and it is still to be written.
    EXPECT_EQ(h.WrittenIds(), (std::vector<int>{4, 5, 6, 7}));
    ASSERT_EQ(h.flow.Outcome().unwritten.size(), 6u);
    EXPECT_EQ(h.flow.Outcome().unwritten[0].id, 8);
    for (int i = 0; i < 100; ++i) h.flow.Tick();
    EXPECT_EQ(h.flow.State(), UpdateStateValue::WaitReboot);

    h.lostAt = -1;
    h.device.connected = true;
    ASSERT_GT(h.TickUntil(UpdateStateValue::Idle, 2000), 0);
    EXPECT_EQ(h.WrittenIds(), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_TRUE(h.flow.Outcome().unwritten.empty());
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Update Ok!"}));
}

TEST(WriteLoss, DeviceGoneForGoodEndsWithCode50) {
    LossHarness h;
    h.lostAt = 8;
    ASSERT_GT(h.TickUntil(UpdateStateValue::WaitReboot, 50), 0);
    EXPECT_EQ(h.TickUntil(UpdateStateValue::Failed), 5001);
    EXPECT_EQ(h.flow.ResultCode(), 50);
    EXPECT_FALSE(h.flow.Tick());
    EXPECT_EQ(h.view.LastBoxFirstLine(), "Code (50)");
    EXPECT_EQ(h.flow.Ending(), UpdateEnd::Aborted);
}

TEST(WriteLoss, RefusedWriteOfAConnectedDeviceIsReportedOnceAndFailsTheUpdate) {
    LossHarness h;
    // Refused, not lost: the device stays connected.
    h.device.failingWrites = {6};
    for (int ticks = 0; ticks < 1000 && h.flow.State() != UpdateStateValue::Idle; ++ticks) h.flow.Tick();
    EXPECT_EQ(h.flow.State(), UpdateStateValue::Idle);
    EXPECT_EQ(h.WrittenIds(), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    ASSERT_EQ(h.view.boxes.size(), 2u);
    EXPECT_EQ(h.view.boxes[0], "Write abort at index 6");
    EXPECT_EQ(h.flow.ResultCode(), ERR_SETTINGS_NOT_WRITTEN);
    EXPECT_EQ(h.flow.Ending(), UpdateEnd::Aborted);
}

}  // namespace
