// Device class mrq05_94 (its product: the Mrq05_94 row of
// common/Products.cpp), fifth generation. It does not take records 168, 169
// and 171 from the device (it still writes them, from fields that stay zero),
// and its indexed records 157, 181 and 187 have 6 entries.
#pragma once

#include "devices/FifthGeneration.h"

const records::RecordTable& Mrq05_94Table();

class mrq05_94 : public FifthGenerationDevice {
public:
    // Probe form (no owner: the link reports to ReceiveCallback).
    mrq05_94(wxEvtHandler* owner, DeviceRecord record, bool bootloaderMode);
    // Dialog form; the integer is not used.
    mrq05_94(wxEvtHandler* owner, int unused, DeviceRecord record, bool bootloaderMode);

    static constexpr FifthGenerationCounts kCounts{6, 6, 6};
};
