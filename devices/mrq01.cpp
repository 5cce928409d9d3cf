#include "devices/mrq01.h"

#include <cstring>

using namespace records;

namespace {

RecordTable BuildMrq01Table() {
    RecordTable t;
    for (int id : {5,  7,  9,  10, 11, 15, 16, 18,  19,  20,  21,  22,  23,  29,  31,  33,  35, 36,
                   37, 40, 42, 43, 44, 54, 57, 120, 121, 122, 123, 124, 128, 129, 133, 141, 142})
        t.Set(Plain(id, {U8(0)}));
    for (int id : {6, 12, 13, 17, 30, 38, 39, 41, 48, 140}) t.Set(Plain(id, {U16(0)}));
    for (int id : {4, 52, 53, 55, 56, 136, 137}) t.Set(Plain(id, {U32(0)}));
    t.Set(Plain(3, {Text(0, 16)}));
    t.Set(Plain(8, {Text(0, 25)}));
    t.Set(Plain(32, {Text(0, 4)}));
    t.Set(Plain(45, {Text(0, 25)}));
    t.Set(Plain(46, {Text(0, 25)}));
    t.Set(Plain(49, {Text(0, 48)}));
    t.Set(Plain(50, {Text(0, 32)}));
    t.Set(Plain(51, {Text(0, 32)}));

    t.Set(Plain(14, {Bits(0, 0x7F)}));  // a 2-bit value and five flags; bit 7 not kept
    t.Set(Indexed(24, 10, {Bytes(1, 40)}));
    for (int id : {25, 26, 27}) t.Set(Plain(id, {TextZeroLast(0, 60)}));
    t.Set(Indexed(28, 5, {U16(1)}).Frame(19));  // 14 zero bytes follow the value
    t.Set(Plain(34, {Bits(0, 0x03)}));
    t.Set(Indexed(58, 4, {Bytes(1, 50)}));
    t.Set(Indexed(59, 16, {Bytes(1, 25), Bits(26, 0x0F)}));
    // The direct value: written from its store, never taken from the device.
    t.Set(Plain(127, {U8(0)}).IgnoredWhenReceived());
    t.Set(Plain(131, {Bits(0, 0xCF)}));  // a 4-bit value and two flags; bits 4-5 not kept
    for (int id : {134, 135}) t.Set(Plain(id, {BytesAsText(0, 16, 25)}));
    for (int id : {138, 139}) t.Set(Plain(id, {BytesAsText(0, 60, 60)}));
    t.Set(Plain(143, {Flag(0)}));
    t.Set(Indexed(144, 4, {U8(1), Bytes(2, 24), Bytes(26, 60)}));
    t.Set(Plain(145, {Bits(0, 0x03)}));
    t.Set(Plain(146, {Bits(0, 0x07)}));
    for (int id : {151, 153, 154}) t.Set(Plain(id, {Str(0, 60)}));
    t.Set(Plain(152, {U16BE(0)}));
    return t;
}

}  // namespace

const DeviceProfile& Mrq01Profile() {
    static const DeviceProfile profile{
        154,
        TextRule::StopAtFF,
        GpsLabelRule::SkipGsd4Header,
        SerialLabelRule::Bytes0to5And16to23,
        true,   // record 131 carries the module text on N-variant firmware
        false,  // not fifth generation
        L"----.--.---.----",
        0,  // no pause between indexed entries
        DirectValueCodec::HalfPlus25,
    };
    return profile;
}

const RecordTable& Mrq01Table() {
    static const RecordTable table = BuildMrq01Table();
    return table;
}

mrq01::mrq01(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode)
    : SettingsDevice(owner, record, bootloaderMode, DeviceClassId::Mrq01, Mrq01Profile(), Mrq01Table()) {}
