/*
 * Builds the fifth-generation table from this class's entry counts, once, and passes it unchanged
 * to the base from both constructors.
 */
#include "devices/mrq05_D2.h"

using namespace records;

const RecordTable& Mrq05_D2Table() {
    static const RecordTable table = FifthGenerationTable(mrq05_D2::kCounts);
    return table;
}

mrq05_D2::mrq05_D2(wxEvtHandler* owner, DeviceRecord record, bool bootloaderMode)
    : FifthGenerationDevice(owner, record, bootloaderMode, DeviceClassId::Mrq05_D2, Mrq05_D2Table(), kCounts) {}

// The integer only selects this overload; the object is built alike.
mrq05_D2::mrq05_D2(wxEvtHandler* owner, int /*unused*/, DeviceRecord record, bool bootloaderMode)
    : FifthGenerationDevice(owner, record, bootloaderMode, DeviceClassId::Mrq05_D2, Mrq05_D2Table(), kCounts) {}
