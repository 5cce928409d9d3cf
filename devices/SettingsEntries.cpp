/*
 * Builds the lists of ids and entries that define a settings transfer; the two id lists are made
 * once, on first call, and then shared by reference, while the entry list is made anew from the
 * caller's counts.
 */
#include "devices/SettingsEntries.h"

#include <algorithm>

namespace settings_entries {

const std::vector<int>& ReadIds() {
    static const std::vector<int> ids = [] {
        std::vector<int> list;
        for (int id = kFirstReadId; id <= kFirstRangeLastReadId; ++id) list.push_back(id);
        for (int id = kSecondRangeFirstReadId; id <= kLastReadId; ++id) list.push_back(id);
        return list;
    }();
    return ids;
}

const std::vector<int>& MarkAllIds() {
    static const std::vector<int> ids = [] {
        std::vector<int> list;
        // The strict comparison leaves out 60, which ReadIds includes.
        for (int id = kFirstWriteId; id < kFirstRangeLastReadId; ++id) list.push_back(id);
        for (int id = kSecondRangeFirstReadId; id <= kLastWriteId; ++id) list.push_back(id);
        return list;
    }();
    return ids;
}

std::vector<SettingsEntry> WriteBackEntries(const std::function<int(int id)>& entryCount) {
    std::vector<SettingsEntry> entries;
    for (int id = kFirstWriteId; id <= kLastWriteId; ++id) {
        const int count = entryCount(id);
        // A count of 0 still yields one entry, index 0 with indexed false; a count of 3 yields
        // indexes 0, 1 and 2 with indexed true.
        for (int index = 0; index < std::max(1, count); ++index) entries.push_back({id, index, count != 0});
    }
    return entries;
}

}  // namespace settings_entries
