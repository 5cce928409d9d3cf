#include "devices/mrq03.h"

#include <cstring>

#include "devices/Mrq03Mrq04Common.h"

using namespace records;

namespace {

// Record 159: the first number below 11, the other three below 12.
bool Mrq03NumbersInRange(const uint8_t* payload, size_t length) {
    return length >= 4 && payload[0] < 11 && payload[1] < 12 && payload[2] < 12 && payload[3] < 12;
}

}  // namespace

const DeviceProfile& Mrq03Profile() {
    // Entries are written without pause, as on mrq01.
    static const DeviceProfile profile = Mrq03Mrq04Profile(165, 0);
    return profile;
}

const RecordTable& Mrq03Table() {
    static const RecordTable table = [] {
        RecordTable t = Mrq03Mrq04Table(3, 6);  // 156: 3 entries, 157: 6
        t.Set(Plain(159, {U8(0), U8(1), U8(2), U8(3)}).Checked(Mrq03NumbersInRange));
        // Read-only here: stored, never pending (a mark left from before is cleared).
        for (int id : {163, 165}) t.Set(Record(*t.Find(id)).Marking(MarkRule::Unmark));
        return t;
    }();
    return table;
}
