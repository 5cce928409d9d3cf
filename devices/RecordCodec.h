// Turning a received record into its stored form and a stored entry into its
// write frame, following a record's field list. Nothing here reads past the
// received payload or writes past an entry of the store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/Protocol.h"
#include "devices/RecordTable.h"

namespace records {

// How a text[n] field is received.
enum class TextRule : uint8_t {
    // Copy until a 0xFF (stored as NUL) or n bytes; 0x00 is copied like any byte.
    StopAtFF,
    // Also stop at 0x00; with no terminator in n bytes the n-th becomes NUL.
    StopAtNulOrFF,
};

constexpr size_t kMaxFrame = 256;

// Bytes before an entry's fields in a write frame that starts with
// `command`: the command and the id, and the index of an indexed record.
constexpr size_t WriteHeaderLength(uint8_t command) { return command == protocol::kWriteIndexedRecord ? 3 : 2; }

// Stores a received record or entry into `entry` (r.EntrySize() bytes).
// `payload` starts after the record id (for an indexed record at the entry
// index) and holds `length` bytes. A payload too short for the fixed-width
// fields, or refused by the record's check, stores nothing and returns
// false. A text field that the payload ends inside is taken up to the end of
// the payload, as if a terminator stood there.
bool DecodeEntry(const Record& r, const uint8_t* payload, size_t length, TextRule rule, uint8_t* entry);

// Builds the write frame of one entry into `frame` (kMaxFrame bytes, zeroed
// here) and returns r.frameLength. Fields that change their stored form on
// sending (TextZeroLast) change `entry` too.
size_t EncodeEntry(const Record& r, uint8_t index, uint8_t* entry, uint8_t* frame);

// text[n] receive: `available` bytes of the source may be read.
void ReceiveText(const uint8_t* source, size_t available, size_t n, TextRule rule, uint8_t* field);
// text[n] send: the stored characters up to their NUL (at most n), then one
// 0x00 and 0xFF to the end of the n bytes.
void SendText(const uint8_t* field, size_t n, uint8_t* out);

// Numbers as the store keeps them (little-endian, `width` bytes).
uint32_t LoadStored(const uint8_t* field, size_t width);

}  // namespace records
