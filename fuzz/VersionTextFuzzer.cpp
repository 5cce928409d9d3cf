// The running firmware name taken out of record 0, and what the list probe
// does with it: the input is one received record 0 (its id byte is forced
// to 0) in a buffer of exactly its size.
//
// Checked: the extraction against the rules written out plainly (fifth
// NUL-terminated field, at most 16 characters, within data[1..201] and the
// record); the device object's name and the probe's callback agree with it;
// the package lookup of the name and the names it fills stay terminated.
#include <wx/init.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/VersionText.h"
#include "devices/mrq_device.h"
#include "fuzz/OfflineDevice.h"
#include "package/Catalogue.h"
#include "sim/SimBus.h"

namespace {

// true and the name when the record carries one.
bool ModelExtraction(const uint8_t* data, size_t length, std::string& name) {
    const size_t end = std::min<size_t>(length, 202);
    int field = 0;
    std::string current;
    for (size_t i = 1; i < end; ++i) {
        if (data[i] == 0) {
            if (field == 4) {
                if (current.size() > 16) return false;
                name = current;
                return true;
            }
            ++field;
            current.clear();
        } else if (field == 4) {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    return false;
}

bool Terminated(const wchar_t* text, size_t capacity) { return wcsnlen(text, capacity) < capacity; }

// One device object whose link never finds its device (the simulated bus
// stands in for hidapi, empty): the probe's object, fed by hand.
struct Fixture {
    wxInitializer wx;
    SettingsDevice* device = nullptr;
    Fixture() {
        sim::Bus::Instance().Reset();
        device = fuzz::MakeOfflineDevice(4);
    }
};

SettingsDevice& ProbeObject() {
    static Fixture* fixture = new Fixture;
    return *fixture->device;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ProbeObject();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> copy(input, input + size);
    copy[0] = 0;
    uint8_t* record = new uint8_t[size];
    std::memcpy(record, copy.data(), size);

    std::string expected;
    const bool expectedOk = ModelExtraction(record, size, expected);

    char out[kVersionTextSize];
    std::memset(out, 0xAA, sizeof out);
    const bool ok = ExtractVersionText(record, size, out);
    if (ok != expectedOk) std::abort();
    if (out[kVersionTextSize - 1] != 0) std::abort();
    if (ok && std::string(out) != expected) std::abort();
    if (!ok)
        for (char c : out)
            if (c != 0) std::abort();

    // The probe's path: the link thread's callback fills the device
    // object's name, the probe copies the name out of it.
    SettingsDevice* const device = &ProbeObject();
    device->ForgetFirmwareName();
    device->ReceiveCallback(record, static_cast<uint32_t>(size));
    char stored[kVersionTextSize];
    std::memset(stored, 0x55, sizeof stored);
    const bool found = device->CopyFirmwareName(stored);
    if (found != (ok && !expected.empty())) std::abort();
    if (found && std::string(stored) != expected) std::abort();
    if (device->IsVariantN() != (found && expected.size() > 3 && expected[3] == 'N')) std::abort();

    if (found) {
        DeviceRecord row{};
        row.imageIndex = -1;
        uint32_t updatable = 0;
        const bool matched = MatchImage(stored, row, &updatable);
        if (matched != (updatable == 1)) std::abort();
        if (matched) {
            if (row.imageIndex < 0 || row.imageIndex >= kCatalogueSize) std::abort();
            if (!Terminated(row.imageName, sizeof row.imageName / sizeof row.imageName[0])) std::abort();
            if (!Terminated(row.packageVersion, sizeof row.packageVersion / sizeof row.packageVersion[0])) std::abort();
            // A match needs a whole name.
            if (expected.size() != 16) std::abort();
        } else if (row.imageIndex != -1) {
            std::abort();
        }
        // The probe shows positions 5, 6, 8, 9 and 10 as the version.
        const char version[] = {stored[5], stored[6], '.', stored[8], stored[9], stored[10], 0};
        mrq_device::CopyNarrowToWide(row.deviceVersion, version, 6);
        mrq_device::CopyNarrowToWide(row.deviceFirmwareName, stored, kVersionTextSize - 1);
        if (!Terminated(row.deviceVersion, 7) || !Terminated(row.deviceFirmwareName, 21)) std::abort();
    }
    device->ForgetFirmwareName();
    delete[] record;
    return 0;
}
