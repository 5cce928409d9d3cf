// Scenario files describe the simulated devices of a demo run: one device a
// line, `kind key=value ...`, `#` starts a comment, values may be quoted.
//   plain vid=0x1209 pid=9 serial="1.0.0.0.0.0.A" product="Bastion Pro"
// Every kind accepts vid (default: the family's vendor id), pid, serial
// (omit with noserial=1), product (omit with noproduct=1) and access
// (granted, the default, or denied: the device enumerates but this user may
// not open it, as hidraw refuses a node without the udev rule) and port
// (the USB port it is plugged into, "2-1.4"; default: one of its own, and
// a family device's bootloader enumerates on its firmware's); kinds with
// behaviour add keys of their own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sim/SimBus.h"

namespace sim {

class ScenarioParams {
public:
    explicit ScenarioParams(std::map<std::string, std::string> values) : values_(std::move(values)) {}
    bool Has(const std::string& key) const { return values_.count(key) != 0; }
    std::string String(const std::string& key, const std::string& fallback = "") const;
    std::wstring Wide(const std::string& key, const std::wstring& fallback = L"") const;
    long Number(const std::string& key, long fallback = 0) const;  // decimal or 0x hex

private:
    std::map<std::string, std::string> values_;
};

using DeviceFactory = std::function<std::shared_ptr<SimDevice>(const ScenarioParams&)>;

// Registers a device kind for scenario files (replaces one of the same name).
void RegisterDeviceKind(const std::string& kind, DeviceFactory factory);
// Registers the kinds this library carries; idempotent.
void RegisterBuiltinDeviceKinds();

// Parses the text and plugs its devices into the bus. Returns the number of
// devices plugged; unknown kinds and malformed lines are skipped with a
// message on stderr.
int LoadScenarioText(const std::string& text);
int LoadScenarioFile(const std::string& path);

}  // namespace sim
