/*
 * Finds out whether this user may open a device node and words the advice for when he may not.
 * CheckDeviceAccess tries a real open and closes it again, and reports only a refusal for lack of
 * permission. The text functions turn the number of refused devices and the path of an installed
 * udev rule into instructions; they only name commands and run none.
 */
#include "discovery/DeviceAccess.h"

#include <hidapi.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <vector>

#include "link/LinkLock.h"

namespace {

const char kRuleName[] = "70-mrq03-configure.rules";
const char kRuleSource[] = "packaging/udev/70-mrq03-configure.rules";
// Where udev reads rules from: the package's folder, and /etc for a rule
// copied by hand.
const char* const kInstalledRuleFolders[] = {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
const char kRulesFolder[] = "/etc/udev/rules.d/";
const char kReload[] = "sudo udevadm control --reload-rules";
const char kTrigger[] = "sudo udevadm trigger";

}  // namespace

// Either sign is enough: the error number, or a message ending in "Permission denied". The size
// comparison comes first because a message shorter than those 17 characters would make the
// subtraction wrap.
bool IsPermissionRefusal(int errorNumber, const std::wstring& message) {
    static const std::wstring kDenied = L"Permission denied";
    if (errorNumber == EACCES) return true;
    return message.size() >= kDenied.size() &&
           message.compare(message.size() - kDenied.size(), kDenied.size(), kDenied) == 0;
}

// Sets denied only for a permission refusal. An empty path, a successful open and a failure of
// another kind, such as an unplugged device, all return the default result.
NodeAccess CheckDeviceAccess(const char* path) {
    NodeAccess check;
    if (path == nullptr || *path == '\0') return check;
    // A link thread may be opening or closing a device meanwhile.
    LinkLockGuard lock(g_linkLock);
    // Cleared so that an EACCES left by an earlier call is not taken for this open's result.
    errno = 0;
    hid_device* handle = hid_open_path(path);
    if (handle != nullptr) {
        hid_close(handle);
        return check;
    }
    // Saved at once, because later library calls may change errno.
    const int errorNumber = errno;
    // A failed open yields no handle, so the text comes from hidapi's global error. The link lock
    // is still held here.
    const std::wstring message = hid_error(nullptr);
    if (IsPermissionRefusal(errorNumber, message)) {
        check.denied = true;
        check.message = message;
    }
    return check;
}

// The rule's source path is relative, so the copy command works only from the top of the source
// folder.
std::string AccessFixCommands() {
    return std::string("    sudo cp ") + kRuleSource + " " + kRulesFolder + "\n    " + kReload + "\n    " + kTrigger +
           "\n";
}

std::string InstalledRulePath() {
    // MRQ_RULE_FOLDERS (blank-separated) stands in for udev's folders in the
    // tests, which must not depend on whether this machine has the package.
    std::vector<std::string> folders(std::begin(kInstalledRuleFolders), std::end(kInstalledRuleFolders));
    // A variable that is set but blank leaves no folders, which gives the answer "not installed".
    if (const char* given = std::getenv("MRQ_RULE_FOLDERS")) {
        folders.clear();
        std::istringstream words(given);
        for (std::string folder; words >> folder;) folders.push_back(folder);
    }
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + kRuleName;
        // Tests only that the file exists, not its content. The first folder that has it wins, so
        // /etc comes before the package's folders.
        if (access(path.c_str(), F_OK) == 0) return path;
    }
    return "";
}

std::string AccessFixText(size_t refused, const std::string& installedRule) {
    const std::string devices = refused == 1 ? "1 listed device" : std::to_string(refused) + " listed devices";
    // An installed rule changes the advice: copying it again would not help, so the text names the
    // seat and replugging instead. Each branch also has a wording for zero refused devices.
    if (!installedRule.empty()) {
        const std::string state = refused == 0
                                      ? "Every listed device can be opened: the udev rule is installed (" +
                                            installedRule + ").\n"
                                      : "This user may not open " + devices + ", though the udev rule is installed (" +
                                            installedRule + ").\n";
        return state +
               "The rule gives the devices to the user logged in at the machine (its seat): over SSH or from "
               "another session this user gets no access. A device plugged in before the rule was installed keeps "
               "root's node: replug it, or apply the rule to the devices plugged in now:\n    " +
               kTrigger;
    }
    const std::string state =
        refused == 0 ? "Every listed device can be opened, but the udev rule that gives the devices to the user at "
                       "the machine is not installed: without it, a device is listed as \"no access\".\n"
                     : "This user may not open " + devices +
                           ": their hidraw nodes belong to root until a udev rule gives them to the user at the "
                           "machine, and the rule is not installed.\n";
    return state +
           "Install the mrq03-configure package (it installs the rule), or copy the rule from the source folder "
           "and reload the rules:\n" +
           AccessFixCommands() + "Then replug the devices.";
}

// Looks the rule up anew on each call, so a rule installed meanwhile is noticed.
std::string AccessFixText(size_t refused) { return AccessFixText(refused, InstalledRulePath()); }

std::string NoAccessHintLine(size_t devices) {
    // Empty when there is nothing to report; otherwise 1 gives "1 device" and 3 gives "3 devices".
    if (devices == 0) return "";
    const std::string count =
        devices == 1 ? "1 device cannot be opened" : std::to_string(devices) + " devices cannot be opened";
    return count + " (no access): Help > Device access says how to fix it.";
}
