#include "cli/DeviceListing.h"

#include <wx/string.h>

#include <algorithm>
#include <cstdio>

#include "discovery/DeviceDiscovery.h"
#include "discovery/FirmwareProbe.h"
#include "common/FixedText.h"
#include "common/JsonText.h"
#include "common/Products.h"
#include "package/Catalogue.h"
#include "package/ImageNames.h"

namespace cli {

std::string Utf8(const std::wstring& text) { return std::string(wxString(text).utf8_str()); }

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
    }
    return "unknown firmware";
}

DeviceState StateOf(const DeviceRecord& record) {
    if (record.noAccess) return DeviceState::NoAccess;
    if (IsBootloaderSerial(FieldText(record.serial).c_str(), record.productId)) return DeviceState::InBootloader;
    if (record.blocked || record.imageIndex < 0) return DeviceState::UnknownFirmware;
    if (FieldText(record.deviceFirmwareName) == FieldText(record.imageName)) return DeviceState::UpToDate;
    return DeviceState::Updatable;
}

ListedDevice Describe(const DeviceRecord& record) {
    ListedDevice d;
    d.record = record;
    d.state = StateOf(record);
    const auto texts = DeviceRowTexts(record);
    d.name = Utf8(texts[0]);
    d.serial = Utf8(texts[1]);
    d.model = Utf8(texts[2]);
    d.firmware = Utf8(texts[3]);
    d.package = Utf8(texts[4]);
    d.usbSerial = Utf8(FieldText(record.serial));
    d.firmwareName = Utf8(FieldText(record.deviceFirmwareName));
    if (record.noAccess) d.accessError = Utf8(FieldText(record.accessError));
    if (d.state == DeviceState::Updatable || d.state == DeviceState::UpToDate)
        d.imageName = Utf8(FieldText(record.imageName));
    if (d.state == DeviceState::InBootloader) {
        std::vector<std::wstring> names;
        std::vector<int> indexes;
        ListCandidates(record.productId, names, indexes);
        for (const auto& name : names) d.offeredImages.push_back(Utf8(name));
    }
    return d;
}

std::vector<ListedDevice> FindDevices(const std::function<bool(const DeviceRecord&)>& probeWanted) {
    DeviceRecord table[kMaxDeviceRecords];
    uint32_t count = 0, updatable = 0;
    FindAllDevices(table, count, updatable, [&](DeviceRecord& record) {
        if (!probeWanted || probeWanted(record)) ProbeFirmware(record, &updatable);
    });
    std::vector<ListedDevice> devices;
    for (uint32_t i = 0; i < count && i < kMaxDeviceRecords; ++i) devices.push_back(Describe(table[i]));
    return devices;
}

std::vector<size_t> DevicesWithSerial(const std::vector<ListedDevice>& devices, const std::string& serial) {
    std::vector<size_t> found;
    for (size_t i = 0; i < devices.size(); ++i)
        if (!serial.empty() && (devices[i].serial == serial || devices[i].usbSerial == serial)) found.push_back(i);
    return found;
}

namespace {

// Display width of UTF-8 text, one column per code point.
size_t Columns(const std::string& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Aligned(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], Columns(row[c]));
        }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - Columns(row[c]) + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

// Controls and other unprintable characters of device texts are shown as
// '?', so that a device cannot write to the terminal.
std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace

std::string DeviceTable(const std::vector<ListedDevice>& devices) {
    std::vector<std::vector<std::string>> rows = {
        {"Name", "Serial number", "Device", "Device Firmware", "Fw. Aval. From Package", "State"}};
    for (const auto& d : devices)
        rows.push_back(
            {Printable(d.name), Printable(d.serial), d.model, Printable(d.firmware), d.package, StateText(d.state)});
    return Aligned(rows);
}

std::string DeviceJson(const ListedDevice& d) {
    std::string images = "[";
    for (size_t k = 0; k < d.offeredImages.size(); ++k) images += (k ? ", " : "") + JsonString(d.offeredImages[k]);
    images += "]";
    return "{\"name\": " + JsonString(d.name) + ", \"serial\": " + JsonString(d.serial) +
           ", \"usb_serial\": " + JsonString(d.usbSerial) + ", \"product_id\": " + std::to_string(d.record.productId) +
           ", \"model\": " + JsonString(d.model) + ", \"firmware\": " + JsonString(d.firmware) +
           ", \"firmware_name\": " + JsonString(d.firmwareName) + ", \"package\": " + JsonString(d.package) +
           ", \"image\": " + JsonString(d.imageName) + ", \"state\": " + JsonString(StateText(d.state)) +
           ", \"access_error\": " + JsonString(d.accessError) + ", \"offered_images\": " + images + "}";
}

std::string DevicesJson(const std::vector<ListedDevice>& devices) {
    std::string out = "[";
    for (size_t i = 0; i < devices.size(); ++i) out += (i ? ",\n  " : "\n  ") + DeviceJson(devices[i]);
    out += devices.empty() ? "]\n" : "\n]\n";
    return out;
}

std::string ImageTable() {
    std::vector<std::vector<std::string>> rows = {{"Image", "Version", "Offered in the bootloader of"}};
    for (int i = 0; i < kCatalogueSize; ++i) {
        const std::string name = NarrowFieldText(firmwareCatalogue[i].name);
        wchar_t version[7] = L"--.---";
        VersionOfName(firmwareCatalogue[i].name, version);
        std::string models;
        for (size_t p = 0; p < kProductCount; ++p)
            if (ImageOfferedFor(kProducts[p].productId, firmwareCatalogue[i].name))
                models += (models.empty() ? "" : ", ") + Utf8(kProducts[p].model);
        rows.push_back({name, Utf8(version), models.empty() ? "-" : models});
    }
    return Aligned(rows);
}

}  // namespace cli
