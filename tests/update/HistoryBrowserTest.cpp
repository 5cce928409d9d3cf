// The window's view of the update history without its widgets: the rows
// newest first, which rows belong to a device with a saved copy that was not
// written back, the line under the table, and what choosing a row leads to.
// No device, no display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/FixedText.h"
#include "tests/support/HistorySamples.h"
#include "tests/support/WorkflowFakes.h"
#include "update/HistoryBrowser.h"

namespace {

using workflow_test::SampleCopy;
using workflow_test::TemporaryFolder;
using workflow_test::TestRecord;

// Lines go out without a separator, so each must bring its own newline. Opening the stream empties
// an existing file, so a second call replaces the history rather than adding to it.
void WriteHistory(const std::string& folder, const std::vector<std::string>& lines) {
    std::ofstream file(folder + "/" + UpdateHistory::kFileName, std::ios::binary);
    for (const std::string& line : lines) file << line;
}

void SaveCopy(const SettingsCopyStore& store, const std::string& serial, bool writtenBack) {
    SettingsCopy copy = SampleCopy(serial);  // product id 9
    copy.writtenBack = writtenBack;
    std::string path, error;
    // A failed ASSERT returns from this helper only; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(store.Save(copy, path, error)) << error;
}

// The file holds four good lines in time order with two damaged ones in between. The listing must
// turn the good ones round and count the others.
TEST(HistoryListing, RowsNewestFirstWithTheirDevicesPendingCopiesAndTheDamageNoted) {
    TemporaryFolder state;
    const SettingsCopyStore copies(state.Path());
    SaveCopy(copies, "00000001", false);  // pending
    SaveCopy(copies, "00000002", true);   // written back: nothing to offer
    WriteHistory(state.Path(),
                 {FormatHistoryLine(NotWrittenBackRecord(9, "00000001", "2026-12-14T08:00:00.000Z")),
                  "{\"start\":\"2026-12-14T\n",
                  FormatHistoryLine(NotWrittenBackRecord(9, "00000002", "2026-12-15T08:00:00.000Z")),
                  FormatHistoryLine(NotWrittenBackRecord(7, "00000001", "2026-12-15T09:00:00.000Z")), "not a record\n",
                  FormatHistoryLine(NotWrittenBackRecord(9, "00000001", "2026-12-16T08:00:00.000Z"))});

    // The pendingCopy flags run parallel to records. Rows 0 and 3 are product 9 with serial
    // 00000001, whose copy is pending; row 1 has that serial under product 7, and the copy for row
    // 2 was already written back.
    const HistoryListing listing = ListHistory(UpdateHistory(state.Path()), copies);
    EXPECT_FALSE(listing.readFailed);
    std::vector<std::string> starts;
    for (const HistoryRecord& r : listing.records) starts.push_back(r.start);
    EXPECT_EQ(starts, (std::vector<std::string>{"2026-12-16T08:00:00.000Z", "2026-12-15T09:00:00.000Z",
                                                "2026-12-15T08:00:00.000Z", "2026-12-14T08:00:00.000Z"}));
    // Both rows of 9/00000001; not the same serial under another product id.
    EXPECT_EQ(listing.pendingCopy, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(listing.note, "2 lines of the history could not be read and are not shown.");
}

// One folder goes through three states in turn: no history file, a file with only a damaged line,
// and a path that cannot be read as a file. The order matters, as each step builds on what the
// last one left.
TEST(HistoryListing, EmptyMissingAndUnreadableHistoriesSaySo) {
    TemporaryFolder state;
    const SettingsCopyStore copies(state.Path());
    const UpdateHistory history(state.Path());

    HistoryListing missing = ListHistory(history, copies);
    EXPECT_TRUE(missing.records.empty());
    EXPECT_FALSE(missing.readFailed);
    EXPECT_EQ(missing.note, "No updates recorded.");

    // No record survives, yet the damage must still be mentioned, here in the singular: "1 line"
    // and "is" where two damaged lines give "2 lines" and "are".
    WriteHistory(state.Path(), {"{\"start\":\n"});
    HistoryListing onlyDamage = ListHistory(history, copies);
    EXPECT_TRUE(onlyDamage.records.empty());
    EXPECT_EQ(onlyDamage.note, "No updates recorded. 1 line of the history could not be read and is not shown.");

    // A directory in place of the file makes reading fail even for root, whom permission bits
    // would not stop. The file has to go first, because mkdir fails on a name that exists.
    ASSERT_EQ(unlink(history.Path().c_str()), 0);
    ASSERT_EQ(mkdir(history.Path().c_str(), 0700), 0);
    HistoryListing unreadable = ListHistory(history, copies);
    EXPECT_TRUE(unreadable.readFailed);
    EXPECT_TRUE(unreadable.records.empty());
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix; the reason that follows it is left open.
    EXPECT_EQ(unreadable.note.rfind("The update history cannot be read: ", 0), 0u) << unreadable.note;
    EXPECT_NE(unreadable.note.find(UpdateHistory::kFileName), std::string::npos) << unreadable.note;
}

// Everything except the product id, serial and blocked flag comes from TestRecord, so the listed
// devices differ in these three alone.
DeviceRecord Listed(uint16_t productId, const wchar_t* serial, bool blocked = false) {
    DeviceRecord record = TestRecord();
    record.productId = productId;
    CopyWideText(record.serial, serial);
    record.blocked = blocked;
    return record;
}

TEST(HistoryRestore, APendingRowOpensItsListedDeviceOrSaysWhyNot) {
    using Kind = HistoryRestoreStep::Kind;
    // Each look-alike shares just one half of the row's identity: this one the serial, the next
    // one the product id. Matching on either half alone would open the wrong device.
    const DeviceRecord otherProduct = Listed(7, L"00000001");
    const DeviceRecord otherSerial = Listed(9, L"00000011");
    const DeviceRecord theDevice = Listed(9, L"00000001");
    const DeviceRecord theDeviceBlocked = Listed(9, L"00000001", true);
    const HistoryRecord row = NotWrittenBackRecord(9, "00000001", "2026-12-16T08:00:00.000Z");
    struct Case {
        const char* name;
        bool pending;
        // Points at the records above, which must outlive the table.
        std::vector<const DeviceRecord*> listed;
        Kind kind;
        // Position in listed of the device to open, checked only for OpenDevice: 2 where the match
        // comes after both look-alikes. The 0 in the other cases is just a filler.
        size_t device;
    };
    const std::vector<Case> cases = {
        {"no pending copy, device listed", false, {&theDevice}, Kind::Nothing, 0},
        {"listed among others", true, {&otherProduct, &otherSerial, &theDevice}, Kind::OpenDevice, 2},
        {"only look-alikes listed", true, {&otherProduct, &otherSerial}, Kind::PlugIn, 0},
        {"nothing listed", true, {}, Kind::PlugIn, 0},
        {"listed but blocked", true, {&otherSerial, &theDeviceBlocked}, Kind::CannotOpen, 0},
    };
    for (const Case& c : cases) {
        // A pending copy is needed before the list counts at all: the first case lists the right
        // device and still expects Nothing.
        const HistoryRestoreStep step = HistoryRestoreStepFor(row, c.pending, c.listed);
        EXPECT_EQ(step.kind, c.kind) << c.name;
        if (c.kind == Kind::OpenDevice) {
            EXPECT_EQ(step.device, c.device) << c.name;
        }
        if (c.kind == Kind::PlugIn) {
            // With nothing listed, the name and serial can only come from the history row, so the
            // message must not depend on a listed record.
            EXPECT_NE(step.message.find("Bastion Pro 00000001"), std::string::npos) << step.message;
            EXPECT_NE(step.message.find("Plug in the device"), std::string::npos) << step.message;
        }
        // A blocked match must not be reported as absent: telling the user to plug in a device
        // that is already there would not help.
        if (c.kind == Kind::CannotOpen) {
            EXPECT_NE(step.message.find("is plugged in"), std::string::npos) << c.name;
        }
        // These two steps leave nothing to explain to the user, so a message here would be a
        // mistake.
        if (c.kind == Kind::Nothing || c.kind == Kind::OpenDevice) {
            EXPECT_TRUE(step.message.empty()) << c.name;
        }
    }
}

}  // namespace
