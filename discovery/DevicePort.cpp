/*
 * Lets a simulated bus, once found, answer for every node, with no fallback to the hidraw lookup
 * when it fails.
 */
#include "discovery/DevicePort.h"

#include <dlfcn.h>

#include "platform/UsbPort.h"

namespace {

using SimulatedPortFunction = int (*)(const char* path, char* out, size_t size);

SimulatedPortFunction SimulatedBusPorts() {
    // Searched for on the first call only; a null result is kept too.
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
