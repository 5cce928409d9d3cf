// Every embedded image is read back as a Motorola S-record file by a parser
// written independently of the generator.
#include "common/SRecord.h"
#include "package/Catalogue.h"
#include "package/ImageLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// One decoded line: count and checksum are verified while parsing and not kept, so data holds just
// the bytes between address and checksum.
struct Record {
    char type = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is refused too
}

// Parses one line without its line end; returns an error text, empty on success.
std::string ParseRecord(const std::string& line, Record& record) {
    // Four characters guarantee at least one byte after the type, so bytes[0] exists further down.
    if (line.size() < 4 || line[0] != 'S') return "not a record";
    record.type = line[1];
    const int addressBytes = static_cast<int>(SRecordAddressBytes(record.type));
    if (addressBytes == 0) return "unknown record type";
    std::vector<uint8_t> bytes;
    // Must come before the loop, which reads digits in pairs and would otherwise run past the end
    // of the line.
    if ((line.size() - 2) % 2 != 0) return "odd number of hex digits";
    for (size_t i = 2; i < line.size(); i += 2) {
        const int high = HexDigit(line[i]), low = HexDigit(line[i + 1]);
        if (high < 0 || low < 0) return "not upper-case hex";
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    // The count covers everything after itself. In S9030000FC the bytes are 03 00 00 FC: four in
    // all, three after the count.
    if (bytes[0] != bytes.size() - 1) return "count does not match the line";
    // The 2 stands for count and checksum. This keeps the address loop and the data range below
    // inside the vector; data may still be empty.
    if (bytes.size() < static_cast<size_t>(addressBytes) + 2) return "too short for its address";
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    // The checksum is the complement of the low byte of the sum over count, address and data: 03 +
    // 00 + 00 gives FC.
    if (static_cast<uint8_t>(~sum) != bytes.back()) return "bad checksum";
    record.address = 0;
    // Addresses are stored high byte first.
    for (int i = 0; i < addressBytes; ++i) record.address = record.address << 8 | bytes[1 + i];
    record.data.assign(bytes.begin() + 1 + addressBytes, bytes.end() - 1);
    return "";
}

// Splits a text into CR LF terminated lines; false when a line end is missing
// or a lone CR or LF appears.
bool SplitLines(const char* text, size_t length, std::vector<std::string>& lines) {
    size_t start = 0;
    while (start < length) {
        const char* end = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
        if (end == nullptr) return false;  // last line without its line end
        const size_t lf = static_cast<size_t>(end - text);
        // The test for lf == start comes first: at the start of the text there is no character
        // before the line feed to look at.
        if (lf == start || text[lf - 1] != '\r') return false;
        std::string line(text + start, lf - 1 - start);
        if (line.find('\r') != std::string::npos) return false;
        lines.push_back(line);
        start = lf + 1;
    }
    return true;
}

}  // namespace

TEST(ImageText, EveryImageIsAWellFormedSrecordFile) {
    // Equal data collapses to one entry, so the set reaches the catalogue's size only if every
    // image contributed a different tenth record.
    std::set<std::vector<uint8_t>> tenthRecords;
    for (int i = 0; i < kCatalogueSize; ++i) {
        const CatalogueEntry& entry = firmwareCatalogue[i];
        SCOPED_TRACE(entry.name);
        ASSERT_NE(nullptr, entry.text);
        // Also rules out a NUL inside the text, since strlen would stop there.
        ASSERT_EQ(std::strlen(entry.text), entry.textLength);

        std::vector<std::string> lines;
        ASSERT_TRUE(SplitLines(entry.text, entry.textLength, lines)) << "every line must end in CR LF";
        // Header, at least one data record and the closing record.
        ASSERT_GE(lines.size(), 3u);

        // Position 2 of the name is the family digit, '1' in QF1A.01.047.0000.
        const FamilyLayout layout = LayoutOfFamily(entry.name[2]);
        ASSERT_NE(0, layout.addressBytes);

        std::vector<Record> records;
        for (size_t n = 0; n < lines.size(); ++n) {
            // 214 characters are the S, the type and 106 bytes in hex, from count to checksum.
            ASSERT_LE(lines[n].size(), 214u) << "line " << n;
            Record record;
            const std::string error = ParseRecord(lines[n], record);
            ASSERT_EQ("", error) << "line " << n << ": " << lines[n];
            records.push_back(record);
        }

        // S0 header naming the file.
        const Record& header = records.front();
        EXPECT_EQ('0', header.type);
        EXPECT_EQ(0u, header.address);
        EXPECT_EQ(std::string(entry.name) + ".srec", std::string(header.data.begin(), header.data.end()));

        // One closing record, last, starting at the base address.
        const Record& end = records.back();
        EXPECT_EQ(layout.endType, end.type);
        EXPECT_EQ(layout.baseAddress, end.address);
        EXPECT_TRUE(end.data.empty());

        // Data records: the family's type, contiguous from the base, full but the last.
        std::vector<uint8_t> image;
        // The address the coming data record must have; it moves on by each record's data length,
        // so gaps and overlaps both fail.
        uint32_t next = layout.baseAddress;
        for (size_t n = 1; n + 1 < records.size(); ++n) {
            const Record& r = records[n];
            ASSERT_EQ(layout.dataType, r.type) << "record " << n;
            ASSERT_EQ(next, r.address) << "record " << n;
            // With 5 records the data sits at 1 to 3, and n = 3 is the last because 3 + 2 = 5.
            // Only that one may be short.
            const bool last = n + 2 == records.size();
            if (last) {
                ASSERT_GE(r.data.size(), 1u);
                ASSERT_LE(r.data.size(), kImageBytesPerRecord);
            } else {
                ASSERT_EQ(kImageBytesPerRecord, r.data.size()) << "record " << n;
            }
            next += static_cast<uint32_t>(r.data.size());
            image.insert(image.end(), r.data.begin(), r.data.end());
            // The header is record 0, so n equals the data record's position counted from one.
            if (n == 10) tenthRecords.insert(r.data);
        }
        if (layout.addressBytes == 3) {
            // next is one past the final byte, so 0x1000000 itself is allowed: the final byte is
            // then at 0xFFFFFF.
            EXPECT_LE(next, 0x1000000u) << "24-bit address space exceeded";
        }

        // The image carries its own name in its information block.
        ASSERT_GT(image.size(), kImageInfoOffset + 32);
        // Reads up to the first NUL, so the name in the image must be terminated directly after
        // its last character.
        EXPECT_EQ(std::string(entry.name), std::string(reinterpret_cast<const char*>(&image[kImageInfoOffset])));
    }
    EXPECT_EQ(static_cast<size_t>(kCatalogueSize), tenthRecords.size()) << "images share their data";
}

// Measures the S-record text, line ends included, not the decoded image. Limits on both sides of
// each extreme catch truncated as well as swollen texts.
TEST(ImageText, LengthsSpreadFromAboutPointFourTwoToOnePointZeroOneMillion) {
    // Starting at the opposite extremes makes the first entry set both values.
    uint32_t shortest = UINT32_MAX, longest = 0;
    for (const CatalogueEntry& entry : firmwareCatalogue) {
        shortest = std::min(shortest, entry.textLength);
        longest = std::max(longest, entry.textLength);
    }
    EXPECT_GE(shortest, 415000u);
    EXPECT_LE(shortest, 430000u);
    EXPECT_GE(longest, 1000000u);
    EXPECT_LE(longest, 1015000u);
}
