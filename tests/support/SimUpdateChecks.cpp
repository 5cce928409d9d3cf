/*
 * Works out what an update should send to a simulated device and picks out what a device did
 * receive. PredictedWrites and WrittenBack each hold the rule for ids (4 to 202 without 127), so a
 * change to it belongs in both. Only WrittenBack knows the product id and leaves out 163 and 165
 * for product id 7.
 */
#include "tests/support/SimUpdateChecks.h"

#include <algorithm>

#include "package/Catalogue.h"
#include "sim/SimBus.h"

namespace sim_checks {

sim::AppFirmwareDevice::Settings FactorySettings(uint32_t seed) {
    sim::AppFirmwareDevice factory(4, L"0", L"", sim::Mrq01SettingsLayout(), seed);
    return factory.GetSettings();
}

std::vector<Bytes> PredictedWrites(const sim::AppFirmwareDevice::Settings& settings) {
    // The simulated firmware keeps every field in the form the encoding
    // rules give back unchanged (texts terminated and filled as sent, unused
    // bits clear, zero tails), so each entry returns as the bytes it was
    // read as, behind its write header.
    std::vector<Bytes> writes;
    for (const auto& record : settings) {
        const int id = record.first;
        if (id < 4 || id > 202 || id == 127) continue;
        // A record without a layout is treated as not indexed.
        const sim::SimRecordLayout* layout = sim::Mrq01SettingsLayout().Find(id);
        const bool indexed = layout && layout->entries != 0;
        for (size_t index = 0; index < record.second.size(); ++index) {
            // Entry 2 of record 24 starts with 02 18 02 if the record is indexed, and with 01 18
            // if not.
            Bytes frame = indexed ? Bytes{0x02, static_cast<uint8_t>(id), static_cast<uint8_t>(index)}
                                  : Bytes{0x01, static_cast<uint8_t>(id)};
            frame.insert(frame.end(), record.second[index].begin(), record.second[index].end());
            writes.push_back(frame);
        }
    }
    return writes;
}

std::vector<Bytes> FramesStartingWith(const sim::FramedDevice& device, const Bytes& prefix) {
    std::vector<Bytes> out;
    for (const auto& frame : device.ReceivedFrames())
        if (frame.payload.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), frame.payload.begin()))
            out.push_back(frame.payload);
    return out;
}

uint32_t ImageLines(int catalogueIndex) {
    const CatalogueEntry& entry = firmwareCatalogue[catalogueIndex];
    // Counts line feeds, so a last line without one is not included.
    return static_cast<uint32_t>(std::count(entry.text, entry.text + entry.textLength, '\n'));
}

std::shared_ptr<sim::AppFirmwareDevice> RunningDevice(const std::wstring& serial) {
    for (const auto& device : sim::Bus::Instance().PluggedDevices()) {
        // The cast gives null for other kinds of device, which are passed over even if their
        // serial matches.
        auto app = std::dynamic_pointer_cast<sim::AppFirmwareDevice>(device);
        if (app && app->Serial() == serial) return app;
    }
    return nullptr;
}

bool WrittenBack(uint16_t productId, int id) {
    if (id < 4 || id > 202 || id == 127) return false;
    return !(productId == 7 && (id == 163 || id == 165));
}

bool RestoredExactly(uint16_t productId, int id, int index, bool variantN) {
    if (!WrittenBack(productId, id)) return false;
    // Outside product ids 11 and 12 only record 131 on N-variant firmware differs; for those two,
    // variantN plays no part.
    if (productId != 11 && productId != 12) return !(variantN && id == 131);
    switch (id) {
    case 24:
    case 28:
    case 59:
    case 144:
        // On product id 11, entry 0 of record 24 gives true and entry 1 false.
        return index == 0;
    case 156:
    case 183:
    case 187:
        return false;
    default:
        return true;
    }
}

}  // namespace sim_checks
