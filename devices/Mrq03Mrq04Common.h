// What mrq03 and the mrq04 family (mrq04, mrq04_92, mrq04_93) share against
// mrq01: one set of table changes and one set of profile changes. Each
// class's own source then states only what sets it apart.
#pragma once

#include <cstdint>

#include "devices/DeviceProfile.h"
#include "devices/RecordTable.h"

// The mrq01 table without the ids these classes no longer handle, with
// record 28 as big-endian values (no zero tail) and the records 156..165
// that all four know; 156 and 157 get the class's entry counts. Record 159
// differs in every class and is left to them.
records::RecordTable Mrq03Mrq04Table(uint8_t entries156, uint8_t entries157);

// mrq01's profile with the GPS text taken from payload byte 1, the direct
// value kept unencoded, and the class's own highest id and pause before each
// indexed entry WriteMarkedEntries writes.
DeviceProfile Mrq03Mrq04Profile(int highestId, unsigned indexedWritePauseMs);
