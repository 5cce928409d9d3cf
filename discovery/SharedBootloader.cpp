/*
 * Compares list rows by product, bootloader state and port to find the waiting devices an update
 * could be confused with, and builds the refusal text from the list's own row texts.
 */
#include "discovery/SharedBootloader.h"

#include <wx/string.h>

#include <cstring>

#include "common/FixedText.h"
#include "common/Products.h"
#include "discovery/DeviceDiscovery.h"

namespace {

bool WaitsInBootloader(const DeviceRecord& record) { return record.inBootloader != 0; }

// Both ports known and apart: the burner opens the bootloader on the
// restarting device's port alone, and cannot meet the other.
bool ApartByPort(const DeviceRecord& a, const DeviceRecord& b) {
    // strnlen bounds the read, so a port that fills the whole field needs no terminating NUL.
    const std::string portA(a.usbPort, strnlen(a.usbPort, sizeof a.usbPort));
    const std::string portB(b.usbPort, strnlen(b.usbPort, sizeof b.usbPort));
    // An unknown port never counts as apart: "" against "1-2" still reports the row.
    return !portA.empty() && !portB.empty() && portA != portB;
}

}  // namespace

std::vector<size_t> WaitingBootloadersSharing(const std::vector<const DeviceRecord*>& devices, size_t row) {
    std::vector<size_t> waiting;
    // The bounds test comes first because the second one indexes the list.
    if (row >= devices.size() || WaitsInBootloader(*devices[row])) return waiting;
    for (size_t i = 0; i < devices.size(); ++i)
        if (i != row && devices[i]->productId == devices[row]->productId && WaitsInBootloader(*devices[i]) &&
            !ApartByPort(*devices[i], *devices[row]))
            waiting.push_back(i);
    return waiting;
}

std::string ListedDeviceLabel(const DeviceRecord& record) {
    const std::array<std::wstring, 5> row = DeviceRowTexts(record);
    // The wide row texts become UTF-8 here, so callers can join labels as plain std::string.
    return std::string(wxString(row[1] + L" (" + row[2] + L")").utf8_str());
}

std::string SharedBootloaderRefusal(const DeviceRecord& waiting, const DeviceRecord& wanted) {
    return ListedDeviceLabel(waiting) + " waits in its bootloader, and " + ListedDeviceLabel(wanted) +
           " would need the bootloader too: both enumerate with one serial there, so the wrong one could be "
           "programmed. Nothing was touched.";
}
