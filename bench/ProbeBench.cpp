#include "bench/ProbeBench.h"

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "discovery/DeviceDiscovery.h"
#include "discovery/FirmwareProbe.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/SimBus.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

struct RefreshResult {
    double ms = 0;
    uint32_t listed = 0;
    uint32_t probed = 0;  // rows that show the running version
};

RefreshResult Refresh(int devices) {
    sim::Bus::Instance().Reset();
    std::vector<std::shared_ptr<sim::AppFirmwareDevice>> plugged;
    for (int i = 0; i < devices; ++i) {
        const std::wstring serial = std::to_wstring(20000000 + i);
        auto device = std::make_shared<sim::AppFirmwareDevice>(4, serial, L"Warden", sim::Mrq01SettingsLayout(),
                                                               static_cast<uint32_t>(i + 1), "QF1A.01.047.0000");
        sim::Bus::Instance().Plug(device);
        plugged.push_back(device);
    }
    DeviceRecord table[kMaxDeviceRecords];
    uint32_t count = 0, updatable = 0;
    const auto start = Clock::now();
    FindAllDevices(table, count, updatable, [&](DeviceRecord& record) { ProbeFirmware(record, &updatable); });
    RefreshResult out;
    out.ms = Ms(Clock::now() - start).count();
    out.listed = count;
    for (uint32_t i = 0; i < count; ++i)
        if (std::wcscmp(table[i].deviceVersion, L"01.047") == 0) ++out.probed;
    sim::Bus::Instance().Reset();
    return out;
}

}  // namespace

bool RunProbeBench(BenchTable& table) {
    // Per device the probe cannot be quicker than the link's settle delay:
    // the device is opened and then left alone for 700 ms under the link
    // lock, which the probe's link-up test waits for. A device that answers
    // at once adds nothing but the design's polling steps (20 ms link-up
    // tests, 50 ms name rounds) when an answer misses a step.
    const double settleMs = 700;
    bool ok = true;
    for (int devices : {1, 20}) {
        const RefreshResult r = Refresh(devices);
        std::fprintf(stderr, "probe: %d devices: %.0f ms, %u listed, %u probed\n", devices, r.ms, r.listed, r.probed);
        if (r.listed != static_cast<uint32_t>(devices) || r.probed != r.listed) ok = false;
        table.Add(
            {"Probe",
             "refresh with " + std::to_string(devices) + (devices == 1 ? " device" : " devices") + ": time per device",
             r.ms / devices, settleMs, "ms",
             "settle 700 ms per device; link-up tests, 0x0D request and name rounds add none when the device answers "
             "at once"});
    }
    return ok;
}
