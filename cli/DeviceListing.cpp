/*
 * Turns enumerated device records into listed rows and prints them as a text table or JSON.
 * FindDevices enumerates and probes, Describe converts each record and derives its state from the
 * record alone, and a second pass lays the findings from the saved settings copies over that
 * state. The table and JSON functions then only read the finished rows. The carried images get a
 * table of their own, built from the catalogue and the product list.
 */
#include "cli/DeviceListing.h"

#include "cli/TextTable.h"

#include <wx/string.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "discovery/DeviceDiscovery.h"
#include "discovery/FirmwareProbe.h"
#include "common/FixedText.h"
#include "common/JsonText.h"
#include "common/PrintableText.h"
#include "common/Products.h"
#include "package/Catalogue.h"
#include "package/ImageNames.h"
#include "common/Utf8Field.h"

namespace cli {

const char* StateText(DeviceState state) {
    switch (state) {
    case DeviceState::Updatable:
        return "updatable";
    case DeviceState::UpToDate:
        return "up to date";
    case DeviceState::InBootloader:
        return "in bootloader";
    case DeviceState::UnknownFirmware:
        return "unknown firmware";
    case DeviceState::NoAccess:
        return "no access";
    case DeviceState::Busy:
        return "busy";
    case DeviceState::Interrupted:
        return "interrupted";
    case DeviceState::SettingsPending:
        return "settings pending";
    }
    return "unknown firmware";
}

// The order of the tests decides, since several can hold at once. A device in its bootloader with
// imageIndex -1 is InBootloader, not UnknownFirmware, because the bootloader test comes first. The
// names are compared last, when an image is known to be matched. Interrupted and SettingsPending
// are never returned here; FindDevices sets them.
DeviceState StateOf(const DeviceRecord& record) {
    if (record.noAccess) return DeviceState::NoAccess;
    if (record.busy) return DeviceState::Busy;
    if (record.inBootloader) return DeviceState::InBootloader;
    if (record.blocked || record.imageIndex < 0) return DeviceState::UnknownFirmware;
    if (FieldText(record.deviceFirmwareName) == FieldText(record.imageName)) return DeviceState::UpToDate;
    return DeviceState::Updatable;
}

ListedDevice Describe(const DeviceRecord& record) {
    ListedDevice d;
    d.record = record;
    d.state = StateOf(record);
    const auto texts = DeviceRowTexts(record);
    d.name = Utf8Field(texts[0]);
    d.serial = Utf8Field(texts[1]);
    d.model = Utf8Field(texts[2]);
    d.firmware = Utf8Field(texts[3]);
    d.package = Utf8Field(texts[4]);
    d.usbSerial = Utf8Field(FieldText(record.serial));
    // The length is bounded by the array, so a port text that fills it without a terminating zero
    // is still read within bounds.
    d.port.assign(record.usbPort, strnlen(record.usbPort, sizeof record.usbPort));
    d.firmwareName = Utf8Field(FieldText(record.deviceFirmwareName));
    if (record.noAccess) d.accessError = Utf8Field(FieldText(record.accessError));
    // This and the access error follow the record's own flags, not the state: a record with both
    // flags set has the state NoAccess but still names its holder.
    if (record.busy) d.busyWith = BusyHolderOf(record);
    // In the other states imageName stays empty, so a name in the record is not shown as a match
    // for a blocked or unreadable device.
    if (d.state == DeviceState::Updatable || d.state == DeviceState::UpToDate)
        d.imageName = Utf8Field(FieldText(record.imageName));
    // The choice depends on the product id alone, as a device in its bootloader is not matched by
    // its firmware name here.
    if (d.state == DeviceState::InBootloader) {
        std::vector<std::wstring> names;
        std::vector<int> indexes;
        ListCandidates(record.productId, names, indexes);
        for (const auto& name : names) d.offeredImages.push_back(Utf8Field(name));
    }
    return d;
}

std::vector<ListedDevice> FindDevices(const std::function<bool(const DeviceRecord&)>& probeWanted,
                                      const SettingsCopyStore& store) {
    DeviceRecord table[kMaxDeviceRecords];
    uint32_t count = 0, updatable = 0;
    // Every device is probed at once, each on its own thread: the probe
    // touches its record alone and leaves the counting to the listing.
    FindAllDevices(
        table, count, updatable,
        [&](DeviceRecord& record) {
            if (!probeWanted || probeWanted(record)) ProbeFirmware(record, nullptr);
        },
        ProbeOrder::SideBySide);
    std::vector<ListedDevice> devices;
    std::vector<const DeviceRecord*> records;
    // The second bound keeps the index inside the table even if the count should exceed its size.
    for (uint32_t i = 0; i < count && i < kMaxDeviceRecords; ++i) {
        devices.push_back(Describe(table[i]));
        // These pointers refer to the local table, which stays in place until the function
        // returns. They are pushed in step with `devices`, so index i means the same device in
        // both lists.
        records.push_back(&table[i]);
    }
    std::vector<UnfinishedUpdate> unfinished = UnfinishedUpdatesOf(store, records);
    for (size_t i = 0; i < devices.size(); ++i) {
        ListedDevice& d = devices[i];
        d.unfinished = std::move(unfinished[i]);
        // Replaces the state only after Describe has run. An interrupted device was InBootloader
        // then, so its offered images are already filled in and stay, although its state now reads
        // "interrupted".
        if (d.unfinished.kind == UnfinishedUpdate::Kind::Interrupted) d.state = DeviceState::Interrupted;
        if (d.unfinished.kind == UnfinishedUpdate::Kind::SettingsPending) d.state = DeviceState::SettingsPending;
    }
    return devices;
}

// Returns indexes into `devices`, so they hold only while that list is unchanged. An empty serial
// finds nothing; otherwise it would match each device that has no serial. A device whose two
// serials both match is found once, and several results mean the serial is ambiguous.
std::vector<size_t> DevicesWithSerial(const std::vector<ListedDevice>& devices, const std::string& serial) {
    std::vector<size_t> found;
    for (size_t i = 0; i < devices.size(); ++i)
        if (!serial.empty() && (devices[i].serial == serial || devices[i].usbSerial == serial)) found.push_back(i);
    return found;
}

std::string DeviceTable(const std::vector<ListedDevice>& devices) {
    std::vector<std::vector<std::string>> rows = {
        {"Name", "Serial number", "Device", "Device Firmware", "Fw. Aval. From Package", "State"}};
    for (const auto& d : devices)
        rows.push_back(
            {Printable(d.name), Printable(d.serial), d.model, Printable(d.firmware), d.package, StateText(d.state)});
    return Aligned(rows);
}

std::string DeviceJson(const ListedDevice& d) {
    // The image and serial of the copy are given for an interrupted device only. A
    // settings-pending one leaves both empty and shows just the path of its copy.
    const bool interrupted = d.unfinished.kind == UnfinishedUpdate::Kind::Interrupted;
    const SettingsCopy& copy = d.unfinished.copy;
    std::string images = "[";
    for (size_t k = 0; k < d.offeredImages.size(); ++k) images += (k ? ", " : "") + JsonString(d.offeredImages[k]);
    images += "]";
    return "{\"name\": " + JsonString(d.name) + ", \"serial\": " + JsonString(d.serial) +
           ", \"usb_serial\": " + JsonString(d.usbSerial) + ", \"port\": " + JsonString(d.port) +
           ", \"product_id\": " + std::to_string(d.record.productId) + ", \"model\": " + JsonString(d.model) +
           ", \"firmware\": " + JsonString(d.firmware) + ", \"firmware_name\": " + JsonString(d.firmwareName) +
           ", \"package\": " + JsonString(d.package) + ", \"image\": " + JsonString(d.imageName) +
           ", \"state\": " + JsonString(StateText(d.state)) + ", \"access_error\": " + JsonString(d.accessError) +
           ", \"offered_images\": " + images + ", \"busy_pid\": " + std::to_string(d.busyWith.pid) +
           ", \"busy_program\": " + JsonString(d.busyWith.program) +
           ", \"interrupted_image\": " + JsonString(interrupted ? copy.image : "") +
           ", \"interrupted_serial\": " + JsonString(interrupted ? copy.serial : "") +
           ", \"pending_copy\": " + JsonString(d.unfinished.copyPath) + "}";
}

std::string DevicesJson(const std::vector<ListedDevice>& devices) {
    std::string out = "[";
    // The separator goes before each object, so none trails. No devices give "[]", one gives "[",
    // an indented object and "]" on separate lines, and a second is preceded by ",".
    for (size_t i = 0; i < devices.size(); ++i) out += (i ? ",\n  " : "\n  ") + DeviceJson(devices[i]);
    out += devices.empty() ? "]\n" : "\n]\n";
    return out;
}

std::string ImageTable() {
    std::vector<std::vector<std::string>> rows = {{"Image", "Version", "Offered in the bootloader of"}};
    for (int i = 0; i < kCatalogueSize; ++i) {
        const std::string name = NarrowFieldText(firmwareCatalogue[i].name);
        // Seven characters hold the six of the placeholder and the terminating zero, so a version
        // text written here can have at most six.
        wchar_t version[7] = L"--.---";
        VersionOfName(firmwareCatalogue[i].name, version);
        std::string models;
        // Collects the models by asking for each product whether its bootloader is offered this
        // image; an image offered to none shows "-".
        for (size_t p = 0; p < kProductCount; ++p)
            if (ImageOfferedFor(kProducts[p].productId, firmwareCatalogue[i].name))
                models += (models.empty() ? "" : ", ") + Utf8Field(kProducts[p].model);
        rows.push_back({name, Utf8Field(version), models.empty() ? "-" : models});
    }
    return Aligned(rows);
}

}  // namespace cli
