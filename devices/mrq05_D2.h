// Device class mrq05_D2 (its product: the Mrq05_D2 row of
// common/Products.cpp), fifth generation. It keeps records 168, 169 and 171
// as mrq04 does; record 157 and 187 have 7 entries, record 181 has 2.
#pragma once

#include "devices/FifthGeneration.h"

const records::RecordTable& Mrq05_D2Table();

class mrq05_D2 : public FifthGenerationDevice {
public:
    // Probe form (no owner: the link reports to ReceiveCallback).
    mrq05_D2(wxEvtHandler* owner, DeviceRecord record, bool bootloaderMode);
    // Dialog form; the integer is not used.
    mrq05_D2(wxEvtHandler* owner, int unused, DeviceRecord record, bool bootloaderMode);

    static constexpr FifthGenerationCounts kCounts{7, 2, 7};
};
