/*
 * Turns the raw bytes a device reports about its radio module into display text and yes/no
 * answers. ModuleInformation::Assign copies a record into terminated strings, and
 * FormatModuleVersion combines these with the type and generation characters of the
 * identification. ModuleHasFeature works from the identification alone: it looks up the type's
 * bits through ModuleFeatureFlags and then adds conditions on other bytes.
 */
#include "devices/ModuleInfo.h"

#include <cstdio>
#include <cstring>

// No length is checked here, so the caller must supply at least kModuleRecordSize bytes. The zeros
// written behind the copied bytes end both strings even when the payload has no NUL there.
void ModuleInformation::Assign(const uint8_t* payload) {
    std::memcpy(raw, payload, kModuleRecordSize);
    std::memcpy(name, payload + 2, 4);
    name[4] = 0;
    std::memcpy(version, payload + 8, 6);
    version[6] = 0;
}

namespace {

bool IsModuleType(uint8_t t) {
    static const char kTypes[] = "689BCJKMNRS";
    // strchr also finds the list's own terminating NUL, so a zero byte has to be ruled out first.
    return t != 0 && std::strchr(kTypes, t) != nullptr;
}

// With one argument the null `b` is still passed, but no conversion uses it and printf ignores
// surplus arguments. Text beyond 63 characters would be cut.
std::string Printf(const char* format, const char* a, const char* b = nullptr) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

}  // namespace

bool FormatModuleVersion(const uint8_t identification[kIdentificationSize], const ModuleInformation& module,
                         std::string& text) {
    const uint8_t type = identification[kIdentificationTypeByte];
    const uint8_t generation = identification[kIdentificationGenerationByte];
    if (!IsModuleType(type)) {
        text = "No module";
        return false;
    }
    if (generation == '2' || generation == '3') {
        switch (module.version[2]) {
        case '.':
            text = Printf("VK1R.%6s.0000", module.version);
            break;
        case 'O':
            text = Printf("VK1O.%6s.0000", module.version);
            // "VK1O." fills indexes 0 to 4, so index 7 is version[2], the letter that selected
            // this case: "12O345" becomes "VK1O.12.345.0000". The %6s pads to six characters, so
            // the index exists even when the version ends early.
            text[7] = '.';
            break;
        case 'A':
            text = Printf("VK1R.%6s.0001", module.version);
            text[7] = '.';
            break;
        default:
            text = "VK1?.??.???.0000";
            break;
        }
    } else if (generation == '0') {
        // The name holds at most four characters, so comparing four is an exact match; another
        // name gets the fixed text.
        text = std::strncmp(module.name, "LOOM", 4) == 0 ? Printf("%s.%s", module.name, module.version)
                                                         : std::string("LOOM.1.0.0");
    } else if (generation == '1') {
        text = "Undefined version";
    } else {
        text = "Unknown module";
    }
    return true;
}

// Covers more characters than IsModuleType: '1' has bits here although FormatModuleVersion answers
// "No module" for it.
uint8_t ModuleFeatureFlags(uint8_t t) {
    switch (t) {
    case 0xFF:
        return 0x1F;
    case '1':
        return 0x15;
    case '2':
        return 0x17;
    case '3':
        return 0x14;
    case '4':
        return 0x16;
    case '5':
        return 0x17;
    case '6':
        return 0x1F;
    case '7':
        return 0x17;
    case '8':
        return 0x1F;
    case '9':
        return 0x1D;
    case 'A':
        return 0x14;
    case 'B':
        return 0x1C;
    case 'C':
        return 0x1D;
    case 'D':
        return 0x15;
    case 'E':
        return 0x15;
    case 'F':
        return 0x17;
    case 'G':
        return 0x14;
    case 'H':
        return 0x16;
    case 'I':
        return 0x17;
    case 'J':
        return 0x1F;
    case 'K':
        return 0x1D;
    case 'L':
        return 0x14;
    case 'M':
        return 0x1C;
    case 'N':
        return 0x1D;
    case 'O':
        return 0x15;
    case 'P':
        return 0x15;
    case 'Q':
        return 0x07;
    case 'R':
        return 0x0F;
    case 'S':
        return 0x1E;
    default:
        return 0;
    }
}

// A type bit alone is enough only for feature 1. Type 'B' has 0x1C: feature 1 is offered, 0 and 2
// are not whatever bytes 6 and 7 hold, and 3 and 4 share bit 0x08 but depend on byte 11 and on the
// generation.
bool ModuleHasFeature(int feature, const uint8_t identification[kIdentificationSize], bool fifthGeneration) {
    const uint8_t flags = ModuleFeatureFlags(identification[kIdentificationTypeByte]);
    const uint8_t generation = identification[kIdentificationGenerationByte];
    switch (feature) {
    case 0:
        return (flags & 0x01) && identification[6] == '1';
    case 1:
        return (flags & 0x04) != 0;
    case 2:
        return (flags & 0x02) && identification[7] == 'A';
    case 3:
        return (flags & 0x08) && identification[11] == '1';
    case 4:
        return (flags & 0x08) && (generation == '2' || generation == '3');
    case 5:
        return true;
    case 6:
        return fifthGeneration && (flags & 0x80) && identification[13] != '0';
    default:
        return false;
    }
}

// The result is 12 characters long for any input, as zero bytes are appended too: "123456" gives
// "T12,-34,v5.6".
std::string VariantNModuleText(const uint8_t b[6]) {
    std::string text = "T";
    text += static_cast<char>(b[0]);
    text += static_cast<char>(b[1]);
    text += ",-";
    text += static_cast<char>(b[2]);
    text += static_cast<char>(b[3]);
    text += ",v";
    text += static_cast<char>(b[4]);
    text += '.';
    text += static_cast<char>(b[5]);
    return text;
}
