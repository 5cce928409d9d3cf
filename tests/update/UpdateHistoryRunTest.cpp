// The update history the window's runs write, on the virtual clock: the
// update dialog's runner records a success, a failure after flashing and a
// restore, each before its box is shown; a password question cancelled
// before anything was read leaves no record; a history that cannot be
// written adds no box.
#include <sys/stat.h>
#include <wx/string.h>

#include <string>
#include <vector>

#include "common/FixedText.h"
#include "sim/FamilyDevice.h"
#include "tests/support/VirtualUpdate.h"
#include "update/UpdateHistory.h"
#include "update/UpdateRunner.h"

namespace {

using virtual_update::DialogRun;
using virtual_update::UserView;

class WindowHistory : public virtual_update::VirtualUpdateFixture {
protected:
    std::vector<HistoryRecord> Records() const {
        std::vector<HistoryRecord> records;
        std::vector<std::string> warnings;
        std::string error;
        EXPECT_TRUE(UpdateHistory(state.Path()).Read(records, warnings, error)) << error;
        EXPECT_TRUE(warnings.empty());
        return records;
    }
};

TEST_F(WindowHistory, SuccessFailureAfterFlashingAndRestoreAreRecordedBeforeTheirBox) {
    auto warden = sim::FamilyDevice::Make(4, L"00004711", L"Warden", 99, "QF1A.01.040.0000");
    warden->Application()->SetPassword("bench-secret");
    warden->PlugRunning();

    // Cancelled at the password question: nothing read, nothing recorded.
    UserView cancelled;
    ASSERT_TRUE(RunDialog(Listed(L"00004711"), cancelled).closed);
    EXPECT_EQ(cancelled.prompts, 1);
    EXPECT_TRUE(Records().empty());

    std::vector<size_t> recordsAtBox;
    auto user = [&] {
        UserView view;
        view.promptAnswers = {{true, "bench-secret"}, {true, "bench-secret"}, {true, "bench-secret"}};
        view.onBox = [&](const std::string&) { recordsAtBox.push_back(Records().size()); };
        return view;
    };

    UserView first = user();
    const DialogRun success = RunDialog(Listed(L"00004711"), first);
    ASSERT_TRUE(success.closed);
    EXPECT_EQ(success.result, wxID_OK);
    std::vector<HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].frontEnd, "window");
    EXPECT_EQ(records[0].kind, "update");
    EXPECT_EQ(records[0].serial, "00004711");
    // As the device list names it, and its "Device" column.
    EXPECT_EQ(wxString::FromUTF8(records[0].name), wxString(FieldText(Listed(L"00004711").name)));
    EXPECT_EQ(records[0].model, "HGW30RS");
    EXPECT_EQ(records[0].code, kResultSuccess);
    EXPECT_EQ(records[0].firmwareBefore, "QF1A.01.040.0000");
    EXPECT_EQ(records[0].firmwareAfter.substr(0, 16), records[0].image.substr(0, 16));
    EXPECT_GT(records[0].settingsRead, 10);
    EXPECT_EQ(records[0].settingsWritten, records[0].settingsRead);
    EXPECT_EQ(recordsAtBox, std::vector<size_t>{1});

    // Record 14 is lost on the way back: the update fails after flashing.
    warden->Application()->SetLostPrefix({0x01, 14});
    UserView second = user();
    const DialogRun failure = RunDialog(Listed(L"00004711"), second);
    ASSERT_TRUE(failure.closed);
    EXPECT_EQ(failure.result, wxID_ABORT);
    records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].code, 82);
    EXPECT_GT(records[1].settingsNotWritten, 0);
    EXPECT_FALSE(records[1].savedCopy.empty());
    ASSERT_FALSE(recordsAtBox.empty());
    EXPECT_EQ(recordsAtBox.back(), 2u) << "recorded before the error box";

    // The next dialog offers that copy and writes it back.
    warden->Application()->SetLostPrefix({});
    UserView third = user();
    const DialogRun restore = RunDialog(Listed(L"00004711"), third);
    ASSERT_TRUE(restore.closed);
    EXPECT_TRUE(restore.restoreRan);
    records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].kind, "restore");
    EXPECT_EQ(records[2].code, kResultSuccess);
    EXPECT_EQ(records[2].savedCopy, records[1].savedCopy);
    EXPECT_EQ(records[2].settingsNotWritten, 0);
    EXPECT_EQ(recordsAtBox.back(), 3u);
}

TEST_F(WindowHistory, AHistoryThatCannotBeWrittenAddsNoBox) {
    auto warden = sim::FamilyDevice::Make(4, L"00004711", L"Warden", 99, "QF1A.01.040.0000");
    warden->PlugRunning();
    // A folder where the file should be.
    ASSERT_EQ(mkdir((state.Path() + "/" + UpdateHistory::kFileName).c_str(), 0700), 0);
    UserView view;
    const DialogRun run = RunDialog(Listed(L"00004711"), view);
    virtual_update::ExpectPlainSuccess(run, view);
    EXPECT_TRUE(warden->Bootloader()->GetTransfer().finished);
}

}  // namespace
