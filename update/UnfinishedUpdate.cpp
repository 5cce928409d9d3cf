#include "update/UnfinishedUpdate.h"

#include <algorithm>
#include <map>

#include "common/FixedText.h"
#include "common/Products.h"
#include "package/ImageNames.h"
#include "common/Utf8Field.h"

namespace {

std::string SerialOf(const DeviceRecord& record) { return Utf8Field(FieldText(record.serial)); }

bool InBootloader(const DeviceRecord& record) { return record.inBootloader != 0; }

// A listed device of the product that runs its firmware under this serial.
bool ListedRunning(const std::vector<const DeviceRecord*>& listed, uint16_t productId, const std::string& serial) {
    return std::any_of(listed.begin(), listed.end(), [&](const DeviceRecord* r) {
        return r && r->productId == productId && !InBootloader(*r) && SerialOf(*r) == serial;
    });
}

// The row's unfinished update, from the newest copies of its product.
UnfinishedUpdate FromCopies(const std::vector<SettingsCopyStore::Stored>& copies,
                            const std::vector<const DeviceRecord*>& listed, size_t row) {
    UnfinishedUpdate found;
    const DeviceRecord& device = *listed[row];

    if (!InBootloader(device)) {
        const std::string serial = SerialOf(device);
        const std::string running = Utf8Field(FieldText(device.deviceFirmwareName));
        for (const auto& stored : copies) {
            if (stored.copy.serial != serial || stored.copy.writtenBack || stored.copy.image.empty()) continue;
            if (stored.copy.image != running) continue;  // not flashed: an update will save a new copy
            found.kind = UnfinishedUpdate::Kind::SettingsPending;
            found.copyPath = stored.path;
            found.copy = stored.copy;
        }
        return found;
    }

    std::vector<const SettingsCopyStore::Stored*> fits;
    for (const auto& stored : copies) {
        const SettingsCopy& copy = stored.copy;
        if (copy.writtenBack || copy.image.empty() || !ImageOfferedFor(device.productId, copy.image.c_str()))
            continue;
        // A device listed running is not the one in the bootloader.
        if (ListedRunning(listed, device.productId, copy.serial)) continue;
        fits.push_back(&stored);
    }
    if (fits.size() == 1) {
        found.kind = UnfinishedUpdate::Kind::Interrupted;
        found.copyPath = fits[0]->path;
        found.copy = fits[0]->copy;
    } else if (fits.size() > 1) {
        found.kind = UnfinishedUpdate::Kind::Ambiguous;
        for (const auto* stored : fits) found.candidates.push_back(stored->copy.serial);
    }
    return found;
}

// Rows whose device cannot be asked, or is another program's, have none.
bool Considered(const std::vector<const DeviceRecord*>& listed, size_t row) {
    return row < listed.size() && listed[row] && !listed[row]->noAccess && !listed[row]->busy;
}

}  // namespace

UnfinishedUpdate UnfinishedUpdateOf(const SettingsCopyStore& store, const std::vector<const DeviceRecord*>& listed,
                                    size_t row) {
    if (!Considered(listed, row)) return {};
    return FromCopies(store.NewestCopiesOfProduct(listed[row]->productId), listed, row);
}

std::vector<UnfinishedUpdate> UnfinishedUpdatesOf(const SettingsCopyStore& store,
                                                  const std::vector<const DeviceRecord*>& listed) {
    // Each product's copies are read once, however many of its devices are listed.
    std::map<uint16_t, std::vector<SettingsCopyStore::Stored>> copiesOf;
    std::vector<UnfinishedUpdate> found(listed.size());
    for (size_t row = 0; row < listed.size(); ++row) {
        if (!Considered(listed, row)) continue;
        const uint16_t productId = listed[row]->productId;
        auto copies = copiesOf.find(productId);
        if (copies == copiesOf.end())
            copies = copiesOf.emplace(productId, store.NewestCopiesOfProduct(productId)).first;
        found[row] = FromCopies(copies->second, listed, row);
    }
    return found;
}
