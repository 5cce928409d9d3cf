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

#include <wx/defs.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "update/UpdateWorkflow.h"

namespace {

// Plain settings records 4, 5, ..., each marked; the device drops off the
// bus at the write of `lostAt`.
class VanishingDevice : public UpdateTarget {
public:
    std::set<std::pair<int, int>> marked;
    bool connected = true;
    int lostAt = -1;
    std::vector<int> writes;  // ids written while connected
    int unacknowledgedRequest = -1;
    std::vector<int> requested;
    int burnerStarts = 0;

    int SendInfoRequest(uint8_t) override { return connected ? 0 : -1; }
    bool IsVariantN() override { return false; }
    bool IsConnected() override { return connected; }
    void SetAccessState(uint8_t state) override { accessState_ = state; }
    uint8_t GetAccessState() override { return accessState_; }
    int SendAccessQuery() override {
        if (connected) accessState_ = 2;
        return connected ? 0 : -1;
    }
    int SendPassword(const wxString&) override { return 0; }
    int RequestRecord(int id) override {
        requested.push_back(id);
        return id == unacknowledgedRequest ? -1 : 0;
    }
    bool AcceptImage(const CatalogueEntry*) override { return true; }
    int StartBurner() override {
        ++burnerStarts;
        return -1;
    }
    unsigned GetPendingCount() override { return static_cast<unsigned>(marked.size()); }
    int EntryCount(int) override { return 0; }
    bool IsEntryMarked(int id, int index) override { return marked.count({id, index}) != 0; }
    int WriteRecord(int id) override {
        if (id == lostAt) connected = false;
        if (!connected) return -1;
        writes.push_back(id);
        return 0;
    }
    int WriteIndexedRecord(int, int) override { return 1; }
    void UnmarkEntry(int id, int index) override { marked.erase({id, index}); }

private:
    uint8_t accessState_ = 0;
};

class CountingView : public UpdateView {
public:
    std::vector<std::string> boxes;
    StepMark marks[4] = {};
    void SetStepMark(UpdateStep step, StepMark mark) override { marks[static_cast<int>(step)] = mark; }
    StepMark GetStepMark(UpdateStep step) const override { return marks[static_cast<int>(step)]; }
    void ShowSettingsRows(bool) override {}
    void SetReadGauge(int) override {}
    void SetWriteRange(int) override {}
    void SetWriteGauge(int) override {}
    void EnableBegin(bool) override {}
    void EnableExit(bool) override {}
    void ShowProcessing() override {}
    void ShowProcessingOk() override {}
    bool PromptPassword(wxString&) override { return false; }
    void ShowSuccessBox() override { boxes.push_back("Update Ok!"); }
    void ShowErrorBox(int code) override { boxes.push_back("Code (" + std::to_string(code) + ")"); }
    void ShowWriteAbortBox(unsigned id) override { boxes.push_back("Write abort at index " + std::to_string(id)); }
    void RequestClose() override {}
    void SetModalResult(int) override {}
    void Pause(unsigned) override {}
    void StartInfoTimer(unsigned) override {}
    void StopInfoTimer() override {}
};

struct Harness {
    VanishingDevice device;
    CountingView view;
    UpdateWorkflow flow{&device, view, false, 0};

    // The second pass, about to write ids 4..13 back.
    Harness() {
        for (int id = 4; id <= 13; ++id) device.marked.insert({id, 0});
        flow.UpdatePhase = 2;
        flow.UpdateState = WriteSettings;
        flow.writeSubState = 99;
    }
    int TickUntil(UpdateStateValue state, int limit = 20000) {
        for (int ticks = 1; ticks <= limit; ++ticks) {
            flow.Tick();
            if (flow.UpdateState == state) return ticks;
        }
        return -1;
    }
};

TEST(ReadLoss, UnacknowledgedRecordRequestFailsTheReadWithCode70) {
    VanishingDevice device;
    device.unacknowledgedRequest = 25;
    CountingView view;
    UpdateWorkflow flow{&device, view, false, 0};
    flow.Begin();
    for (int ticks = 0; ticks < 1000 && flow.UpdateState != Failed; ++ticks) flow.Tick();
    ASSERT_EQ(flow.UpdateState, Failed);
    EXPECT_EQ(flow.resultCode, 70);
    EXPECT_EQ(device.requested.back(), 25) << "nothing requested after it";
    EXPECT_FALSE(flow.Tick());
    EXPECT_EQ(view.boxes, (std::vector<std::string>{"Code (70)"}));
    EXPECT_EQ(device.burnerStarts, 0);
}

TEST(WriteLoss, DeviceBackInTimeGetsEveryEntryWrittenOnce) {
    Harness h;
    h.device.lostAt = 8;
    ASSERT_GT(h.TickUntil(WaitReboot, 50), 0);
    // Nothing written for the lost entry, and it is still pending.
    EXPECT_EQ(h.device.writes, (std::vector<int>{4, 5, 6, 7}));
    EXPECT_TRUE(h.device.IsEntryMarked(8, 0));
    EXPECT_EQ(h.device.GetPendingCount(), 6u);
    for (int i = 0; i < 100; ++i) h.flow.Tick();
    EXPECT_EQ(h.flow.UpdateState, WaitReboot);

    h.device.lostAt = -1;
    h.device.connected = true;
    ASSERT_GT(h.TickUntil(Idle, 2000), 0);
    EXPECT_EQ(h.device.writes, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(h.device.GetPendingCount(), 0u);
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Update Ok!"}));
}

TEST(WriteLoss, DeviceGoneForGoodEndsWithCode50) {
    Harness h;
    h.device.lostAt = 8;
    ASSERT_GT(h.TickUntil(WaitReboot, 50), 0);
    EXPECT_EQ(h.TickUntil(Failed), 5001);
    EXPECT_EQ(h.flow.resultCode, 50);
    EXPECT_FALSE(h.flow.Tick());
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Code (50)"}));
    EXPECT_EQ(h.flow.CloseCode(), wxID_ABORT);
}

TEST(WriteLoss, RefusedWriteOfAConnectedDeviceIsStillReportedAndSkipped) {
    Harness h;
    // Refused, not lost: the device stays connected.
    struct Refusing : VanishingDevice {
        int WriteRecord(int id) override { return id == 6 ? -1 : VanishingDevice::WriteRecord(id); }
    };
    Refusing device;
    device.marked = h.device.marked;
    UpdateWorkflow flow{&device, h.view, false, 0};
    flow.UpdatePhase = 2;
    flow.UpdateState = WriteSettings;
    flow.writeSubState = 99;
    for (int ticks = 0; ticks < 1000 && flow.UpdateState != Idle; ++ticks) flow.Tick();
    EXPECT_EQ(flow.UpdateState, Idle);
    EXPECT_EQ(device.writes, (std::vector<int>{4, 5, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Write abort at index 6", "Update Ok!"}));
}

}  // namespace
