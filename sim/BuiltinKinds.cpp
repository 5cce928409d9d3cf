// The device kinds that scenario files can name. Each behaviour of the
// simulated devices registers its kind here.
#include "common/DeviceRecord.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/FamilyDevice.h"
#include "sim/FileServiceScript.h"
#include "sim/Scenario.h"

#include <cstdio>
#include <mutex>

namespace sim {

// files=<script> (see FileServiceScript.h): file-service requests the device
// sends once it has answered the request filestrigger=<code> (default 0x2B).
static void AttachFileScript(AppFirmwareDevice& device, const ScenarioParams& p) {
    if (!p.Has("files")) return;
    std::string error;
    auto script = FileServiceScript::Parse(p.String("files"), &error);
    if (!script) {
        std::fprintf(stderr, "scenario: files: %s\n", error.c_str());
        return;
    }
    script->AttachTo(device, static_cast<uint8_t>(p.Number("filestrigger", 0x2B)));
}

// port=<port> ("2-1.4"): the USB port the device is plugged into, instead
// of one of its own.
static void PlaceOnPort(SimDevice& device, const ScenarioParams& p) {
    if (p.Has("port")) device.SetUsbPort(p.String("port"));
}

std::shared_ptr<SimDevice> MakePlainDevice(const ScenarioParams& p) {
    auto device = std::make_shared<SimDevice>(
        static_cast<uint16_t>(p.Number("vid", DEVICE_VENDOR_ID)), static_cast<uint16_t>(p.Number("pid", 4)),
        p.Wide("serial"), p.Wide("product"), p.Number("noserial", 0) == 0, p.Number("noproduct", 0) == 0);
    PlaceOnPort(*device, p);
    return device;
}

// A device running its application firmware: firmware=<name> (default
// QF1A.01.047.0000), seed=<n> for its settings, password=<text> to lock it,
// files=<script> for file-service requests (product ids 11 and 12).
std::shared_ptr<SimDevice> MakeAppFirmwareDevice(const ScenarioParams& p) {
    const auto productId = static_cast<uint16_t>(p.Number("pid", 4));
    const SettingsLayout* layout = SettingsLayoutForProduct(productId);
    if (layout == nullptr) return nullptr;
    auto device = std::make_shared<AppFirmwareDevice>(productId, p.Wide("serial", L"00001234"), p.Wide("product"),
                                                      *layout, static_cast<uint32_t>(p.Number("seed", 1)),
                                                      p.String("firmware", "QF1A.01.047.0000"));
    if (p.Has("password")) device->SetPassword(p.String("password"));
    AttachFileScript(*device, p);
    PlaceOnPort(*device, p);
    return device;
}

// A device that restarts into its bootloader on request and comes back with
// the image it was given: the keys of `app` (its settings differ from its
// factory settings), inboot=1 to start in the bootloader, restart=<ms>
// (default 200), keepsettings=1, and bootloader faults for one line number
// each: erline, nlline, snoline, silentline, dropline; ignorehandshakes=<n>;
// pacing=<us>: the USB frame model (SimDevice::SetReportPacing) on the
// firmware and the bootloader, one report per frame of <us> each way.
static std::shared_ptr<SimDevice> MakeFamily(const ScenarioParams& p, bool inBootloader) {
    static std::mutex mutex;
    static std::vector<std::shared_ptr<FamilyDevice>> devices;  // live as long as the bus
    FamilyDevice::Options options;
    options.restartDelayMs = static_cast<uint32_t>(p.Number("restart", 200));
    options.keepSettings = p.Number("keepsettings", 0) != 0;
    auto family = FamilyDevice::Make(static_cast<uint16_t>(p.Number("pid", 4)), p.Wide("serial", L"00001234"),
                                     p.Wide("product"), static_cast<uint32_t>(p.Number("seed", 1)),
                                     p.String("firmware", "QF1A.01.047.0000"), options);
    if (p.Has("password")) family->Application()->SetPassword(p.String("password"));
    AttachFileScript(*family->Application(), p);
    // Its firmware and its bootloader both enumerate there.
    if (p.Has("port")) family->MoveToPort(p.String("port"));
    auto bootloader = family->Bootloader();
    const std::pair<const char*, BootReply> faults[] = {{"erline", BootReply::Error},
                                                        {"nlline", BootReply::NextLine},
                                                        {"snoline", BootReply::SendNo},
                                                        {"silentline", BootReply::Silent},
                                                        {"dropline", BootReply::DropOff}};
    for (const auto& fault : faults)
        if (p.Has(fault.first)) bootloader->SetLineReply(static_cast<uint32_t>(p.Number(fault.first)), fault.second);
    if (p.Has("ignorehandshakes"))
        bootloader->SetIgnoredHandshakes(static_cast<uint32_t>(p.Number("ignorehandshakes")));
    if (p.Has("pacing")) {
        const auto frameUs = static_cast<uint32_t>(p.Number("pacing"));
        family->Application()->SetReportPacing(frameUs);
        bootloader->SetReportPacing(frameUs);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        devices.push_back(family);
    }
    if (inBootloader) return bootloader;
    return family->Application();
}

std::shared_ptr<SimDevice> MakeFamilyDevice(const ScenarioParams& p) {
    return MakeFamily(p, p.Number("inboot", 0) != 0);
}

// A device that sits in its bootloader: `family` with inboot=1.
std::shared_ptr<SimDevice> MakeBootloaderDevice(const ScenarioParams& p) { return MakeFamily(p, true); }

void RegisterBuiltinDeviceKinds() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A device that enumerates and can be opened but answers nothing.
        RegisterDeviceKind("plain", MakePlainDevice);
        RegisterDeviceKind("app", MakeAppFirmwareDevice);
        RegisterDeviceKind("family", MakeFamilyDevice);
        RegisterDeviceKind("bootloader", MakeBootloaderDevice);
    });
}

}  // namespace sim
