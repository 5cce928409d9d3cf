/*
 * Builds the probed device list and the image choice without a window: ListDevices returns the
 * records found, OfferedImages pairs candidate names with catalogue indexes, and Choose copies one
 * such pair into a record.
 */
#include "tests/support/ListedDevices.h"

#include "discovery/DeviceDiscovery.h"
#include "discovery/FirmwareProbe.h"
#include "common/FixedText.h"
#include "package/Catalogue.h"

namespace listed_devices {

std::vector<DeviceRecord> ListDevices() {
    DeviceRecord devices[kMaxDeviceRecords];
    uint32_t count = 0, updatable = 0;
    // The probe gets the same updatable counter as the discovery; only count decides how many
    // records are returned.
    FindAllDevices(devices, count, updatable, [&updatable](DeviceRecord& r) { ProbeFirmware(r, &updatable); });
    return std::vector<DeviceRecord>(devices, devices + count);
}

std::vector<OfferedImage> OfferedImages(const DeviceRecord& record) {
    std::vector<std::wstring> names;
    std::vector<int> indexes;
    ListCandidates(record.productId, names, indexes);
    std::vector<OfferedImage> images;
    // Stops at the shorter list, so every image has both name and index.
    for (size_t i = 0; i < names.size() && i < indexes.size(); ++i) images.push_back({names[i], indexes[i]});
    return images;
}

void Choose(DeviceRecord& record, const OfferedImage& image) {
    record.imageIndex = image.index;
    CopyWideText(record.imageName, sizeof record.imageName / sizeof record.imageName[0], image.name.c_str(),
                 image.name.size());
}

}  // namespace listed_devices
