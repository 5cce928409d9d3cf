/*
 * Derives a record table and a profile from those of mrq01 by changing a local copy and returning
 * it, so the parameters are all that differs between callers.
 */
#include "devices/Mrq03Mrq04Common.h"

#include "devices/mrq01.h"

using namespace records;

RecordTable Mrq03Mrq04Table(uint8_t entries156, uint8_t entries157) {
    RecordTable t = Mrq01Table();
    t.Remove({5, 22, 23, 48, 139, 145});
    t.Set(Indexed(28, 5, {U16BE(1)}));  // frame 5: the value and nothing after it
    // The count must not be 0, or Indexed would build a plain record. The fields take 69 bytes,
    // which makes a 72-byte frame with the three header bytes.
    t.Set(Indexed(156, entries156, {U8(1), U8(2), U8(3), U16BE(4), U32BE(6), Bytes(10, 60)}));
    t.Set(Indexed(157, entries157, {U8(1), U8(2), Bits(3, 0x03)}));  // two flags; bits 2-7 not kept
    t.Set(Plain(158, {U8(0)}));
    t.Set(Plain(161, {U32(0)}));
    t.Set(Plain(162, {Bits(0, 0x03)}));  // one 2-bit value
    t.Set(Plain(163, {U16(0)}));
    t.Set(Plain(165, {U8(0)}));
    return t;
}

DeviceProfile Mrq03Mrq04Profile(int highestId, unsigned indexedWritePauseMs) {
    DeviceProfile p = Mrq01Profile();
    p.highestId = highestId;
    p.gpsLabel = GpsLabelRule::FromByte1;
    p.directValue = DirectValueCodec::Raw;
    p.indexedWritePauseMs = indexedWritePauseMs;
    return p;
}
