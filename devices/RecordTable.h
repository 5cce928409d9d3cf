// Settings record tables: what a device class stores from each record it
// receives and what it writes back. A table lists, per record id, its entry
// count, its write frame length and its fields in wire order. Classes that
// differ from another class in a few rows copy that class's table and
// change those rows (Set, Remove, SetEntries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace records {

enum class FieldKind : uint8_t {
    U8,
    U16,  // little-endian
    U32,  // little-endian
    U16BE,
    U32BE,
    Flag,          // stored as 1 when the byte is not 0
    Bits,          // only the bits of `arg` are kept; sent as kept
    NonZero,       // stored unchanged; sent as 1 when not 0, else 0
    Bytes,         // bytes[n], unchanged both ways
    Text,          // text[n]: received by the class's text rule, sent by the text rule
    TextZeroLast,  // text[n] received; sent as the n stored bytes, the last one set to 0 first
    Str,           // str[n]: received up to the first 0x00 (rest 0); sent as the n stored bytes
    BytesAsText,   // `received` bytes taken unchanged into an n-byte field, sent as text[n]
    RawText,       // `received` bytes by the class's text rule into an n-byte field, sent unchanged
    Gap,           // nothing received; n zero bytes sent
    Fill,          // nothing received; n bytes of value `arg` sent
};

struct Field {
    FieldKind kind;
    uint8_t offset;    // where it is received: payload offset (indexed records: 0 is the entry index)
    uint8_t width;     // bytes in the store and in the write frame
    uint8_t received;  // bytes taken when received (width unless stated)
    uint8_t arg;       // Bits: mask of the kept bits; Fill: the byte sent

    // Text-like fields may be cut short by the end of the payload; the
    // others must arrive whole.
    bool IsTextLike() const;
    // Gap and Fill take nothing from the payload.
    bool IsReceived() const;
};

// Field constructors in the tables' vocabulary.
Field U8(uint8_t offset);
Field U16(uint8_t offset);
Field U32(uint8_t offset);
Field U16BE(uint8_t offset);
Field U32BE(uint8_t offset);
Field Flag(uint8_t offset);
Field Bits(uint8_t offset, uint8_t keptMask);
Field NonZero(uint8_t offset);
Field Bytes(uint8_t offset, uint8_t n);
Field Text(uint8_t offset, uint8_t n);
Field TextZeroLast(uint8_t offset, uint8_t n);
Field Str(uint8_t offset, uint8_t n);
Field BytesAsText(uint8_t offset, uint8_t received, uint8_t n);
Field RawText(uint8_t offset, uint8_t received, uint8_t n);
Field Gap(uint8_t n);
Field Fill(uint8_t n, uint8_t value);

enum class MarkRule : uint8_t {
    Mark,       // stored and marked pending
    NotMarked,  // stored, read-only
    Unmark,     // stored, and its pending mark is cleared
};

// A payload check run before anything is stored (value ranges); false
// ignores the whole record. `payload` starts after the record id.
using PayloadCheck = bool (*)(const uint8_t* payload, size_t length);

struct Record {
    uint8_t id = 0;
    uint8_t entries = 0;      // 0: a plain record; otherwise the entry count
    uint8_t frameLength = 0;  // bytes of the write frame: opcode, id, [index,] fields, zero tail
    MarkRule mark = MarkRule::Mark;
    bool ignoredWhenReceived = false;  // written from its store but never stored from the device
    PayloadCheck check = nullptr;
    std::vector<Field> fields;

    bool IsIndexed() const { return entries != 0; }
    size_t HeaderLength() const { return IsIndexed() ? 3 : 2; }
    // Bytes of one entry in the store: the frame without its header.
    size_t EntrySize() const { return frameLength - HeaderLength(); }
    // Payload bytes a received record needs (after the record id): every
    // fixed-width field whole and at least the first byte of every text.
    size_t RequiredPayload() const;

    Record& Frame(uint8_t length) {
        frameLength = length;
        return *this;
    }
    Record& Marking(MarkRule rule) {
        mark = rule;
        return *this;
    }
    Record& IgnoredWhenReceived() {
        ignoredWhenReceived = true;
        return *this;
    }
    Record& Checked(PayloadCheck c) {
        check = c;
        return *this;
    }
};

// A plain record; the frame length defaults to the header and the fields.
Record Plain(uint8_t id, std::initializer_list<Field> fields);
// An indexed record of `entries` entries.
Record Indexed(uint8_t id, uint8_t entries, std::initializer_list<Field> fields);

class RecordTable {
public:
    RecordTable() = default;
    RecordTable(std::initializer_list<Record> records);

    // Adds the record, replacing one with the same id.
    RecordTable& Set(Record record);
    RecordTable& Remove(std::initializer_list<int> ids);
    RecordTable& SetEntries(int id, uint8_t entries);

    // The record with this id, or null.
    const Record* Find(int id) const;
    // Entry count of an indexed record, 0 for a plain or unknown one.
    int EntryCount(int id) const;
    // Ids in the table, ascending.
    std::vector<int> Ids() const;

private:
    std::vector<std::shared_ptr<const Record>> slots_ = std::vector<std::shared_ptr<const Record>>(256);
};

}  // namespace records
