// The console updater's exit statuses: one per outcome of an update, one per
// way a command is refused before anything is touched, and their table for
// --help and the README.
#pragma once

#include <string>

#include "cli/CliArguments.h"

namespace cli {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitUsage = 2,              // the command line is wrong
    kExitNotConfirmed = 3,       // the question before flashing was not answered yes
    kExitNoSuchDevice = 10,      // the serial matches no listed device, or several
    kExitUnknownImage = 11,      // --image names no carried image
    kExitImageNotAccepted = 12,  // the image is not one this device may be given
    kExitNotUpdatable = 13,      // no image fits its firmware; or, for settings, it is in its bootloader
    kExitRefusedSet = 14,        // a waiting bootloader shares its serial with one an update needs
    kExitPasswordInput = 15,     // the password file or variable cannot be used
    kExitDamagedCopy = 16,       // a saved copy cannot be read, or does not fit the device
    kExitPasswordRefused = 17,   // the device stayed locked: nothing was read or flashed
    kExitNoSettings = 18,        // the device's firmware keeps no settings to save
    kExitFileError = 19,         // a file named on the command line cannot be read or written
    kExitNoAccess = 21,          // this user may not open the device (the udev rule is missing)
    kExitBurnLineTimeout = 22,   // the burner's code 2 (2 is the usage error)
    kExitBusy = 23,              // another program holds the device (or updates one of its product)
    kExitUnfinished = 24,        // a device waits in its bootloader that the run could not finish
    kExitOtherFailure = 99,      // any other result code (the message gives it)
    kExitInterrupted = 130,      // Ctrl-C
};

// The status for a result code of the update workflow or the flash burner,
// from the table of outcomes (update/UpdateOutcome.h): the codes 1, 6, 7, 20,
// 50, 70, 80 to 84 and 254 as themselves, the burner's 2 as 22, anything
// else 99.
int StatusForResultCode(int resultCode);

// The words of the status's row in that table ("" for a status without one).
std::string StatusWords(int status);

// The table printed by --help and copied into the README: the statuses a
// command can end with (Command::None: every status).
std::string ExitStatusTable(Command command = Command::None);

}  // namespace cli
