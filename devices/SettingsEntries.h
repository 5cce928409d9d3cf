// The settings of a device as an update walks them: the record ids asked
// for while reading, and the entries written back, in the order they are
// written. The check that everything arrived, the saved copy, the
// write-back and the progress all walk these lists, so they cannot
// disagree about what a device's settings are.
#pragma once

#include <functional>
#include <vector>

// One entry of a settings record: a plain record has the one entry index 0.
struct SettingsEntry {
    int id = 0;
    int index = 0;
    bool indexed = false;  // written with its index (the record has entries)
};

inline bool operator==(const SettingsEntry& a, const SettingsEntry& b) {
    return a.id == b.id && a.index == b.index && a.indexed == b.indexed;
}

namespace settings_entries {

// Reading asks for 3..60, then 120..203, one id at a time.
constexpr int kFirstReadId = 3;
constexpr int kFirstRangeLastReadId = 60;
constexpr int kSecondRangeFirstReadId = 120;
constexpr int kLastReadId = 203;
// Writing back visits 4..202: record 3 is read but never written back.
constexpr int kFirstWriteId = 4;
constexpr int kLastWriteId = 202;

// The ids reading asks for, in order.
const std::vector<int>& ReadIds();

// The ids MarkAllSettings marks (entry 0 of each): those both read and
// written back, but for the first read range's last id: 4..59, 120..202.
const std::vector<int>& MarkAllIds();

// The entries writing back visits, in order: every id of the write range,
// with every index below its entry count (`entryCount` gives 0 for a plain
// record, which has one entry).
std::vector<SettingsEntry> WriteBackEntries(const std::function<int(int id)>& entryCount);

}  // namespace settings_entries
