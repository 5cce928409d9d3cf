#include "discovery/SharedBootloader.h"

#include <wx/string.h>

#include "common/FixedText.h"
#include "common/Products.h"
#include "discovery/DeviceDiscovery.h"

namespace {

bool WaitsInBootloader(const DeviceRecord& record) { return record.inBootloader != 0; }

}  // namespace

std::vector<size_t> WaitingBootloadersSharing(const std::vector<const DeviceRecord*>& devices, size_t row) {
    std::vector<size_t> waiting;
    if (row >= devices.size() || WaitsInBootloader(*devices[row])) return waiting;
    for (size_t i = 0; i < devices.size(); ++i)
        if (i != row && devices[i]->productId == devices[row]->productId && WaitsInBootloader(*devices[i]))
            waiting.push_back(i);
    return waiting;
}

std::string ListedDeviceLabel(const DeviceRecord& record) {
    const std::array<std::wstring, 5> row = DeviceRowTexts(record);
    return std::string(wxString(row[1] + L" (" + row[2] + L")").utf8_str());
}

std::string SharedBootloaderRefusal(const DeviceRecord& waiting, const DeviceRecord& wanted) {
    return ListedDeviceLabel(waiting) + " waits in its bootloader, and " + ListedDeviceLabel(wanted) +
           " would need the bootloader too: both enumerate with one serial there, so the wrong one could be "
           "programmed. Nothing was touched.";
}
