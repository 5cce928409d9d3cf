/*
 * Prepares the history view's data and decides what a chosen row leads to. ListHistory reads the
 * history, puts it newest first and marks the records whose device still has a settings copy to
 * write back. HistoryRestoreStepFor later takes one record with its mark and looks for the device
 * among those listed, which yields a step and, where the user must act, a message.
 */
#include "update/HistoryBrowser.h"

#include <map>
#include <utility>

#include "common/FixedText.h"
#include "common/PrintableText.h"
#include "update/HistoryTable.h"
#include "common/Utf8Field.h"

namespace {

// One damaged line gives "1 line of the history could not be read and is not shown."
std::string DamageNote(size_t lines) {
    return std::to_string(lines) + (lines == 1 ? " line" : " lines") + " of the history could not be read and " +
           (lines == 1 ? "is" : "are") + " not shown.";
}

// "WARDEN 10000004" as the table shows them (no control characters).
// As the device list names it: its name, then its serial.
std::string DeviceName(const HistoryRecord& record) {
    // Index 3 is the SERIAL column of HistoryRowTexts, so a change to the column order must be
    // made here too. An empty serial comes back as "-".
    const std::string serial = HistoryRowTexts(record)[3];
    return record.name.empty() ? serial : Printable(record.name) + " " + serial;
}

}  // namespace

HistoryListing ListHistory(const UpdateHistory& history, const SettingsCopyStore& copies) {
    HistoryListing listing;
    std::vector<HistoryRecord> oldestFirst;
    std::vector<std::string> warnings;
    std::string error;
    if (!history.Read(oldestFirst, warnings, error)) {
        listing.readFailed = true;
        listing.note = "The update history cannot be read: " + error;
        return listing;
    }
    listing.records = SelectHistory(oldestFirst);
    // A device's rows share one lookup: the history may hold thousands of
    // rows of a few devices.
    std::map<std::pair<int, std::string>, bool> pendingOf;
    for (const HistoryRecord& record : listing.records) {
        const auto key = std::make_pair(record.productId, record.serial);
        auto known = pendingOf.find(key);
        if (known == pendingOf.end()) {
            bool pending = false;
            // The record holds a wider number than the store takes: without the range check, 65537
            // would be cast to 1 and find another product's copy.
            if (record.productId > 0 && record.productId <= 0xFFFF && !record.serial.empty()) {
                std::string path, lookupError;
                SettingsCopy copy;
                // A damaged copy counts as not pending, as does a lookup that finds none.
                pending = copies.FindPending(static_cast<uint16_t>(record.productId), record.serial, path, copy,
                                             lookupError) == SettingsCopyStore::Lookup::Found;
            }
            known = pendingOf.emplace(key, pending).first;
        }
        // One push per record, found or not, keeps the two vectors parallel.
        listing.pendingCopy.push_back(known->second);
    }
    if (listing.records.empty()) listing.note = "No updates recorded.";
    // Both notes can apply: with no readable record and two bad lines, the damage note follows "No
    // updates recorded." after a space.
    if (!warnings.empty()) listing.note += (listing.note.empty() ? "" : " ") + DamageNote(warnings.size());
    return listing;
}

HistoryRestoreStep HistoryRestoreStepFor(const HistoryRecord& record, bool pendingCopy,
                                         const std::vector<const DeviceRecord*>& listed) {
    HistoryRestoreStep step;
    if (!pendingCopy) return step;
    for (size_t i = 0; i < listed.size(); ++i) {
        const DeviceRecord& device = *listed[i];
        // The listed serial goes through the same conversion that HistoryRecorder applies before
        // storing it; a raw comparison could miss a match.
        if (device.productId != record.productId || Utf8Field(FieldText(device.serial)) != record.serial) continue;
        if (device.blocked) {
            step.kind = HistoryRestoreStep::Kind::CannotOpen;
            step.message = DeviceName(record) +
                           " is plugged in, but it cannot be selected for an update now (see its row in the "
                           "device list).\nIts saved settings can be written back once it can.";
            return step;
        }
        step.kind = HistoryRestoreStep::Kind::OpenDevice;
        step.device = i;
        return step;
    }
    step.kind = HistoryRestoreStep::Kind::PlugIn;
    step.message = DeviceName(record) +
                   " has saved settings that were not all written back, and it is not plugged in.\n"
                   "Plug in the device, wait until the main window lists it, and select the row again.";
    return step;
}
