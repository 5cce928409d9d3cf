/*
 * Turns each device's result into finished JSON text as soon as it is added, so the closing call
 * only joins two lists around the command's own status and message. A refused device is given a
 * history record filled in here and then takes the same path as a device whose run began, so one
 * piece of code writes both. Elements keep the order in which they were added.
 */
#include "cli/UpdateResults.h"

#include "cli/CliMain.h"
#include "cli/ExitStatus.h"
#include "common/FixedText.h"
#include "common/JsonText.h"
#include "update/SettingsCopy.h"
#include "common/Utf8Field.h"

namespace cli {

namespace {

std::string Elements(const std::vector<std::string>& elements) {
    if (elements.empty()) return "[]";
    std::string out = "[";
    // The comma goes before every element but the first, so two elements a and b come out as "[",
    // a, ",", b, "]" with line breaks between and no trailing comma.
    for (size_t i = 0; i < elements.size(); ++i) out += (i ? ",\n  " : "\n  ") + elements[i];
    return out + "\n]";
}

}  // namespace

void UpdateResults::Add(const HistoryRecord& record, int status, const std::string& message) {
    std::string element = "{";
    // The fields go straight after the brace and a comma follows unconditionally, so this call
    // must append at least one member and end without a comma.
    AppendHistoryFields(element, record);
    element += ",\"status\":" + std::to_string(status) + ",\"message\":" + JsonString(message) + "}";
    results_.push_back(std::move(element));
}

void UpdateResults::AddRefused(const ListedDevice& device, const std::string& image, int status,
                               const std::string& message) {
    HistoryRecord record;
    // One reading of the clock serves both ends, so a refused device shows no duration.
    record.start = record.end = UtcTimestamp();
    record.frontEnd = "console";
    record.kind = "update";
    // Named from the device's record, as the workflow names it in the
    // records of the runs that began.
    record.productId = device.record.productId;
    record.name = Utf8Field(FieldText(device.record.name));
    record.model = ProductModelText(device.record.productId);
    record.serial = Utf8Field(FieldText(device.record.serial));
    record.firmwareBefore = Utf8Field(FieldText(device.record.deviceFirmwareName));
    record.image = image;
    record.outcome = StatusWords(status);
    Add(record, status, message);
}

void UpdateResults::Skip(const ListedDevice& device, const std::string& reason) {
    skipped_.push_back("{\"reason\":" + JsonString(reason) + ",\"device\":" + DeviceJson(device) + "}");
}

std::string UpdateResults::Json(int status, const std::string& message) const {
    return "{\"program\":" + JsonString(std::string("mrq03-cli ") + kCliVersion) +
           ",\"status\":" + std::to_string(status) + ",\"outcome\":" + JsonString(StatusWords(status)) +
           ",\"message\":" + JsonString(message) + ",\n\"results\":" + Elements(results_) +
           ",\n\"skipped\":" + Elements(skipped_) + "}\n";
}

}  // namespace cli
