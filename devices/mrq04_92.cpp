#include "devices/mrq04_92.h"

#include <cstring>

using namespace records;

namespace {

bool AcceptsMrq04_92Image(const char* name) {
    return name[1] == 'F' && name[2] == '4' && name[3] != 0 && std::strchr("NPE", name[3]) != nullptr;
}

}  // namespace

const DeviceProfile& Mrq04_92Profile() {
    static const DeviceProfile profile = Mrq04FamilyProfile(170, AcceptsMrq04_92Image);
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
