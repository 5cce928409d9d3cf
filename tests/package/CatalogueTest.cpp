#include "package/Catalogue.h"
#include "package/ImageNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kExpectedNames[kCatalogueSize] = {
    "QF1A.01.047.0000", "QF1D.01.047.0000", "QF1E.01.047.0000", "QF1E.01.047.0001", "QF1N.01.017.0000",
    "QF1N.01.017.0001", "QF1P.01.047.0000", "QF1P.01.047.0001", "QF1P.01.047.0002", "QF3A.01.051.0000",
    "QF3E.01.051.0000", "QF3E.01.051.0003", "QF3N.01.018.0000", "QF3N.01.018.0001", "QF3P.01.051.0000",
    "QF3S.01.051.0000", "QF4B.01.075.0000", "QF4E.01.075.0000", "QF4P.01.075.0000", "QF4W.01.075.0000",
    "QF5P.01.051.0000",
};

std::wstring Wide(const char* text) {
    std::wstring wide;
    for (; *text; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

// Sets every byte of a record, so that any field MatchImage writes (or
// should not write) shows up in a byte comparison.
void Fill(DeviceRecord& r) { std::memset(&r, 0x5A, sizeof r); }

}  // namespace

TEST(Catalogue, NamesInCatalogueOrderAndNulPadded) {
    for (int i = 0; i < kCatalogueSize; ++i) {
        SCOPED_TRACE(i);
        const CatalogueEntry& entry = firmwareCatalogue[i];
        EXPECT_STREQ(kExpectedNames[i], entry.name);
        for (size_t k = 16; k < sizeof entry.name; ++k) EXPECT_EQ('\0', entry.name[k]) << "padding at " << k;
    }
}

TEST(Catalogue, MatchImageComparesFamilyVariantAndSuffixOnly) {
    struct Case {
        const char* reported;
        int index;            // -1: no match
        const char* version;  // package version shown on a match
    };
    const Case cases[] = {
        {"QF3E.01.040.0003", 11, "01.051"},  // older build, suffix picks the image
        {"QF1P.01.047.0001", 7, "01.047"},   // exact name of 7, not the earlier 6
        {"QF1P.01.047.0000", 6, "01.047"},
        {"QF1P.01.047.0002", 8, "01.047"},
        {"QF1N.02.099.0001", 5, "01.017"},  // newer running version still matched
        {"XF1A.00.000.0000", 0, "01.047"},  // position 0 is not compared
        {"QF4W.01.075.0000", 19, "01.075"},
        {"QF5P.01.049.0000", 20, "01.051"},
        {"QF1A.01.047.0000X", 0, "01.047"},  // only the 16 positions count
        {"QF2A.01.047.0000", -1, nullptr},   // no family-2 images
        {"QX1A.01.047.0000", -1, nullptr},   // position 1 is compared
        {"QF1A.01.047.0009", -1, nullptr},   // unknown suffix
        {"QF4N.01.075.0000", -1, nullptr},   // no such variant for family 4
        {"QF3E.01.051.000", -1, nullptr},    // 15 characters
        {"QF1A", -1, nullptr},
        {"", -1, nullptr},
        {"\xff\xfe\x01\x80garbage.......", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        // An exactly sized heap copy lets a sanitizer build catch reads past the NUL.
        const size_t size = std::strlen(c.reported) + 1;
        std::unique_ptr<char[]> reported(new char[size]);
        std::memcpy(reported.get(), c.reported, size);

        DeviceRecord r, before;
        Fill(r);
        std::memcpy(&before, &r, sizeof r);
        uint32_t updatable = 3;
        const bool matched = MatchImage(reported.get(), r, &updatable);

        if (c.index < 0) {
            EXPECT_FALSE(matched);
            EXPECT_EQ(3u, updatable);
            EXPECT_EQ(0, std::memcmp(&before, &r, sizeof r)) << "record changed without a match";
            continue;
        }
        ASSERT_TRUE(matched);
        EXPECT_EQ(4u, updatable);
        EXPECT_EQ(c.index, r.imageIndex);
        EXPECT_EQ(Wide(c.version), r.packageVersion);
        EXPECT_TRUE(r.packageKnown);
        EXPECT_EQ(Wide(kExpectedNames[c.index]), r.imageName);

        // Nothing else in the record is touched.
        DeviceRecord expected;
        std::memcpy(&expected, &before, sizeof before);
        expected.imageIndex = r.imageIndex;
        std::memcpy(expected.packageVersion, r.packageVersion, sizeof r.packageVersion);
        expected.packageKnown = r.packageKnown;
        std::memcpy(expected.imageName, r.imageName, sizeof r.imageName);
        EXPECT_EQ(0, std::memcmp(&expected, &r, sizeof r)) << "a field outside the match was written";
    }
}

TEST(Catalogue, MatchImageWithoutCounter) {
    DeviceRecord r;
    Fill(r);
    EXPECT_TRUE(MatchImage("QF3S.01.051.0000", r, nullptr));
    EXPECT_EQ(15, r.imageIndex);
    EXPECT_FALSE(MatchImage(nullptr, r, nullptr));
    EXPECT_EQ(15, r.imageIndex);
}

// With this catalogue a product's class accepts exactly the images its
// bootloader is offered, though the two rules differ (see the product table).
TEST(Catalogue, CandidatesAndAcceptedImagesPerProductInCatalogueOrder) {
    struct Case {
        uint16_t productId;
        std::vector<int> indexes;
    };
    const Case cases[] = {
        {4, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {7, {9, 10, 11, 12, 13, 14, 15}},
        {8, {19}},
        {9, {17, 18}},
        {10, {16}},
        {11, {20}},
        {12, {20}},
        {0, {}},
        {5, {}},
        {6, {}},
        {13, {}},
        {0xFFFF, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productId);
        // The lists are appended to, never cleared.
        std::vector<std::wstring> names = {L"kept"};
        std::vector<int> indexes = {-7};
        const uint32_t count = ListCandidates(c.productId, names, indexes);

        EXPECT_EQ(c.indexes.size(), count);
        EXPECT_EQ(count, CountCandidates(c.productId));
        std::vector<int> expectedIndexes = {-7};
        std::vector<std::wstring> expectedNames = {L"kept"};
        for (int i : c.indexes) {
            expectedIndexes.push_back(i);
            expectedNames.push_back(Wide(kExpectedNames[i]));
        }
        EXPECT_EQ(expectedIndexes, indexes);
        EXPECT_EQ(expectedNames, names);

        if (const Product* product = FindProduct(c.productId)) {
            std::vector<int> accepted;
            for (int i = 0; i < kCatalogueSize; ++i) {
                if (ImageNameFits(firmwareCatalogue[i].name, product->accepted)) accepted.push_back(i);
            }
            EXPECT_EQ(c.indexes, accepted);
        }
    }
}

TEST(ImageNames, FitsFamilyVariantAndPrefixLetter) {
    EXPECT_TRUE(ImageNameFits("XF4P.01.075.0000", '4', "NPE", true));   // position 0 never tested
    EXPECT_FALSE(ImageNameFits("QX4P.01.075.0000", '4', "NPE", true));  // position 1 when asked
    EXPECT_TRUE(ImageNameFits("QX1P.01.047.0000", '1', "ADENP", false));
    EXPECT_TRUE(ImageNameFits("QF1Z", '1', nullptr, false));
    EXPECT_FALSE(ImageNameFits("QF1", '1', nullptr, false));  // no variant letter
    EXPECT_FALSE(ImageNameFits("QF4", '4', "W", true));
    EXPECT_FALSE(ImageNameFits(nullptr, '1', nullptr, false));
}

TEST(ImageNames, VersionOfName) {
    wchar_t version[7] = L"keep";
    EXPECT_TRUE(VersionOfName("QF1A.01.047.0000", version));
    EXPECT_STREQ(L"01.047", version);
    EXPECT_TRUE(VersionOfName("QF3N.12.345.0001", version));
    EXPECT_STREQ(L"12.345", version);

    wchar_t untouched[7] = L"keep";
    EXPECT_FALSE(VersionOfName("QF1A.01.047.000", untouched));
    EXPECT_FALSE(VersionOfName(nullptr, untouched));
    EXPECT_STREQ(L"keep", untouched);
}
