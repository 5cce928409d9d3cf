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

std::string ExitStatusTable() {
    return "Exit status:\n"
           "    0  success\n"
           "    1  the bootloader did not appear, or refused a line (nothing or part flashed)\n"
           "    2  usage error\n"
           "    3  the question before flashing was not answered yes: nothing touched\n"
           "    6  a line of the image does not fit a frame\n"
           "    7  the image ended without its termination record\n"
           "   10  no listed device has that serial, or several have\n"
           "   11  --image names no carried image\n"
           "   12  the image is not one this device may be given\n"
           "   13  the device cannot do this: no carried image fits its firmware, or (settings) it waits in its "
           "bootloader\n"
           "   14  refused: a device waits in its bootloader whose serial an update would share\n"
           "   15  the password file or MRQ03_PASSWORD cannot be used\n"
           "   16  the saved settings copy is damaged or does not fit the device\n"
           "   17  the device stayed locked (password refused or not given): nothing read or flashed\n"
           "   18  the device's firmware keeps no settings\n"
           "   19  the file named on the command line cannot be written\n"
           "   20  the bootloader did not identify itself\n"
           "   21  the device cannot be opened: this user has no access to it (see Device access)\n"
           "   22  the bootloader did not answer a line in time\n"
           "   50  the device did not come back after flashing\n"
           "   70  the device was lost while its settings were read: nothing flashed\n"
           "   80  the device did not answer the access query\n"
           "   81  after flashing, no password was given: settings not written back\n"
           "   82  settings were not all written back\n"
           "   83  the device came back without the new firmware (or did not say)\n"
           "   84  the settings could not be saved: nothing flashed\n"
           "   99  any other result code (the message gives it)\n"
           "  130  interrupted (Ctrl-C)\n"
           "  254  the device refused the image\n"
           "update --all ends with the status of its first failure; with none, 21 if it skipped a device\n"
           "that cannot be opened.\n";
}

}  // namespace cli
