/*
 * Turns a hidraw path into a USB port name by resolving the node's sysfs device link and reading
 * the directory above it. A step that fails yields an empty string.
 */
#include "platform/UsbPort.h"

#include <climits>
#include <cstdlib>
#include <regex>

namespace {

// "/dev/hidrawN" and nothing else: the name is put into a sysfs path.
bool HidrawName(const std::string& path, std::string& name) {
    // The whole path must match, so the captured name holds no slash or dot that could lead
    // elsewhere in sysfs.
    static const std::regex node("/dev/(hidraw[0-9]{1,4})");
    std::smatch match;
    if (!std::regex_match(path, match, node)) return false;
    name = match[1];
    return true;
}

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string UsbPortOfHidrawPath(const std::string& path, const std::string& sysfsRoot) {
    std::string name;
    if (!HidrawName(path, name)) return {};
    // .../usb1/1-2/1-2.3/1-2.3:1.0/0003:VVVV:PPPP.NNNN: the HID device, whose
    // parent is the USB interface "port:configuration.interface".
    char resolved[PATH_MAX];
    const std::string link = sysfsRoot + "/class/hidraw/" + name + "/device";
    // The link has to be resolved first, because only the real path has the USB interface as
    // parent.
    if (realpath(link.c_str(), resolved) == nullptr) return {};
    const std::string interface = BaseName(Parent(resolved));
    // From "1-2.3:1.0" the first group keeps "1-2.3"; a parent of another form, as on other buses,
    // does not match.
    static const std::regex usbInterface("([0-9]+-[0-9]+(\\.[0-9]+)*):[0-9]+\\.[0-9]+");
    std::smatch match;
    if (!std::regex_match(interface, match, usbInterface)) return {};
    return match[1];
}
