// The device kinds that scenario files can name. Each behaviour of the
// simulated devices registers its kind here.
#include "app/DeviceRecord.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/Scenario.h"

#include <mutex>

namespace sim {

std::shared_ptr<SimDevice> MakePlainDevice(const ScenarioParams& p) {
    return std::make_shared<SimDevice>(static_cast<uint16_t>(p.Number("vid", DEVICE_VENDOR_ID)),
                                       static_cast<uint16_t>(p.Number("pid", 4)), p.Wide("serial"),
                                       p.Wide("product"), p.Number("noserial", 0) == 0,
                                       p.Number("noproduct", 0) == 0);
}

// A device running its application firmware: firmware=<name> (default
// QF1A.01.047.0000), seed=<n> for its settings, password=<text> to lock it.
std::shared_ptr<SimDevice> MakeAppFirmwareDevice(const ScenarioParams& p) {
    const auto productId = static_cast<uint16_t>(p.Number("pid", 4));
    const SettingsLayout* layout = SettingsLayoutForProduct(productId);
    if (layout == nullptr) return nullptr;
    auto device = std::make_shared<AppFirmwareDevice>(productId, p.Wide("serial", L"00001234"), p.Wide("product"),
                                                      *layout, static_cast<uint32_t>(p.Number("seed", 1)),
                                                      p.String("firmware", "QF1A.01.047.0000"));
    if (p.Has("password")) device->SetPassword(p.String("password"));
    return device;
}

void RegisterBuiltinDeviceKinds() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A device that enumerates and can be opened but answers nothing.
        RegisterDeviceKind("plain", MakePlainDevice);
        RegisterDeviceKind("app", MakeAppFirmwareDevice);
    });
}

}  // namespace sim
