/*
 * Maps result codes to exit statuses and builds the help table from two sources: the refusals
 * listed here and the outcomes of an update kept in their own table. StatusRows merges both on
 * each call and sorts them by status. StatusWords looks up a single row in the result, while
 * ExitStatusTable prints those a command can end with, chosen by the bits in `ends`.
 */
#include "cli/ExitStatus.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "update/UpdateOutcome.h"

namespace cli {

// The outcomes' table gives these statuses to result codes.
static_assert(kExitBurnLineTimeout == kStatusBurnLineTimeout && kExitOtherFailure == kStatusOtherResult);

int StatusForResultCode(int resultCode) { return OutcomeRowFor(resultCode).exitStatus; }

namespace {

// Which commands can end with a status.
enum Ends : unsigned { kUpdate = 1, kSettings = 2, kBoth = kUpdate | kSettings, kHistory = 4 };

// One line of the help table; `ends` is a set of Ends bits, and `text` is not owned, so it must
// outlive the row.
struct StatusRow {
    int status;
    unsigned ends;
    const char* text;
};

// The statuses that are no outcome of an update: a command refused before
// anything is touched, or stopped. The outcomes' rows come from their table.
const StatusRow kRefusalRows[] = {
    {kExitUsage, kBoth | kHistory, "usage error"},
    {kExitNotConfirmed, kUpdate, "the question before flashing was not answered yes: nothing touched"},
    {kExitNoSuchDevice, kBoth, "no listed device has that serial, or several have"},
    {kExitUnknownImage, kUpdate, "--image names no carried image"},
    {kExitImageNotAccepted, kUpdate, "the image is not one this device may be given"},
    {kExitNotUpdatable, kBoth,
     "the device cannot do this: no carried image fits its firmware, or (settings) it waits in its bootloader"},
    {kExitRefusedSet, kUpdate, "refused: a device waits in its bootloader whose serial an update would share"},
    {kExitPasswordInput, kBoth, "the password file or MRQ03_PASSWORD cannot be used"},
    {kExitDamagedCopy, kSettings, "the saved settings copy is damaged or does not fit the device"},
    {kExitPasswordRefused, kBoth, "the device stayed locked (password refused or not given): nothing read or flashed"},
    {kExitNoSettings, kSettings, "the device's firmware keeps no settings"},
    {kExitFileError, kSettings | kHistory,
     "the file named on the command line (history: the update history) cannot be read or written"},
    {kExitNoAccess, kBoth, "the device cannot be opened: this user has no access to it (see Device access)"},
    {kExitBusy, kBoth, "the device is busy: another program holds it or updates a device of its product"},
    {kExitUnfinished, kUpdate,
     "a device waits in its bootloader that this run could not finish (no saved copy ties it to one image)"},
    {kExitInterrupted, kBoth, "interrupted (Ctrl-C)"},
};

// Every row, in the order of the statuses.
std::vector<StatusRow> StatusRows() {
    std::vector<StatusRow> rows(std::begin(kRefusalRows), std::end(kRefusalRows));
    // An outcome possible without flashing also applies to the settings commands; the others
    // belong to update alone. Success gets the history bit as well, because the history command
    // ends with it too.
    for (const OutcomeRow& outcome : OutcomeTable())
        rows.push_back({outcome.exitStatus,
                        (outcome.withoutFlashing ? kBoth : kUpdate) | (outcome.exitStatus == kExitSuccess ? kHistory : 0u),
                        outcome.words});
    // The sort is stable, so where a refusal and an outcome share a status the refusal stays
    // first, and its words are the ones StatusWords returns. Outcomes that share a status keep the
    // order of their table.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const StatusRow& a, const StatusRow& b) { return a.status < b.status; });
    return rows;
}

}  // namespace

std::string StatusWords(int status) {
    for (const StatusRow& row : StatusRows())
        if (row.status == status) return row.text;
    return "";
}

std::string ExitStatusTable(Command command) {
    // With no command given all three bits are set, 1 | 2 | 4 = 7, so every row passes the test
    // below.
    unsigned wanted = kBoth | kHistory;
    if (command == Command::Update || command == Command::UpdateAll) wanted = kUpdate;
    if (command == Command::SettingsSave || command == Command::SettingsRestore || command == Command::SettingsShow)
        wanted = kSettings;
    if (command == Command::History) wanted = kHistory;
    std::string table = "Exit status:\n";
    for (const StatusRow& row : StatusRows()) {
        // One common bit is enough: a row for kBoth (3) is printed for update (1) and for settings
        // (2), but not for history (4).
        if (!(row.ends & wanted)) continue;
        const std::string number = std::to_string(row.status);
        // Right-aligns the number in five columns: 2 gets four spaces, 130 gets two. A status must
        // not take more than five characters, or the unsigned subtraction would wrap round.
        table += std::string(5 - number.size(), ' ') + number + "  " + row.text + "\n";
    }
    if (wanted & kUpdate)
        table +=
            "update --all ends with the status of its first failure; with none, 21 if it skipped a device\n"
            "that cannot be opened.\n";
    return table;
}

}  // namespace cli
