/*
 * Validates S-records one at a time and carries the state of a transfer from call to call: a
 * header, then contiguous data, then one termination record. Check proves a line's shape, length
 * and checksum before it looks at the order of records. State changes only on the paths that
 * return an empty string, so a rejected line leaves the transfer where it was and a corrected one
 * can follow.
 */
#include "sim/BootloaderLineCheck.h"

#include <vector>

#include "common/SRecord.h"

namespace sim {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

BootloaderLineCheck::BootloaderLineCheck(char dataType) : dataType_(dataType), endType_(dataType == '2' ? '8' : '7') {}

void BootloaderLineCheck::Reset() {
    headerSeen_ = false;
    terminated_ = false;
    haveNext_ = false;
    nextAddress_ = 0;
    dataBytes_ = 0;
    header_.clear();
}

std::string BootloaderLineCheck::Check(const std::string& record) {
    if (terminated_) return "record after the termination record";
    // Four characters are the type and one full byte, so bytes[0] below exists.
    if (record.size() < 4 || record[0] != 'S') return "not an S-record";
    const char type = record[1];
    const size_t addressBytes = SRecordAddressBytes(type);
    if (addressBytes == 0) return std::string("unknown record type S") + type;
    // An even number of digits keeps record[i + 1] inside the string.
    if ((record.size() - 2) % 2 != 0) return "odd number of hex digits";
    std::vector<uint8_t> bytes;
    bytes.reserve((record.size() - 2) / 2);
    for (size_t i = 2; i < record.size(); i += 2) {
        const int high = HexValue(record[i]);
        const int low = HexValue(record[i + 1]);
        if (high < 0 || low < 0) return "not a hex digit";
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    const size_t count = bytes[0];
    // The count leaves itself out: "S70500000000FA" decodes to 6 bytes and carries 5.
    if (count != bytes.size() - 1) return "byte count does not match the record";
    // Without this the unsigned dataLength would wrap around for a short record.
    if (count < addressBytes + 1) return "byte count too small for the address";
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    // The checksum is the complement of the low byte of the sum: 05 and four zero bytes give FA.
    if (static_cast<uint8_t>(~sum & 0xFF) != bytes.back()) return "bad checksum";

    uint64_t address = 0;
    for (size_t i = 0; i < addressBytes; ++i) address = (address << 8) | bytes[1 + i];
    const size_t dataLength = count - addressBytes - 1;
    const uint8_t* data = bytes.data() + 1 + addressBytes;

    if (!headerSeen_) {
        if (type != '0') return "first record is not an S0 header";
        if (address != 0) return "header address is not 0";
        std::string text;
        for (size_t i = 0; i < dataLength; ++i) {
            // A zero byte ends the text; what follows it is covered by the checksum only.
            if (data[i] == 0) break;
            if (data[i] < 0x20 || data[i] > 0x7E) return "header text is not printable";
            text += static_cast<char>(data[i]);
        }
        if (text.empty()) return "empty header";
        header_ = text;
        headerSeen_ = true;
        return "";
    }
    if (type == '0') return "second S0 header";
    if (type == dataType_) {
        if (dataLength == 0) return "data record without data";
        // The first data record may start anywhere; after 16 bytes at 0x1000 the next must be at
        // 0x1010.
        if (haveNext_ && address != nextAddress_) return "address not contiguous";
        haveNext_ = true;
        nextAddress_ = address + dataLength;
        dataBytes_ += dataLength;
        return "";
    }
    if (type == endType_) {
        if (dataLength != 0) return "termination record with data";
        if (!haveNext_) return "termination record before any data";
        terminated_ = true;
        return "";
    }
    return std::string("record type S") + type + " not used by this bootloader";
}

std::string FirmwareNameFromHeader(const std::string& header) {
    const std::string suffix = ".srec";
    // The strict comparison keeps a header that is just ".srec" whole instead of returning an
    // empty name.
    if (header.size() > suffix.size() && header.compare(header.size() - suffix.size(), suffix.size(), suffix) == 0)
        return header.substr(0, header.size() - suffix.size());
    return header;
}

}  // namespace sim
