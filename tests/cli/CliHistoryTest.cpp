// The update history the console writes: one record for each update,
// restore and settings save it runs against simulated devices on the
// virtual clock, and an update that goes on when the history cannot be
// written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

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

// The tests that build the history folder themselves expect mkdir to return 0, so stateHome must
// hold no mrq03-configure folder when such a test begins.
class CliHistory : public CliTest {
protected:
    // Reads the history back through UpdateHistory itself. A failed read or a warning is reported
    // with EXPECT, so the test goes on with whatever was read; callers therefore assert the size
    // before they index.
    std::vector<HistoryRecord> Records() {
        std::vector<HistoryRecord> records;
        std::vector<std::string> warnings;
        std::string error;
        EXPECT_TRUE(UpdateHistory(stateHome + "/mrq03-configure").Read(records, warnings, error)) << error;
        EXPECT_TRUE(warnings.empty());
        return records;
    }
};

// The four runs share one device and one history file, so their order matters: each step checks
// the record just added at the end, and the restore needs the copy saved by the failed update.
TEST_F(CliHistory, UpdateFailureAfterFlashingSaveAndRestoreAreEachRecorded) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    warden->PlugRunning();

    // A success.
    const auto update = RunCommand({"update", "10000004", "--yes"});
    ASSERT_EQ(update.status, cli::kExitSuccess) << update.err;
    std::vector<HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    // Taken by value, so it does not dangle when records is assigned again after the next run.
    const HistoryRecord success = records[0];
    EXPECT_EQ(success.frontEnd, "console");
    EXPECT_EQ(success.kind, "update");
    EXPECT_EQ(success.productId, 4);
    EXPECT_EQ(success.name, "WARDEN");
    EXPECT_EQ(success.model, "HGW30RS");
    EXPECT_EQ(success.serial, "10000004");
    EXPECT_EQ(success.firmwareBefore, "QF1A.01.040.0000");
    EXPECT_FALSE(success.image.empty());
    EXPECT_NE(success.image, success.firmwareBefore);
    // A version such as QF1A.01.040.0000 is exactly 16 characters long, so only that part is
    // compared and anything that follows it in either string is ignored.
    EXPECT_EQ(success.firmwareAfter.substr(0, 16), success.image.substr(0, 16));
    EXPECT_EQ(success.code, kResultSuccess);
    EXPECT_EQ(success.outcome, "success");
    EXPECT_FALSE(success.interrupted);
    EXPECT_GT(success.settingsRead, 10);
    // A full success means each setting read before flashing was written back, so the two counts
    // match and the not-written count is zero.
    EXPECT_EQ(success.settingsWritten, success.settingsRead);
    EXPECT_EQ(success.settingsNotWritten, 0);
    ASSERT_EQ(SavedCopies().size(), 1u);
    EXPECT_EQ(success.savedCopy, SavedCopies()[0]);
    // Minutes of device time on the virtual clock; the stamps are UTC.
    EXPECT_GT(success.durationMs, 1000);
    // The stamps are compared as text, which gives time order because they have a fixed width with
    // the largest unit first.
    EXPECT_LT(success.start, success.end);
    EXPECT_EQ(success.end.back(), 'Z');

    // A failure after flashing: record 14 never reaches the device again.
    warden->Application()->SetLostPrefix({0x01, 14});
    // The loss set above stays in force for this whole run, so the write-back of settings cannot
    // complete although the flashing does.
    const auto failed = RunCommand({"update", "10000004", "--yes"});
    ASSERT_EQ(failed.status, 82) << failed.err;
    records = Records();
    ASSERT_EQ(records.size(), 2u);
    const HistoryRecord failure = records[1];
    EXPECT_EQ(failure.kind, "update");
    EXPECT_EQ(failure.code, 82);
    EXPECT_EQ(failure.outcome, "settings were not all written back");
    EXPECT_GT(failure.settingsNotWritten, 0);
    // The two counts must add up to the settings read, so a setting that is lost is counted as not
    // written instead of dropping out of the record.
    EXPECT_EQ(failure.settingsWritten + failure.settingsNotWritten, failure.settingsRead);
    ASSERT_EQ(SavedCopies().size(), 2u);
    // Index 1 relies on SavedCopies listing the older copy first; the first update's copy is still
    // there beside it.
    EXPECT_EQ(failure.savedCopy, SavedCopies()[1]);
    // The record is the link to recovery: its savedCopy is passed unchanged to the restore command
    // below.
    const std::string pending = failure.savedCopy;

    // A save: nothing flashed, nothing to write.
    warden->Application()->SetLostPrefix({});
    // The empty prefix lifts the loss. Without that, the restore further down could not write back
    // all settings either.
    const auto save = RunCommand({"settings", "save", "10000004", scratch + "/bench.txt"});
    ASSERT_EQ(save.status, cli::kExitSuccess) << save.err;
    records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].kind, "save");
    EXPECT_EQ(records[2].code, kResultSuccess);
    EXPECT_EQ(records[2].image, "");
    EXPECT_GT(records[2].settingsRead, 10);
    // For a save, written and not written are both zero although settings were read, so the sum
    // that holds for an update does not hold here.
    EXPECT_EQ(records[2].settingsWritten, 0);
    EXPECT_EQ(records[2].settingsNotWritten, 0);

    // A restore of the copy the failure left.
    const auto restore = RunCommand({"settings", "restore", pending});
    ASSERT_EQ(restore.status, cli::kExitSuccess) << restore.err;
    records = Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].kind, "restore");
    EXPECT_EQ(records[3].code, kResultSuccess);
    // A restore names the file it was given as its saved copy.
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
    // mkdir makes one level at a time, so the parent has to come first. The folder named
    // history.jsonl then makes opening the history for writing fail.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/history.jsonl").c_str(), 0700), 0);

    const auto run = RunCommand({"update", "10000004", "--yes"});
    EXPECT_EQ(run.status, cli::kExitSuccess) << run.err;
    const std::string note = "the update history could not be written";
    const size_t at = run.err.find(note);
    // This has to be an ASSERT: npos + 1 wraps to 0, so the search for a second note would start
    // at the beginning again.
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(note, at + 1), std::string::npos) << run.err;
    // Checks on the device side that the transfer ran to its end, not just that the command
    // reported success.
    EXPECT_TRUE(warden->Bootloader()->GetTransfer().finished);
}

// Builds a record for the listing test, in which only serial, time, code and outcome vary. Start
// and end are the same stamp although durationMs says 61000, so the record suits tests that don't
// compare the two.
HistoryRecord Recorded(const std::string& serial, const std::string& start, int code, const std::string& words) {
    HistoryRecord r;
    r.start = start;
    r.end = start;
    r.frontEnd = "window";
    r.kind = "update";
    r.productId = 4;
    r.name = "WARDEN";
    r.model = "HGW30RS";
    r.serial = serial;
    r.firmwareBefore = "QF1A.01.040.0000";
    r.image = "QF1A.01.047.0000";
    r.code = code;
    r.outcome = words;
    r.durationMs = 61000;
    return r;
}

TEST_F(CliHistory, HistoryPrintsNewestFirstBySerialAndDaySkippingADamagedLine) {
    const std::string folder = stateHome + "/mrq03-configure";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    {
        // The inner block closes the stream, which flushes the file before the first command reads
        // it. The cut-off text carries its own newline, so it stays a line by itself, the second
        // of four.
        std::ofstream file(folder + "/history.jsonl", std::ios::binary);
        file << FormatHistoryLine(Recorded("100\x1b[2J", "2026-12-14T10:00:00.000Z", -1, "success"))
             << "{\"start\":\"2026-12-15T\n"
             << FormatHistoryLine(Recorded("200", "2026-12-15T00:00:00.000Z", 82, "settings were not all written back"))
             << FormatHistoryLine(Recorded("100\x1b[2J", "2026-12-16T09:30:00.000Z", 50, "the device did not come back"));
    }

    const auto table = RunCommand({"history"});
    ASSERT_EQ(table.status, cli::kExitSuccess) << table.err;
    // One warning for the damaged line, naming it.
    EXPECT_NE(table.err.find("line 2"), std::string::npos) << table.err;
    // If the first newline is also the last character, the error output is exactly one line.
    EXPECT_EQ(table.err.find('\n'), table.err.size() - 1) << table.err;
    // The table prints the stamp with a space for the T and without milliseconds or Z. Comparing
    // the positions found gives the order of the rows.
    const size_t newest = table.out.find("2026-12-16 09:30:00");
    const size_t middle = table.out.find("2026-12-15 00:00:00");
    const size_t oldest = table.out.find("2026-12-14 10:00:00");
    ASSERT_NE(newest, std::string::npos) << table.out;
    ASSERT_NE(middle, std::string::npos) << table.out;
    ASSERT_NE(oldest, std::string::npos) << table.out;
    EXPECT_LT(newest, middle);
    EXPECT_LT(middle, oldest);
    EXPECT_NE(table.out.find("82 settings were not all written back"), std::string::npos) << table.out;
    // A device's text never reaches the terminal as a control sequence.
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos);

    const auto one = RunCommand({"history", "200"});
    ASSERT_EQ(one.status, cli::kExitSuccess) << one.err;
    EXPECT_NE(one.out.find("2026-12-15 00:00:00"), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("2026-12-14"), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("2026-12-16"), std::string::npos) << one.out;

    // The day itself counts from its first millisecond (UTC).
    const auto json = RunCommand({"history", "--json", "--since", "2026-12-15"});
    ASSERT_EQ(json.status, cli::kExitSuccess) << json.err;
    clitest::Json value;
    std::string error;
    ASSERT_TRUE(clitest::Json::Parse(json.out, value, error)) << error << "\n" << json.out;
    ASSERT_EQ(value.kind, clitest::Json::Kind::Array);
    // The record at 2026-12-15T00:00:00.000Z lies exactly on the limit and is kept, while the one
    // from 2026-12-14 is dropped, which leaves two.
    ASSERT_EQ(value.items.size(), 2u);
    EXPECT_EQ(value.items[0].fields.at("start").text, "2026-12-16T09:30:00.000Z");
    // Unlike the table, the JSON gives back the serial with its escape character intact once
    // parsed.
    EXPECT_EQ(value.items[0].fields.at("serial").text, "100\x1b[2J");
    EXPECT_EQ(value.items[0].fields.at("code").number, 50);
    EXPECT_EQ(value.items[1].fields.at("serial").text, "200");
    EXPECT_EQ(value.items[1].fields.at("interrupted").kind, clitest::Json::Kind::Bool);

    // A serial that matches nothing is no error: the output is still a valid, empty array.
    const auto none = RunCommand({"history", "--json", "300"});
    EXPECT_EQ(none.status, cli::kExitSuccess);
    EXPECT_EQ(none.out, "[]\n");
}

TEST_F(CliHistory, HistoryRefusesABadDateAndAnUnreadableFile) {
    // Each date breaks a different rule: month 13, 29 February in a common year, missing zero
    // padding, a word, and a time after the day.
    for (const char* date : {"2026-13-01", "2026-02-29", "2026-2-3", "yesterday", "2026-12-15T10:00"}) {
        const auto run = RunCommand({"history", "--since", date});
        EXPECT_EQ(run.status, cli::kExitUsage) << date;
    }
    // 2028 is a leap year, so this day exists. No history file has been made yet, so this also
    // shows that a missing history counts as success.
    EXPECT_EQ(RunCommand({"history", "--since", "2028-02-29"}).status, cli::kExitSuccess);
    EXPECT_EQ(RunCommand({"history", "--image", "x"}).status, cli::kExitUsage);
    // The command takes at most one serial.
    EXPECT_EQ(RunCommand({"history", "1", "2"}).status, cli::kExitUsage);

    const std::string folder = stateHome + "/mrq03-configure";
    // This succeeds only if the history commands above did not create the folder themselves.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/history.jsonl").c_str(), 0700), 0);
    // Unlike a missing file, a path that exists but cannot be read as a file is an error; it must
    // be named, with nothing on standard output.
    const auto run = RunCommand({"history"});
    EXPECT_EQ(run.status, cli::kExitFileError) << run.err;
    EXPECT_NE(run.err.find("history.jsonl"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
}

}  // namespace
