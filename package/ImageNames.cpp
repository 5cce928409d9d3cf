/*
 * Tests and picks apart firmware names by character position. The overloads of ImageNameFits and
 * ImageOfferedFor all end in the four-argument test, so a change there also alters what a
 * bootloader is offered.
 */
#include "package/ImageNames.h"

#include <cstring>

bool IsFullFirmwareName(const char* name) {
    return name != nullptr && strnlen(name, kFirmwareNameLength) == kFirmwareNameLength;
}

bool ImageNameFits(const char* name, char family, const char* variants, bool checkPrefixLetter) {
    // Four characters are enough here, since nothing past index 3 is read; "QF1A" alone can pass.
    if (name == nullptr || strnlen(name, 4) < 4) return false;
    if (checkPrefixLetter && name[1] != 'F') return false;
    if (name[2] != family) return false;
    // name[3] is not NUL here, so strchr cannot report the terminator.
    return variants == nullptr || std::strchr(variants, name[3]) != nullptr;
}

bool VersionOfName(const char* name, wchar_t (&version)[7]) {
    if (!IsFullFirmwareName(name)) return false;
    // -1 marks the dot, which is written as a literal, so name[7] is never checked.
    static constexpr int kVersionPositions[] = {5, 6, -1, 8, 9, 10};
    for (int i = 0; i < 6; ++i) {
        const int at = kVersionPositions[i];
        version[i] = at < 0 ? L'.' : static_cast<wchar_t>(static_cast<unsigned char>(name[at]));
    }
    version[6] = L'\0';
    return true;
}

bool ImageNameFits(const char* name, const ImageRule& rule) {
    return ImageNameFits(name, rule.family, rule.variants, rule.checkPrefixLetter);
}

bool ImageOfferedFor(uint16_t productId, const char* name) {
    const Product* product = FindProduct(productId);
    return product != nullptr && ImageNameFits(name, product->offeredInBootloader);
}
