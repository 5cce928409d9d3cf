/*
 * Takes the fifth-generation table, sized by the class's entry counts, and turns off reception for
 * three of its records. Both constructors hand the same static table to the base.
 */
#include "devices/mrq05_94.h"

using namespace records;

namespace {

RecordTable BuildMrq05_94Table() {
    RecordTable t = FifthGenerationTable(mrq05_94::kCounts);
    for (int id : {168, 169, 171}) {
        // A copy keeps the record's fields, so its layout for writing is unchanged. Find is
        // dereferenced unchecked: each id must exist in the base table.
        Record ignored = *t.Find(id);
        t.Set(ignored.IgnoredWhenReceived());
    }
    return t;
}

}  // namespace

const RecordTable& Mrq05_94Table() {
    static const RecordTable table = BuildMrq05_94Table();
    return table;
}

mrq05_94::mrq05_94(wxEvtHandler* owner, DeviceRecord record, bool bootloaderMode)
    : FifthGenerationDevice(owner, record, bootloaderMode, DeviceClassId::Mrq05_94, Mrq05_94Table(), kCounts) {}

mrq05_94::mrq05_94(wxEvtHandler* owner, int /*unused*/, DeviceRecord record, bool bootloaderMode)
    : FifthGenerationDevice(owner, record, bootloaderMode, DeviceClassId::Mrq05_94, Mrq05_94Table(), kCounts) {}
