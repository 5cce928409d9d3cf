// What distinguishes one device class from another apart from its record
// table: the highest record id it handles, how it receives texts, how it
// shows some device-information records and how it encodes the direct value.
// (Its bootloader and the images it accepts are its product's, in
// common/Products.h.) A class
// that resembles another copies that class's profile and changes a few
// members.
#pragma once

#include <cstdint>

#include "devices/RecordCodec.h"

// Where the GPS FW text of record 65 starts.
enum class GpsLabelRule : uint8_t {
    SkipGsd4Header,  // at payload byte 3 when "GSD4" occurs in the first 20 bytes, else at byte 1
    FromByte1,       // at payload byte 1
    GpsText,         // the device base's GPS text (fifth generation)
};

// How the serial number label is formed from the identification.
enum class SerialLabelRule : uint8_t {
    Bytes0to5And16to23,
    SerialText,  // the device base's serial text: bytes 0..5, 14..15, 18..23 (fifth generation)
};

// How the direct value (record 127, command 0x29) is kept.
enum class DirectValueCodec : uint8_t {
    HalfPlus25,  // e = ((v >> 1) & 0x7F) + 25, v = 2e - 50
    Raw,         // the low byte as it is
};

struct DeviceProfile {
    int highestId;  // records above this id are ignored
    records::TextRule textRule;
    GpsLabelRule gpsLabel;
    SerialLabelRule serialLabel;
    bool variantNModuleRecord;       // on N-variant firmware record 131 carries the module text
    bool fifthGeneration;            // module feature 6 exists
    const wchar_t* versionFailText;  // Device FW label when record 0 carries no name
    // Pause before each indexed entry WriteMarkedEntries writes. The update
    // writes through WriteEntryBytes and takes no such pause.
    unsigned indexedWritePauseMs;
    DirectValueCodec directValue;
};
