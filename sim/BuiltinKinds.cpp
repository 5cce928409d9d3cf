// The device kinds that scenario files can name. Each behaviour of the
// simulated devices registers its kind here.
#include "app/DeviceRecord.h"
#include "sim/Scenario.h"

#include <mutex>

namespace sim {

std::shared_ptr<SimDevice> MakePlainDevice(const ScenarioParams& p) {
    return std::make_shared<SimDevice>(static_cast<uint16_t>(p.Number("vid", DEVICE_VENDOR_ID)),
                                       static_cast<uint16_t>(p.Number("pid", 4)), p.Wide("serial"),
                                       p.Wide("product"), p.Number("noserial", 0) == 0,
                                       p.Number("noproduct", 0) == 0);
}

void RegisterBuiltinDeviceKinds() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A device that enumerates and can be opened but answers nothing.
        RegisterDeviceKind("plain", MakePlainDevice);
    });
}

}  // namespace sim
