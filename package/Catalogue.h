// The firmware package: 21 compiled-in S-record images and their catalogue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/DeviceRecord.h"

struct CatalogueEntry {
    char name[32];        // 16 ASCII characters, NUL padded
    uint32_t textLength;  // bytes of text, not counting its terminating NUL
    const char* text;     // the S-record text, NUL-terminated
};

constexpr int kCatalogueSize = 21;
extern const CatalogueEntry firmwareCatalogue[kCatalogueSize];

// Finds the first image whose name equals `reportedName` at positions 1-3 and
// 12-15 and fills r's imageIndex, packageVersion, packageKnown and imageName.
// On a match the counter of updatable devices (when given) is incremented.
// `reportedName` is NUL-terminated; a name shorter than 16 characters matches
// nothing.
bool MatchImage(const char* reportedName, DeviceRecord& r, uint32_t* updatableCount);

// Appends the names and catalogue indexes of the images offered for a
// product id, in catalogue order; returns how many were appended.
uint32_t ListCandidates(uint16_t productId, std::vector<std::wstring>& names, std::vector<int>& indexes);
uint32_t CountCandidates(uint16_t productId);
