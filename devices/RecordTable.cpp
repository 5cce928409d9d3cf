/*
 * Builds record descriptions from field lists and keeps them in 256 slots indexed by record id.
 * The field functions feed Plain and Indexed, which work out the frame length, and
 * RecordTable::Set raises a length that is too short before storing. Stored records are immutable
 * and shared between copies of a table; a change puts a new record into one slot, so the table it
 * was copied from stays as it was.
 */
#include "devices/RecordTable.h"

#include <algorithm>

namespace records {

bool Field::IsTextLike() const {
    switch (kind) {
    case FieldKind::Text:
    case FieldKind::TextZeroLast:
    case FieldKind::Str:
    case FieldKind::BytesAsText:
    case FieldKind::RawText:
        return true;
    default:
        return false;
    }
}

bool Field::IsReceived() const { return kind != FieldKind::Gap && kind != FieldKind::Fill; }

namespace {
// A `received` of 0 stands for the full width, so Gap and Fill, which take nothing, build their
// Field directly.
Field Make(FieldKind kind, uint8_t offset, uint8_t width, uint8_t received = 0, uint8_t arg = 0) {
    return Field{kind, offset, width, received == 0 ? width : received, arg};
}

size_t FieldsWidth(const std::vector<Field>& fields) {
    size_t total = 0;
    for (const Field& f : fields) total += f.width;
    return total;
}
}  // namespace

Field U8(uint8_t offset) { return Make(FieldKind::U8, offset, 1); }
Field U16(uint8_t offset) { return Make(FieldKind::U16, offset, 2); }
Field U32(uint8_t offset) { return Make(FieldKind::U32, offset, 4); }
Field U16BE(uint8_t offset) { return Make(FieldKind::U16BE, offset, 2); }
Field U32BE(uint8_t offset) { return Make(FieldKind::U32BE, offset, 4); }
Field Flag(uint8_t offset) { return Make(FieldKind::Flag, offset, 1); }
Field Bits(uint8_t offset, uint8_t keptMask) { return Make(FieldKind::Bits, offset, 1, 1, keptMask); }
Field NonZero(uint8_t offset) { return Make(FieldKind::NonZero, offset, 1); }
Field Bytes(uint8_t offset, uint8_t n) { return Make(FieldKind::Bytes, offset, n); }
Field Text(uint8_t offset, uint8_t n) { return Make(FieldKind::Text, offset, n); }
Field TextZeroLast(uint8_t offset, uint8_t n) { return Make(FieldKind::TextZeroLast, offset, n); }
Field Str(uint8_t offset, uint8_t n) { return Make(FieldKind::Str, offset, n); }
// The received count comes before the field size here, but Make expects the width first.
Field BytesAsText(uint8_t offset, uint8_t received, uint8_t n) {
    return Make(FieldKind::BytesAsText, offset, n, received);
}
Field RawText(uint8_t offset, uint8_t received, uint8_t n) { return Make(FieldKind::RawText, offset, n, received); }
Field Gap(uint8_t n) { return Field{FieldKind::Gap, 0, n, 0, 0}; }
Field Fill(uint8_t n, uint8_t value) { return Field{FieldKind::Fill, 0, n, 0, value}; }

size_t Record::RequiredPayload() const {
    size_t required = IsIndexed() ? 1 : 0;  // the entry index
    for (const Field& f : fields) {
        if (!f.IsReceived()) continue;
        // Bytes(10, 60) asks for 70 payload bytes, but Text(10, 60) only for 11, since a text may
        // be cut short.
        required = std::max<size_t>(required, f.offset + (f.IsTextLike() ? 1u : f.received));
    }
    return required;
}

Record Plain(uint8_t id, std::initializer_list<Field> fields) {
    Record r;
    r.id = id;
    r.fields = fields;
    r.frameLength = static_cast<uint8_t>(r.HeaderLength() + FieldsWidth(r.fields));
    return r;
}

// `entries` must be set before HeaderLength is asked, as it decides between two and three header
// bytes. One U16BE field gives 3 + 2 = 5.
Record Indexed(uint8_t id, uint8_t entries, std::initializer_list<Field> fields) {
    Record r;
    r.id = id;
    r.entries = entries;
    r.fields = fields;
    r.frameLength = static_cast<uint8_t>(r.HeaderLength() + FieldsWidth(r.fields));
    return r;
}

// Goes through Set, so of two records with the same id the later one stays.
RecordTable::RecordTable(std::initializer_list<Record> records) {
    for (const Record& r : records) Set(r);
}

// A longer frame length is kept, and the surplus becomes the zero tail. Header and fields together
// must not exceed 255 bytes, because the length is held in one byte.
RecordTable& RecordTable::Set(Record record) {
    // A frame always has room for its header and every field.
    const size_t minimum = record.HeaderLength() + FieldsWidth(record.fields);
    if (record.frameLength < minimum) record.frameLength = static_cast<uint8_t>(minimum);
    const uint8_t id = record.id;
    slots_[id] = std::make_shared<const Record>(std::move(record));
    return *this;
}

// Ids outside 0..255 are skipped, and removing an absent id changes nothing.
RecordTable& RecordTable::Remove(std::initializer_list<int> ids) {
    for (int id : ids) {
        if (id >= 0 && id < 256) slots_[id].reset();
    }
    return *this;
}

RecordTable& RecordTable::SetEntries(int id, uint8_t entries) {
    if (const Record* r = Find(id)) {
        // Works on a copy because other tables may share the record. Set only ever raises the
        // frame length: going from 5 entries to 0 with a 5-byte frame keeps the 5 bytes, so the
        // entry size grows from 2 to 3. An unknown id is ignored.
        Record changed = *r;
        changed.entries = entries;
        Set(std::move(changed));
    }
    return *this;
}

// The table keeps ownership. The pointer can dangle once Set, SetEntries or Remove touches this
// id, unless another table still shares the record.
const Record* RecordTable::Find(int id) const {
    if (id < 0 || id >= 256) return nullptr;
    return slots_[id].get();
}

int RecordTable::EntryCount(int id) const {
    const Record* r = Find(id);
    return r ? r->entries : 0;
}

// The list is a snapshot, so the table may be changed while a caller walks it.
std::vector<int> RecordTable::Ids() const {
    std::vector<int> ids;
    for (int id = 0; id < 256; ++id) {
        if (slots_[id]) ids.push_back(id);
    }
    return ids;
}

}  // namespace records
