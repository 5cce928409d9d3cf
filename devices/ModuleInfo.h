// The short-range radio module as the device reports it: the type and
// generation characters of the identification record (61) and the module
// record (77), the version text shown for it, and the features a module type
// offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kIdentificationSize = 24;
constexpr size_t kIdentificationTypeByte = 5;         // radio-module type character
constexpr size_t kIdentificationGenerationByte = 10;  // radio-module generation character

constexpr size_t kModuleRecordSize = 23;  // payload bytes 0..22 of record 77

// Record 77 as kept by the device object: the raw payload bytes, and the
// module name (bytes 2..5) and version text (bytes 8..14) as terminated
// strings so that nothing reads past them.
struct ModuleInformation {
    uint8_t raw[kModuleRecordSize] = {};
    char name[5] = {};
    char version[7] = {};

    // Takes the first kModuleRecordSize payload bytes.
    void Assign(const uint8_t* payload);
};

// The module's firmware text for the SRD FW label. False only when the
// identification names no module ("No module").
bool FormatModuleVersion(const uint8_t identification[kIdentificationSize], const ModuleInformation& module,
                         std::string& text);

// Feature bits of a module type character (0 for a character not listed).
uint8_t ModuleFeatureFlags(uint8_t typeCharacter);

// Whether the module described by the identification offers `feature`
// (0..6; 6 only on fifth-generation devices).
bool ModuleHasFeature(int feature, const uint8_t identification[kIdentificationSize], bool fifthGeneration);

// "T" b0 b1 ",-" b2 b3 ",v" b4 "." b5 from the six bytes of record 131 that
// N-variant firmware sends in place of the module record.
std::string VariantNModuleText(const uint8_t bytes[6]);
