// The update history the console writes: one record for each update,
// restore and settings save it runs against simulated devices on the
// virtual clock, and an update that goes on when the history cannot be
// written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/ExitStatus.h"
#include "sim/FamilyDevice.h"
#include "sim/SimBus.h"
#include "update/UpdateHistory.h"
#include "update/UpdateState.h"

using clitest::CliTest;
using clitest::RunCommand;

namespace {

class CliHistory : public CliTest {
protected:
    std::vector<HistoryRecord> Records() {
        std::vector<HistoryRecord> records;
        std::vector<std::string> warnings;
        std::string error;
        EXPECT_TRUE(UpdateHistory(stateHome + "/mrq03-configure").Read(records, warnings, error)) << error;
        EXPECT_TRUE(warnings.empty());
        return records;
    }
};

TEST_F(CliHistory, UpdateFailureAfterFlashingSaveAndRestoreAreEachRecorded) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    warden->PlugRunning();

    // A success.
    const auto update = RunCommand({"update", "10000004", "--yes"});
    ASSERT_EQ(update.status, cli::kExitSuccess) << update.err;
    std::vector<HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    const HistoryRecord success = records[0];
    EXPECT_EQ(success.frontEnd, "console");
    EXPECT_EQ(success.kind, "update");
    EXPECT_EQ(success.productId, 4);
    EXPECT_FALSE(success.model.empty());
    EXPECT_EQ(success.serial, "10000004");
    EXPECT_EQ(success.firmwareBefore, "QF1A.01.040.0000");
    EXPECT_FALSE(success.image.empty());
    EXPECT_NE(success.image, success.firmwareBefore);
    EXPECT_EQ(success.firmwareAfter.substr(0, 16), success.image.substr(0, 16));
    EXPECT_EQ(success.code, kResultSuccess);
    EXPECT_EQ(success.outcome, "success");
    EXPECT_FALSE(success.interrupted);
    EXPECT_GT(success.settingsRead, 10);
    EXPECT_EQ(success.settingsWritten, success.settingsRead);
    EXPECT_EQ(success.settingsNotWritten, 0);
    ASSERT_EQ(SavedCopies().size(), 1u);
    EXPECT_EQ(success.savedCopy, SavedCopies()[0]);
    // Minutes of device time on the virtual clock; the stamps are UTC.
    EXPECT_GT(success.durationMs, 1000);
    EXPECT_LT(success.start, success.end);
    EXPECT_EQ(success.end.back(), 'Z');

    // A failure after flashing: record 14 never reaches the device again.
    warden->Application()->SetLostPrefix({0x01, 14});
    const auto failed = RunCommand({"update", "10000004", "--yes"});
    ASSERT_EQ(failed.status, 82) << failed.err;
    records = Records();
    ASSERT_EQ(records.size(), 2u);
    const HistoryRecord failure = records[1];
    EXPECT_EQ(failure.kind, "update");
    EXPECT_EQ(failure.code, 82);
    EXPECT_EQ(failure.outcome, "settings were not all written back");
    EXPECT_GT(failure.settingsNotWritten, 0);
    EXPECT_EQ(failure.settingsWritten + failure.settingsNotWritten, failure.settingsRead);
    ASSERT_EQ(SavedCopies().size(), 2u);
    EXPECT_EQ(failure.savedCopy, SavedCopies()[1]);
    const std::string pending = failure.savedCopy;

    // A save: nothing flashed, nothing to write.
    warden->Application()->SetLostPrefix({});
    const auto save = RunCommand({"settings", "save", "10000004", scratch + "/bench.txt"});
    ASSERT_EQ(save.status, cli::kExitSuccess) << save.err;
    records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].kind, "save");
    EXPECT_EQ(records[2].code, kResultSuccess);
    EXPECT_EQ(records[2].image, "");
    EXPECT_GT(records[2].settingsRead, 10);
    EXPECT_EQ(records[2].settingsWritten, 0);
    EXPECT_EQ(records[2].settingsNotWritten, 0);

    // A restore of the copy the failure left.
    const auto restore = RunCommand({"settings", "restore", pending});
    ASSERT_EQ(restore.status, cli::kExitSuccess) << restore.err;
    records = Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].kind, "restore");
    EXPECT_EQ(records[3].code, kResultSuccess);
    EXPECT_EQ(records[3].savedCopy, pending);
    EXPECT_EQ(records[3].image, "");
    EXPECT_EQ(records[3].settingsWritten, records[3].settingsRead);
    EXPECT_EQ(records[3].settingsNotWritten, 0);

    // Newest last, each after the one before.
    for (size_t i = 1; i < records.size(); ++i) EXPECT_LE(records[i - 1].end, records[i].start);
}

TEST_F(CliHistory, AnUpdateThatCannotWriteItsHistorySucceedsAndSaysSoOnce) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    warden->PlugRunning();
    // A folder where the file should be.
    const std::string folder = stateHome + "/mrq03-configure";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/history.jsonl").c_str(), 0700), 0);

    const auto run = RunCommand({"update", "10000004", "--yes"});
    EXPECT_EQ(run.status, cli::kExitSuccess) << run.err;
    const std::string note = "the update history could not be written";
    const size_t at = run.err.find(note);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(note, at + 1), std::string::npos) << run.err;
    EXPECT_TRUE(warden->Bootloader()->GetTransfer().finished);
}

}  // namespace
