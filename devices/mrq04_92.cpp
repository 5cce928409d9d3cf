#include "devices/mrq04_92.h"

using namespace records;

const DeviceProfile& Mrq04_92Profile() {
    static const DeviceProfile profile = Mrq04FamilyProfile(170);
    return profile;
}

const RecordTable& Mrq04_92Table() {
    static const RecordTable table = [] {
        RecordTable t = Mrq04Table();
        t.Remove({164, 168, 169, 171});
        t.SetEntries(58, 4);
        t.SetEntries(157, 6);
        // The fifth number is still range-checked but not kept: it is sent as 0.
        Record numbers = *t.Find(159);
        numbers.fields.back() = Gap(1);
        t.Set(numbers);
        return t;
    }();
    return table;
}
