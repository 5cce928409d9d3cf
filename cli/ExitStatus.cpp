#include "cli/ExitStatus.h"

#include "common/Protocol.h"

namespace cli {

int StatusForResultCode(int resultCode) {
    switch (resultCode) {
    case kBurnNoBootloader:
    case kBurnLineTooLong:
    case kBurnImageEnded:
    case kBurnNoIdentity:
    case ERR_NO_REBOOT:
    case ERR_LINK_LOST_READING:
    case ERR_ACCESS_UNANSWERED:
    case ERR_PASSWORD_CANCELLED:
    case ERR_SETTINGS_NOT_WRITTEN:
    case ERR_WRONG_FIRMWARE:
    case ERR_SETTINGS_NOT_SAVED:
    case ERR_IMAGE_REJECTED:
        return resultCode;
    case kBurnLineTimeout:
        return kExitBurnLineTimeout;
    default:
        return kExitOtherFailure;
    }
}

namespace {

// Which commands can end with a status.
enum Ends : unsigned { kUpdate = 1, kSettings = 2, kBoth = kUpdate | kSettings };

struct StatusRow {
    int status;
    unsigned ends;
    const char* text;
};

const StatusRow kStatusRows[] = {
    {0, kBoth, "success"},
    {1, kUpdate, "the bootloader did not appear, or refused a line (nothing or part flashed)"},
    {2, kBoth, "usage error"},
    {3, kUpdate, "the question before flashing was not answered yes: nothing touched"},
    {6, kUpdate, "a line of the image does not fit a frame"},
    {7, kUpdate, "the image ended without its termination record"},
    {10, kBoth, "no listed device has that serial, or several have"},
    {11, kUpdate, "--image names no carried image"},
    {12, kUpdate, "the image is not one this device may be given"},
    {13, kBoth, "the device cannot do this: no carried image fits its firmware, or (settings) it waits in its bootloader"},
    {14, kUpdate, "refused: a device waits in its bootloader whose serial an update would share"},
    {15, kBoth, "the password file or MRQ03_PASSWORD cannot be used"},
    {16, kSettings, "the saved settings copy is damaged or does not fit the device"},
    {17, kBoth, "the device stayed locked (password refused or not given): nothing read or flashed"},
    {18, kSettings, "the device's firmware keeps no settings"},
    {19, kSettings, "the file named on the command line cannot be read or written"},
    {20, kUpdate, "the bootloader did not identify itself"},
    {21, kBoth, "the device cannot be opened: this user has no access to it (see Device access)"},
    {22, kUpdate, "the bootloader did not answer a line in time"},
    {50, kUpdate, "the device did not come back after flashing"},
    {70, kBoth, "the device was lost while its settings were read: nothing flashed"},
    {80, kBoth, "the device did not answer the access query"},
    {81, kUpdate, "after flashing, no password was given: settings not written back"},
    {82, kBoth, "settings were not all written back"},
    {83, kUpdate, "the device came back without the new firmware (or did not say)"},
    {84, kBoth, "the settings could not be saved: nothing flashed"},
    {99, kBoth, "any other result code (the message gives it)"},
    {130, kBoth, "interrupted (Ctrl-C)"},
    {254, kUpdate, "the device refused the image"},
};

}  // namespace

std::string ExitStatusTable(Command command) {
    unsigned wanted = kBoth;
    if (command == Command::Update || command == Command::UpdateAll) wanted = kUpdate;
    if (command == Command::SettingsSave || command == Command::SettingsRestore || command == Command::SettingsShow)
        wanted = kSettings;
    std::string table = "Exit status:\n";
    for (const StatusRow& row : kStatusRows) {
        if (!(row.ends & wanted)) continue;
        const std::string number = std::to_string(row.status);
        table += std::string(5 - number.size(), ' ') + number + "  " + row.text + "\n";
    }
    if (wanted & kUpdate)
        table +=
            "update --all ends with the status of its first failure; with none, 21 if it skipped a device\n"
            "that cannot be opened.\n";
    return table;
}

}  // namespace cli
