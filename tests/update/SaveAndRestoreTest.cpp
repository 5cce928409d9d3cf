// The workflow's two runs that flash nothing: reading and saving the
// settings of a device that keeps them, and writing back a copy its caller
// names (the console updater's settings save and settings restore).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/WorkflowFakes.h"

using namespace workflow_test;

namespace {

// A file that cannot be opened gives an empty string, so the searches for a "written-back" line
// then fail instead of passing unnoticed.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of the test device's class: a plain and an indexed entry, with
// the lengths ScriptedDevice writes.
SettingsCopy CopyOfTwoEntries() {
    SettingsCopy copy;
    copy.productId = 4;
    copy.serial = "00004711";
    copy.firmware = kOldFirmware;
    copy.created = "2026-12-15T13:36:23.123Z";
    // Each entry is record id, index and bytes. Record 4 is the plain one, with index 0; the other
    // is entry 3 of record 24.
    copy.entries = {{4, 0, {0xAB, 0xCD}}, {24, 3, {0x01, 0x02}}};
    return copy;
}

TEST(SaveOnly, ReadsAfterThePasswordAndSavesACopyThatNeedsNoRestore) {
    Harness h;
    h.device.heldRecords = {4, 24, 28};
    // Reports state 3 until a password has arrived and 2 from then on, so the run has to prompt,
    // send the answer and query again before it can read.
    h.device.onQuery = [](ScriptedDevice& d) { d.accessState = d.passwords.empty() ? 3 : 2; };
    h.view.promptAnswers = {{true, "pw"}};
    h.flow.BeginSaveOnly();
    h.RunToEnd();

    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Update Ok!"}));
    EXPECT_EQ(h.device.passwords, (std::vector<wxString>{"pw"}));
    EXPECT_EQ(h.device.acceptCalls, 0);
    EXPECT_EQ(h.device.burnerCalls, 0);
    EXPECT_TRUE(h.device.writes.empty());
    ASSERT_FALSE(h.flow.SavedCopyPath().empty());
    // Record 4, ten entries of 24, five of 28.
    EXPECT_EQ(h.flow.SavedCopy().entries.size(), 16u);
    // The device still holds its settings, so the copy is marked as written back from the start;
    // otherwise it would count as pending and be offered for restoring.
    EXPECT_NE(FileText(h.flow.SavedCopyPath()).find("written-back yes"), std::string::npos);
    // Nothing is offered back to the device afterwards.
    ScriptedDevice device;
    RecordingView view;
    // A second workflow over the same state folder and device record, as when the device is opened
    // again later.
    UpdateWorkflow next(&device, view, TestRecord(), SettingsCopyStore(h.state.Path()));
    EXPECT_FALSE(next.OfferRestore());
}

TEST(SaveOnly, DeviceInItsBootloaderEndsWithNothingDone) {
    Harness h(true);
    h.flow.BeginSaveOnly();
    h.RunToEnd();
    EXPECT_EQ(h.device.acceptCalls, 0);
    EXPECT_EQ(h.device.burnerCalls, 0);
    EXPECT_TRUE(h.device.requestedRecords.empty());
    EXPECT_TRUE(h.state.Files().empty());
    // Only success is ruled out; which other ending is reported is left open.
    EXPECT_NE(h.flow.Ending(), UpdateEnd::Done);
}

// Each round has its own harness and copy. The frames sent must be the same in both; mark changes
// only what the file says afterwards.
TEST(StartRestore, WritesTheNamedCopyAndMarksItOnlyWhenAsked) {
    for (bool mark : {false, true}) {
        SCOPED_TRACE(mark);
        Harness h;
        std::string path, error;
        ASSERT_TRUE(SettingsCopyStore(h.state.Path()).Save(CopyOfTwoEntries(), path, error)) << error;
        ASSERT_TRUE(h.flow.StartRestore(path, CopyOfTwoEntries(), mark, error)) << error;
        h.RunToEnd();
        EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Update Ok!"}));
        EXPECT_EQ(h.device.burnerCalls, 0);
        // A plain entry goes out as 0x01, record id and bytes; an indexed one as 0x02, record id,
        // index and bytes. So entry 3 of record 24 becomes 02 18 03 01 02 in hex.
        EXPECT_EQ(h.device.writtenFrames,
                  (std::vector<std::vector<uint8_t>>{{0x01, 4, 0xAB, 0xCD}, {0x02, 24, 3, 0x01, 0x02}}));
        EXPECT_NE(FileText(path).find(mark ? "written-back yes" : "written-back no"), std::string::npos);
    }
}

// The two entries ahead of the bad one would fit, yet not even they may be sent: the whole copy is
// checked before the first frame. The path names no saved file, as the refusal comes from the
// entries alone.
TEST(StartRestore, CopyThatDoesNotFitSendsNothing) {
    Harness h;
    SettingsCopy copy = CopyOfTwoEntries();
    copy.entries.push_back({24, 4, {0x01, 0x02, 0x03}});  // one byte longer than the class writes
    std::string error;
    EXPECT_FALSE(h.flow.StartRestore("/somewhere/copy.txt", copy, true, error));
    EXPECT_NE(error.find("record 24 entry 4"), std::string::npos) << error;
    // A refused start leaves the workflow idle, with no phase begun.
    EXPECT_EQ(h.flow.State(), UpdateStateValue::Idle);
    EXPECT_EQ(h.flow.Phase(), UpdatePhaseValue::None);
    EXPECT_TRUE(h.device.writtenFrames.empty());

    // Here the copy itself fits, and the device's bootloader mode is the reason for the refusal.
    Harness boot(true);
    EXPECT_FALSE(boot.flow.StartRestore("/somewhere/copy.txt", CopyOfTwoEntries(), true, error));
    EXPECT_NE(error.find("bootloader"), std::string::npos) << error;
}

TEST(StartRestore, CancelledPasswordEndsAsARestoreThatDidNotFinish) {
    Harness h;
    h.device.onQuery = [](ScriptedDevice& d) { d.accessState = 3; };
    std::string path, error;
    ASSERT_TRUE(SettingsCopyStore(h.state.Path()).Save(CopyOfTwoEntries(), path, error)) << error;
    // Starting succeeds, because the password is asked for during the run; the cancellation shows
    // only in the result code and the message box.
    ASSERT_TRUE(h.flow.StartRestore(path, CopyOfTwoEntries(), true, error)) << error;
    h.RunToEnd();
    EXPECT_EQ(h.flow.ResultCode(), ERR_PASSWORD_CANCELLED);
    ASSERT_EQ(h.view.boxes.size(), 1u);
    EXPECT_NE(h.view.boxes[0].find("Writing the saved settings back did not finish"), std::string::npos)
        << h.view.boxes[0];
    EXPECT_TRUE(h.device.writtenFrames.empty());
    // Marking was requested, but the mark belongs to a finished restore, so after the cancellation
    // the copy still counts as not written back.
    EXPECT_NE(FileText(path).find("written-back no"), std::string::npos);
}

}  // namespace
