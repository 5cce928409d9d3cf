// Settings records of the simulated firmware of product ids 11 and 12: the
// records of product id 8 with the fifth generation's changes and records
// 172 to 201. Fields are kept in the form the host gives back unchanged
// wherever the host allows it: texts leave room for their terminator (the
// host keeps at most n - 1 characters of a text[n]), record 58's texts keep
// at most 23 characters, and record 156 carries the entry counters the host
// needs to mark it. What the host still changes on the way back: record
// 156's counter byte keeps only its low nibble, and product 11 writes
// record 187 with the count byte 6.
#include <algorithm>
#include <initializer_list>

#include "sim/AppFirmwareDevice.h"

namespace sim {

namespace {

SimField Raw(uint8_t size) { return SimField{SimFieldKind::Raw, size, 0}; }
SimField Zero(uint8_t size) { return SimField{SimFieldKind::Zero, size, 0}; }
SimField FlagByte() { return SimField{SimFieldKind::Flag, 1, 0}; }
SimField NumberBelow(uint8_t bound) { return SimField{SimFieldKind::Below, 1, bound}; }
SimField Fixed(uint8_t value) { return SimField{SimFieldKind::Fixed, 1, value}; }
// A text[n] the host returns as it was: at most n - 1 characters.
SimField RoomyText(uint8_t n) { return SimField{SimFieldKind::ShortText, n, static_cast<uint8_t>(n - 1)}; }
SimField ZeroText(uint8_t n) { return SimField{SimFieldKind::ZeroText, n, 0}; }

void Put(SettingsLayout& layout, int id, int entries, std::vector<SimField> fields) {
    auto& r = layout.records;
    r.erase(std::remove_if(r.begin(), r.end(), [&](const SimRecordLayout& x) { return x.id == id; }), r.end());
    r.push_back({static_cast<uint8_t>(id), static_cast<uint8_t>(entries), std::move(fields)});
}

void Drop(SettingsLayout& layout, std::initializer_list<int> ids) {
    auto& r = layout.records;
    r.erase(
        std::remove_if(r.begin(), r.end(),
                       [&](const SimRecordLayout& x) { return std::find(ids.begin(), ids.end(), x.id) != ids.end(); }),
        r.end());
}

SettingsLayout BuildLayout(int entries157, int entries181, int entries187, bool keeps168to171) {
    SettingsLayout layout = Mrq04SettingsLayout();
    Put(layout, 3, 0, {RoomyText(16)});
    for (int id : {8, 45, 46}) Put(layout, id, 0, {RoomyText(25)});
    Put(layout, 32, 0, {RoomyText(4)});
    Put(layout, 49, 0, {RoomyText(48)});
    for (int id : {50, 51}) Put(layout, id, 0, {RoomyText(32)});
    // Text A, a spare byte, text B, then what the host writes as zeros.
    Put(layout, 58, 4, {ZeroText(24), Zero(1), ZeroText(24), Zero(1), Zero(61)});
    Put(layout, 156, 4, {SimField{SimFieldKind::EntryCounters, 1, 0}, Raw(2), Raw(2), Raw(4), Raw(60)});
    Put(layout, 157, entries157, {Raw(2), SimField{SimFieldKind::Bits, 1, 0x03}});
    Put(layout, 159, 0, {NumberBelow(12), NumberBelow(12), NumberBelow(12), NumberBelow(12), Zero(1)});
    if (!keeps168to171) Drop(layout, {168, 169, 171});

    Put(layout, 172, 4, {ZeroText(24)});
    Put(layout, 173, 4, {Zero(1), Raw(1), ZeroText(60)});
    for (int id : {174, 177, 178, 180, 185}) Put(layout, id, 0, {FlagByte()});
    for (int id : {179, 186, 188, 189, 191, 194, 195, 198}) Put(layout, id, 0, {Raw(1)});
    Put(layout, 181, entries181, {Fixed(static_cast<uint8_t>(entries181)), Raw(1)});
    Put(layout, 182, 0, {Fixed(7), NumberBelow(7)});
    Put(layout, 183, 0, {Zero(4)});
    Put(layout, 184, 0, {Raw(4)});
    Put(layout, 187, entries187, {Fixed(7), FlagByte()});
    Put(layout, 192, 0, {Raw(2)});
    Put(layout, 193, 0, {SimField{SimFieldKind::ShortText, 24, 16}});
    Put(layout, 196, 0, {SimField{SimFieldKind::Text, 32, 0}});
    Put(layout, 197, 0, {NumberBelow(3)});
    Put(layout, 199, 0, {Raw(32)});
    for (int id : {200, 201}) Put(layout, id, 0, {Raw(10)});
    std::sort(layout.records.begin(), layout.records.end(),
              [](const SimRecordLayout& a, const SimRecordLayout& b) { return a.id < b.id; });
    return layout;
}

}  // namespace

const SettingsLayout& Mrq05_94SettingsLayout() {
    static const SettingsLayout layout = BuildLayout(6, 6, 6, false);
    return layout;
}

const SettingsLayout& Mrq05_D2SettingsLayout() {
    static const SettingsLayout layout = BuildLayout(7, 2, 7, true);
    return layout;
}

}  // namespace sim
