#include "discovery/FirmwareProbe.h"

#include <memory>

#include "devices/DeviceFactory.h"
#include "devices/VersionText.h"
#include "package/Catalogue.h"
#include "platform/Win32Compat.h"

namespace {
constexpr int kLinkUpTests = 26;  // at most 25 pauses
constexpr uint32_t kLinkUpPauseMs = 20;
}  // namespace

void ProbeFirmware(DeviceRecord& record, uint32_t* updatableCount) {
    // A short-lived device object without owner: its link hands record 0 to
    // the object, which keeps the firmware name its device gives.
    std::unique_ptr<mrq_device> device(CreateDevice(record.productId, nullptr, record, false));
    if (!device) return;

    bool linkUp = device->IsConnected();
    for (int test = 1; test < kLinkUpTests && !linkUp; ++test) {
        platform::Sleep(kLinkUpPauseMs);
        linkUp = device->IsConnected();
    }
    if (!linkUp) return;

    device->RequestInfo0D();  // the answer, not the acknowledgement, matters
    char name[kVersionTextSize] = {};
    if (!device->WaitFirmwareName(name)) return;

    // "QF1A.01.047.0000" runs "01.047". The buffer is zero beyond the name,
    // so a short name only gives a short version.
    const char version[] = {name[5], name[6], '.', name[8], name[9], name[10], 0};
    mrq_device::CopyNarrowToWide(record.deviceVersion, version, 6);
    mrq_device::CopyNarrowToWide(record.deviceFirmwareName, name, kVersionTextSize - 1);
    if (MatchImage(name, record, updatableCount)) record.blocked = false;
}
