// Tests on firmware names. A firmware name has 16 characters: "QF", family
// digit, variant letter, '.', two-digit major version, '.', three-digit
// build, '.', four-digit suffix (as in "QF1A.01.047.0000"). Every function
// here stops reading at the name's NUL, so short or garbled names are safe.
#pragma once

#include <cstdint>

#include "common/Products.h"

constexpr int kFirmwareNameLength = 16;

// True when `name` holds at least 16 characters before its NUL.
bool IsFullFirmwareName(const char* name);

// True when the family digit (position 2) is `family` and the variant letter
// (position 3) is one of `variants` (nullptr: any letter). With
// `checkPrefixLetter` position 1 must also be 'F', the prefix's second
// letter. Position 0 is never tested. This is the test behind the images a
// device class accepts, e.g. ImageNameFits(entry.name, '4', "NPE", true).
bool ImageNameFits(const char* name, char family, const char* variants, bool checkPrefixLetter);

// The same test with a product's rule.
bool ImageNameFits(const char* name, const ImageRule& rule);

// The version shown to the user, positions 5, 6, '.', 8, 9, 10 ("01.047"),
// widened. Returns false and leaves `version` alone for a short name.
bool VersionOfName(const char* name, wchar_t (&version)[7]);

// True when the image called `name` is offered for a device of `productId`
// that sits in its bootloader (the product's offeredInBootloader rule; an id
// without a row: nothing).
bool ImageOfferedFor(uint16_t productId, const char* name);
