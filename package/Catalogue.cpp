// Questions answered from the catalogue: which image belongs to a running
// firmware, and which images a device in its bootloader may be offered.
#include "package/Catalogue.h"

#include "package/ImageNames.h"

#include <cstring>

#include "common/FixedText.h"

namespace {

// Family, variant and suffix: the version positions are left out on purpose,
// so a device is offered its family's image whatever version it runs.
bool SameFamilyVariantSuffix(const char* catalogueName, const char* reportedName) {
    static constexpr int kComparedPositions[] = {1, 2, 3, 12, 13, 14, 15};
    for (int at : kComparedPositions) {
        if (catalogueName[at] != reportedName[at]) return false;
    }
    return true;
}

}  // namespace

bool MatchImage(const char* reportedName, DeviceRecord& r, uint32_t* updatableCount) {
    if (!IsFullFirmwareName(reportedName)) return false;
    for (int i = 0; i < kCatalogueSize; ++i) {
        const CatalogueEntry& entry = firmwareCatalogue[i];
        if (!SameFamilyVariantSuffix(entry.name, reportedName)) continue;
        r.imageIndex = i;
        VersionOfName(entry.name, r.packageVersion);
        r.packageKnown = true;
        for (int k = 0; k < kFirmwareNameLength; ++k)
            r.imageName[k] = static_cast<wchar_t>(static_cast<unsigned char>(entry.name[k]));
        r.imageName[kFirmwareNameLength] = L'\0';
        if (updatableCount != nullptr) ++*updatableCount;
        return true;
    }
    return false;
}

uint32_t ListCandidates(uint16_t productId, std::vector<std::wstring>& names, std::vector<int>& indexes) {
    uint32_t count = 0;
    for (int i = 0; i < kCatalogueSize; ++i) {
        const CatalogueEntry& entry = firmwareCatalogue[i];
        if (!ImageOfferedFor(productId, entry.name)) continue;
        names.push_back(WidenedFieldText(entry.name, sizeof entry.name));
        indexes.push_back(i);
        ++count;
    }
    return count;
}

uint32_t CountCandidates(uint16_t productId) {
    uint32_t count = 0;
    for (const CatalogueEntry& entry : firmwareCatalogue) {
        if (ImageOfferedFor(productId, entry.name)) ++count;
    }
    return count;
}
