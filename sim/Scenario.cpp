/*
 * Turns scenario text into simulated devices on the bus. Each line loses its comment and is split
 * into a kind and key=value pairs; the kind selects a factory from a process-wide registry, and
 * the factory builds the device from the pairs. A malformed line or an unknown kind is reported on
 * stderr and skipped, so the lines after it still load. Loading a file reads it whole and goes
 * through the same path.
 */
#include "sim/Scenario.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/DeviceRecord.h"

namespace sim {

namespace {

// Built on first use, like the registry below, so a kind can be registered even during static
// initialization.
std::mutex& KindsMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, DeviceFactory>& Kinds() {
    static std::map<std::string, DeviceFactory> kinds;
    return kinds;
}

// Splits `kind key=value key="quoted value"` into its parts.
bool ParseLine(const std::string& line, std::string& kind, std::map<std::string, std::string>& values) {
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    skipBlanks();
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') kind += line[i++];
    while (true) {
        skipBlanks();
        if (i >= line.size()) return true;
        std::string key;
        while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t') key += line[i++];
        // A blank ends the key, so both a bare word and `key =value` make the line malformed.
        if (i >= line.size() || line[i] != '=' || key.empty()) return false;
        ++i;
        std::string value;
        // A quoted value runs to the next quote and may hold blanks; there is no escape for a
        // quote inside it, and a missing closing quote fails the line.
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') value += line[i++];
            if (i >= line.size()) return false;
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') value += line[i++];
        }
        // When a key is repeated, the last value wins.
        values[key] = value;
    }
}

}  // namespace

std::string ScenarioParams::String(const std::string& key, const std::string& fallback) const {
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

std::wstring ScenarioParams::Wide(const std::string& key, const std::wstring& fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    return std::wstring(it->second.begin(), it->second.end());
}

long ScenarioParams::Number(const std::string& key, long fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    try {
        // Base 0 lets the prefix choose: "0x10" gives 16 and "010" gives 8. Text that does not
        // start with a number, or a number too large for long, throws and gives the fallback.
        return std::stol(it->second, nullptr, 0);
    } catch (...) {
        return fallback;
    }
}

void RegisterDeviceKind(const std::string& kind, DeviceFactory factory) {
    std::lock_guard<std::mutex> l(KindsMutex());
    // Registering a kind again replaces its earlier factory.
    Kinds()[kind] = std::move(factory);
}

int LoadScenarioText(const std::string& text) {
    RegisterBuiltinDeviceKinds();
    std::istringstream in(text);
    std::string line;
    int plugged = 0;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t hash = line.find('#');
        // A '#' ahead of the first quote starts a comment. Without a quote find returns npos,
        // which is greater than any position, so the test holds then too.
        if (hash != std::string::npos && line.find('"') > hash) line.erase(hash);
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        std::string kind;
        std::map<std::string, std::string> values;
        if (!ParseLine(line, kind, values)) {
            std::fprintf(stderr, "scenario line %d: malformed\n", lineNumber);
            continue;
        }
        // The factory is copied out so that it runs without the registry's lock and may itself
        // register kinds.
        DeviceFactory factory;
        {
            std::lock_guard<std::mutex> l(KindsMutex());
            auto it = Kinds().find(kind);
            if (it != Kinds().end()) factory = it->second;
        }
        if (!factory) {
            std::fprintf(stderr, "scenario line %d: unknown device kind '%s'\n", lineNumber, kind.c_str());
            continue;
        }
        const ScenarioParams params(values);
        auto device = factory(params);
        if (!device) continue;
        // Applied before Plug, so the device is already denied when it appears on the bus. Any
        // other value is reported, but the device is still plugged in.
        const std::string access = params.String("access", "granted");
        if (access == "denied") {
            device->SetAccessDenied(true);
        } else if (access != "granted") {
            std::fprintf(stderr, "scenario line %d: access=%s: granted or denied\n", lineNumber, access.c_str());
        }
        Bus::Instance().Plug(device);
        ++plugged;
    }
    return plugged;
}

int LoadScenarioFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "scenario %s: cannot be read\n", path.c_str());
        // The same result as for a scenario that plugs nothing; only the message tells them apart.
        return 0;
    }
    std::stringstream text;
    text << in.rdbuf();
    return LoadScenarioText(text.str());
}

}  // namespace sim
