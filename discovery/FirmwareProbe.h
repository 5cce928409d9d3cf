// Asks one normally running device which firmware it runs and looks that
// firmware up in the package.
#pragma once

#include <cstdint>

#include "common/DeviceRecord.h"

// Called during the refresh for every device that is not in its bootloader,
// after the record was set blocked with device version "--.---". May fill
// deviceVersion, deviceFirmwareName and (on a package match) imageIndex,
// packageVersion, packageKnown and imageName, clear `blocked` and increment
// *updatableCount. Runs on the GUI thread and blocks it while it waits.
void ProbeFirmware(DeviceRecord& record, uint32_t* updatableCount);
