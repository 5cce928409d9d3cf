/*
 * Encodes and decodes protocol messages field by field. The writer appends to its own buffer,
 * while the reader moves a cursor over a message it only refers to, so that vector must outlive
 * the reader. Fields carry no tags: they must be read in the order and widths they were written. A
 * failed read is remembered, so a caller can read all the fields and check Ok once at the end.
 */
#include "sim/ServerProtocol.h"

#include <cstring>

namespace sim::server {

MessageWriter& MessageWriter::U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

MessageWriter& MessageWriter::U16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

MessageWriter& MessageWriter::U32(uint32_t v) {
    // Lowest byte first: 0x1209 becomes 09 12 00 00.
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
}

MessageWriter& MessageWriter::Text(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
}

MessageWriter& MessageWriter::Wide(const std::wstring& s) {
    U32(static_cast<uint32_t>(s.size()));
    for (wchar_t c : s) U32(static_cast<uint32_t>(c));
    return *this;
}

MessageWriter& MessageWriter::Bytes(const uint8_t* data, size_t length) {
    U32(static_cast<uint32_t>(length));
    bytes_.insert(bytes_.end(), data, data + length);
    return *this;
}

bool MessageReader::Take(size_t n) {
    // Compares with what is left instead of adding n to the cursor, so a huge count cannot wrap
    // around; at_ never passes the size. The cursor stays put here, and callers advance it after
    // copying.
    if (!ok_ || n > message_.size() - at_) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t MessageReader::U8() {
    if (!Take(1)) return 0;
    return message_[at_++];
}

uint16_t MessageReader::U16() {
    if (!Take(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(message_[at_] | (message_[at_ + 1] << 8));
    at_ += 2;
    return v;
}

uint32_t MessageReader::U32() {
    if (!Take(4)) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | message_[at_ + static_cast<size_t>(i)];
    at_ += 4;
    return v;
}

std::string MessageReader::Text() {
    // If the count itself does not fit, n is 0 but ok_ is already false, so Take still refuses.
    const uint32_t n = U32();
    if (!Take(n)) return {};
    std::string s(message_.begin() + static_cast<std::ptrdiff_t>(at_),
                  message_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return s;
}

std::wstring MessageReader::Wide() {
    // The count is in characters of four bytes each: with 10 bytes left, 2 passes and 3 fails.
    const uint32_t n = U32();
    // Checked before anything is reserved: a count can claim any size.
    if (!ok_ || n > (message_.size() - at_) / 4) {
        ok_ = false;
        return {};
    }
    std::wstring s;
    s.reserve(n);
    for (uint32_t i = 0; i < n; ++i) s.push_back(static_cast<wchar_t>(U32()));
    return s;
}

std::vector<uint8_t> MessageReader::Bytes() {
    const uint32_t n = U32();
    if (!Take(n)) return {};
    std::vector<uint8_t> v(message_.begin() + static_cast<std::ptrdiff_t>(at_),
                           message_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return v;
}

// Both strings are written even when their flag is 0, which keeps the layout the same for each
// entry. ReadDeviceEntry must mirror any change in order.
void WriteDeviceEntry(MessageWriter& writer, const DeviceEntry& entry) {
    writer.Text(entry.path).U16(entry.vendorId).U16(entry.productId);
    writer.U8(entry.hasSerial ? 1 : 0).Wide(entry.serial);
    writer.U8(entry.hasProduct ? 1 : 0).Wide(entry.product);
    writer.Text(entry.usbPort);
}

// A cut-off entry still returns, with the fields that did not fit zero or empty; only the reader's
// Ok tells.
DeviceEntry ReadDeviceEntry(MessageReader& reader) {
    DeviceEntry entry;
    entry.path = reader.Text();
    entry.vendorId = reader.U16();
    entry.productId = reader.U16();
    entry.hasSerial = reader.U8() != 0;
    entry.serial = reader.Wide();
    entry.hasProduct = reader.U8() != 0;
    entry.product = reader.Wide();
    entry.usbPort = reader.Text();
    return entry;
}

}  // namespace sim::server
