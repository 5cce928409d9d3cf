/*
 * Converts records between payload, store and write frame by walking a record's field list.
 * DecodeEntry reads each field at its own payload offset, while the store position is the running
 * sum of the field widths; EncodeEntry uses that same sum for both store and frame and ignores the
 * offsets. The order and widths of the fields therefore fix the store layout, and both directions
 * must step over every field, even those that receive nothing. Numbers are stored little-endian,
 * whatever the wire order.
 */
#include "devices/RecordCodec.h"

#include <algorithm>
#include <cstring>

#include "common/Protocol.h"

namespace records {

// With n = 4, the bytes 'A' 'B' 0xFF 'C' give "AB" and two zeros. Four characters without a
// terminator stay whole under StopAtFF, so the field then has no NUL; the other rule keeps three.
// If the source ends early, the zeros set first already terminate the text.
void ReceiveText(const uint8_t* source, size_t available, size_t n, TextRule rule, uint8_t* field) {
    std::memset(field, 0, n);
    const size_t limit = std::min(available, n);
    size_t i = 0;
    for (; i < limit; ++i) {
        const uint8_t b = source[i];
        if (b == 0xFF) return;  // terminator: the field is zeroed from here
        if (b == 0x00 && rule == TextRule::StopAtNulOrFF) return;
        field[i] = b;
    }
    // The whole field without a terminator keeps at most n - 1 characters
    // under the fifth-generation rule.
    if (i == n && rule == TextRule::StopAtNulOrFF && n > 0) field[n - 1] = 0;
}

// With n = 6, "AB" is sent as 'A' 'B' 00 FF FF FF. Text that fills all n bytes goes out without a
// terminator.
void SendText(const uint8_t* field, size_t n, uint8_t* out) {
    size_t length = 0;
    while (length < n && field[length] != 0) ++length;
    std::memcpy(out, field, length);
    if (length < n) {
        out[length] = 0x00;
        std::memset(out + length + 1, 0xFF, n - length - 1);
    }
}

// Starts at the highest byte, so 34 12 gives 0x1234 on a host of any byte order. Widths above 4
// would lose the upper bytes.
uint32_t LoadStored(const uint8_t* field, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | field[i];
    return value;
}

namespace {

void StoreLittle(uint8_t* field, const uint8_t* wire, size_t width) { std::memcpy(field, wire, width); }

// Reversing is its own inverse, so EncodeEntry uses it as well, with store and wire swapped. The
// two ranges must not overlap.
void StoreReversed(uint8_t* field, const uint8_t* wire, size_t width) {
    for (size_t i = 0; i < width; ++i) field[i] = wire[width - 1 - i];
}

}  // namespace

bool DecodeEntry(const Record& r, const uint8_t* payload, size_t length, TextRule rule, uint8_t* entry) {
    if (payload == nullptr || length < r.RequiredPayload()) return false;
    // Runs after the length test, so a check can count on RequiredPayload bytes being there.
    if (r.check != nullptr && !r.check(payload, length)) return false;

    // Decode into a copy so that a refused record leaves the store as it was.
    uint8_t decoded[kMaxFrame];
    const size_t size = r.EntrySize();
    // Starting from the present entry keeps the bytes that no field writes, such as those of Gap
    // and Fill and the zero tail. The size fits, as the frame length is a single byte.
    std::memcpy(decoded, entry, size);

    size_t at = 0;  // store position of the field
    for (const Field& f : r.fields) {
        uint8_t* field = decoded + at;
        at += f.width;
        if (!f.IsReceived()) continue;
        const uint8_t* wire = payload + f.offset;
        const size_t available = length - f.offset;  // >= 1 for every received field (RequiredPayload)
        switch (f.kind) {
        case FieldKind::U8:
        case FieldKind::NonZero:
            field[0] = wire[0];
            break;
        case FieldKind::U16:
        case FieldKind::U32:
            StoreLittle(field, wire, f.width);
            break;
        case FieldKind::U16BE:
        case FieldKind::U32BE:
            StoreReversed(field, wire, f.width);
            break;
        case FieldKind::Flag:
            field[0] = wire[0] != 0 ? 1 : 0;
            break;
        case FieldKind::Bits:
            field[0] = wire[0] & f.arg;
            break;
        case FieldKind::Bytes:
            std::memcpy(field, wire, f.width);
            break;
        case FieldKind::Text:
        case FieldKind::TextZeroLast:
            ReceiveText(wire, available, f.width, rule, field);
            break;
        // ReceiveText clears only the part it is given, so the whole width is zeroed first for the
        // case that `received` is smaller.
        case FieldKind::RawText:
            std::memset(field, 0, f.width);
            ReceiveText(wire, available, std::min(f.received, f.width), rule, field);
            break;
        // Ignores the text rule: 0xFF is an ordinary character here, and a full field has no NUL.
        case FieldKind::Str: {
            std::memset(field, 0, f.width);
            const size_t limit = std::min<size_t>(available, f.width);
            for (size_t i = 0; i < limit && wire[i] != 0; ++i) field[i] = wire[i];
            break;
        }
        case FieldKind::BytesAsText:
            std::memset(field, 0, f.width);
            std::memcpy(field, wire, std::min<size_t>({available, f.received, f.width}));
            break;
        case FieldKind::Gap:
        case FieldKind::Fill:
            break;
        }
    }
    std::memcpy(entry, decoded, size);
    return true;
}

size_t EncodeEntry(const Record& r, uint8_t index, uint8_t* entry, uint8_t* frame) {
    // Gap fields and the tail behind the last field are never written below; they rely on this
    // clearing.
    std::memset(frame, 0, kMaxFrame);
    frame[0] = r.IsIndexed() ? protocol::kWriteIndexedRecord : protocol::kWriteRecord;
    frame[1] = r.id;
    if (r.IsIndexed()) frame[2] = index;
    uint8_t* out = frame + r.HeaderLength();
    size_t at = 0;
    for (const Field& f : r.fields) {
        uint8_t* field = entry + at;
        uint8_t* wire = out + at;
        at += f.width;
        switch (f.kind) {
        // Flag and Bits were normalised or masked on receipt and are not treated again, so a value
        // put into the store by other means goes out as it is.
        case FieldKind::U8:
        case FieldKind::Flag:
        case FieldKind::Bits:
        case FieldKind::U16:
        case FieldKind::U32:
        case FieldKind::Bytes:
        case FieldKind::Str:
        case FieldKind::RawText:
            std::memcpy(wire, field, f.width);
            break;
        case FieldKind::U16BE:
        case FieldKind::U32BE:
            StoreReversed(wire, field, f.width);
            break;
        // Only the frame gets the 0 or 1; a stored 5 is sent as 1 and stays 5 in the store.
        case FieldKind::NonZero:
            wire[0] = field[0] != 0 ? 1 : 0;
            break;
        case FieldKind::Text:
        case FieldKind::BytesAsText:
            SendText(field, f.width, wire);
            break;
        case FieldKind::TextZeroLast:
            // Done in the store itself, so the last character is gone for later readers too.
            field[f.width - 1] = 0;
            std::memcpy(wire, field, f.width);
            break;
        case FieldKind::Gap:
            break;
        case FieldKind::Fill:
            std::memset(wire, f.arg, f.width);
            break;
        }
    }
    return r.frameLength;
}

}  // namespace records
