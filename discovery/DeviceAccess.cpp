#include "discovery/DeviceAccess.h"

#include <hidapi.h>

#include <cerrno>

#include "link/LinkLock.h"

namespace {

const char kRuleSource[] = "packaging/udev/70-mrq03-configure.rules";
const char kRulesFolder[] = "/etc/udev/rules.d/";
const char kReload[] = "sudo udevadm control --reload-rules";
const char kTrigger[] = "sudo udevadm trigger";

}  // namespace

bool IsPermissionRefusal(int errorNumber, const std::wstring& message) {
    static const std::wstring kDenied = L"Permission denied";
    if (errorNumber == EACCES) return true;
    return message.size() >= kDenied.size() &&
           message.compare(message.size() - kDenied.size(), kDenied.size(), kDenied) == 0;
}

NodeAccess CheckDeviceAccess(const char* path) {
    NodeAccess check;
    if (path == nullptr || *path == '\0') return check;
    // A link thread may be opening or closing a device meanwhile.
    LinkLockGuard lock(g_linkLock);
    errno = 0;
    hid_device* handle = hid_open_path(path);
    if (handle != nullptr) {
        hid_close(handle);
        return check;
    }
    const int errorNumber = errno;
    const std::wstring message = hid_error(nullptr);
    if (IsPermissionRefusal(errorNumber, message)) {
        check.denied = true;
        check.message = message;
    }
    return check;
}

std::string AccessFixCommands() {
    return std::string("    sudo cp ") + kRuleSource + " " + kRulesFolder + "\n    " + kReload + "\n    " + kTrigger +
           "\n";
}

std::string AccessFixText() {
    return std::string(
               "This user may not open the devices: their hidraw nodes belong to root until a udev rule gives "
               "them to the user at the machine.\n"
               "Install the mrq03-configure package (it installs the rule), or copy the rule from the source "
               "folder and reload the rules:\n") +
           AccessFixCommands() + "Then replug the devices.";
}

std::string NoAccessHintLine(size_t devices) {
    if (devices == 0) return "";
    const std::string count =
        devices == 1 ? "1 device cannot be opened" : std::to_string(devices) + " devices cannot be opened";
    return count + " (no access): install the package, or sudo cp " + kRuleSource + " " + kRulesFolder + " && " +
           kReload + " && " + kTrigger + ", then replug (Help > Device access).";
}
