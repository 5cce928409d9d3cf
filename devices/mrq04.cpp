/*
 * Builds the family's profile and the mrq04 record table, each once on first use and shared from
 * then on. The table starts from the one shared with mrq03 and is then changed record by record.
 */
#include "devices/mrq04.h"

#include <algorithm>
#include <cstring>

#include "devices/Mrq03Mrq04Common.h"

using namespace records;

namespace {

constexpr unsigned kIndexedWritePauseMs = 100;

// Record 159: five numbers, each below 12.
bool FiveNumbersInRange(const uint8_t* payload, size_t length) {
    // The length test comes first, so a short payload is refused before five bytes are read.
    return length >= 5 && std::all_of(payload, payload + 5, [](uint8_t n) { return n < 12; });
}

}  // namespace

DeviceProfile Mrq04FamilyProfile(int highestId) { return Mrq03Mrq04Profile(highestId, kIndexedWritePauseMs); }

const DeviceProfile& Mrq04Profile() {
    static const DeviceProfile profile = Mrq04FamilyProfile(171);
    return profile;
}

const RecordTable& Mrq04Table() {
    static const RecordTable table = [] {
        // Must come first: the calls below adjust or add to this table. Classes derived from mrq04
        // copy the result, so a change here reaches them too.
        RecordTable t = Mrq03Mrq04Table(4, 7);  // 156: 4 entries, 157: 7
        t.SetEntries(58, 1);
        t.Set(Plain(159, {U8(0), U8(1), U8(2), U8(3), U8(4)}).Checked(FiveNumbersInRange));
        // Two flags in byte 16, one in byte 17; the frame ends with 0xFF, 0xFF.
        t.Set(Plain(164, {U8(0), U8(1), U16BE(2), U32BE(4), U32BE(8), U32BE(12), Bits(16, 0x03), Bits(17, 0x01),
                          Fill(2, 0xFF)}));
        for (int id : {166, 167}) t.Set(Plain(id, {NonZero(0)}));  // kept as received, sent as 0 or 1
        t.Set(Plain(168, {U8(0)}));
        t.Set(Plain(169, {Flag(0)}));
        t.Set(Plain(170, {Flag(0), U32BE(1), U32BE(5), U32BE(9)}));
        t.Set(Plain(171, {TextZeroLast(0, 60)}));
        return t;
    }();
    return table;
}
