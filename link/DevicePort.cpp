/*
 * Maps a hidapi path to its USB port, and finds the enumerated device whose serial and port both
 * match.
 */
#include "link/DevicePort.h"

#include <dlfcn.h>
#include <hidapi.h>

#include <cwchar>

#include "platform/UsbPort.h"

namespace {

using SimulatedPortFunction = int (*)(const char* path, char* out, size_t size);

SimulatedPortFunction SimulatedBusPorts() {
    // Looked up on the first call only; a null result is kept as well.
    static const auto found = reinterpret_cast<SimulatedPortFunction>(dlsym(RTLD_DEFAULT, "mrq_sim_usb_port"));
    return found;
}

}  // namespace

std::string DevicePortOf(const char* hidPath) {
    if (hidPath == nullptr) return {};
    if (SimulatedPortFunction simulated = SimulatedBusPorts()) {
        char port[32];
        return simulated(hidPath, port, sizeof port) == 0 ? std::string(port) : std::string();
    }
    return UsbPortOfHidrawPath(hidPath);
}

std::string PathOnPort(unsigned short vendorId, unsigned short productId, const wchar_t* serial,
                       const std::string& port) {
    std::string path;
    // DevicePortOf gives "" for an unknown port, so an empty `port` would otherwise match a device
    // whose port cannot be known.
    if (port.empty() || serial == nullptr) return path;
    hid_device_info* all = hid_enumerate(vendorId, productId);
    for (const hid_device_info* d = all; d != nullptr && path.empty(); d = d->next) {
        if (d->path == nullptr || d->serial_number == nullptr || std::wcscmp(d->serial_number, serial) != 0) continue;
        // Copies the text, since d->path is freed with the list below; a non-empty path ends the
        // loop.
        if (DevicePortOf(d->path) == port) path = d->path;
    }
    hid_free_enumeration(all);
    return path;
}
