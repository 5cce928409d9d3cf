// The flash burner's line streaming over arbitrary image text.
//
// Input: byte 0 gives the number k (1..8) of script bytes that follow; the
// script answers the lines in turn (bits 0-1: "_OK_", "_SNO_", "_NL_",
// "_ER_"; bit 2: a reply the burner must ignore comes first). The rest is
// the image text, in a buffer of exactly its length (no terminating NUL).
//
// Checked: every line frame is the prefix and exactly the next line of the
// text with its line feed turned into a carriage return, and fits one link
// frame; progress never falls and never passes 100; the transfer ends, and
// with success exactly when a termination record was accepted; "_ER_"
// gives code 1; a text that runs out first gives neither success nor 0.
#include <wx/init.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/SimBus.h"
#include "fuzz/BurnerStepDriver.h"

namespace {

const char* const kReplies[4] = {"_OK_", "_SNO_", "_NL_", "_ER_"};
const uint8_t kPrefix[BurnerStepDriver::kPrefixLength] = {0xFC, 'F', 'W', '_', 'S', 'R', 'E'};

bool IsTermination(const std::vector<uint8_t>& line) {
    return line.size() >= 9 && line[7] == 'S' && (line[8] == '7' || line[8] == '8' || line[8] == '9');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static wxInitializer* wx = new wxInitializer;
    if (!wx->IsOk()) std::abort();
    // No link here ever opens a device; the bus behind hidapi stays empty.
    sim::Bus::Instance().Reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t scriptLength = std::min<size_t>(data[0] % 8 + 1, size - 1);
    const uint8_t* script = data + 1;
    const size_t textLength = size - 1 - scriptLength;
    const char* textStart = reinterpret_cast<const char*>(data + 1 + scriptLength);

    char* text = new char[textLength > 0 ? textLength : 1];
    std::memcpy(text, textStart, textLength);
    CatalogueEntry image{};
    std::strcpy(image.name, "QF1A.01.047.0000");
    image.textLength = static_cast<uint32_t>(textLength);
    image.text = text;

    int result = 0;
    {
        BurnerStepDriver driver(&image);
        size_t cursor = 0;  // where the next line starts in the text
        size_t lines = 0;
        int32_t percent = 0;
        bool lastAccepted = false;  // the last line was answered "_OK_" / "_SNO_"
        bool lastError = false;
        bool lastWasTermination = false;
        const size_t maxSteps = 4 * (textLength + 4);
        for (size_t step = 0; step < maxSteps && result == 0; ++step) {
            result = driver.Step();
            if (result != 0 || !driver.AwaitingReply()) continue;

            const std::vector<uint8_t> line = driver.LastLine();
            if (line.size() > 255 || line.size() < sizeof kPrefix + 1) std::abort();
            if (std::memcmp(line.data(), kPrefix, sizeof kPrefix) != 0) std::abort();
            const char* end = static_cast<const char*>(std::memchr(text + cursor, '\n', textLength - cursor));
            if (end == nullptr) std::abort();  // a line went out without its line feed
            const size_t lineLength = static_cast<size_t>(end - (text + cursor));
            if (line.size() != sizeof kPrefix + lineLength + 1) std::abort();
            if (std::memcmp(line.data() + sizeof kPrefix, text + cursor, lineLength) != 0) std::abort();
            if (line.back() != '\r') std::abort();
            cursor += lineLength + 1;
            if (driver.Consumed() != cursor) std::abort();
            if (driver.LastPercent() < percent || driver.LastPercent() > 100) std::abort();
            percent = driver.LastPercent();

            const uint8_t answer = script[lines % scriptLength];
            ++lines;
            if (answer & 4) driver.Reply(std::string("_O") + static_cast<char>(answer));
            const int kind = answer & 3;
            driver.Reply(kReplies[kind]);
            lastAccepted = kind <= 1;
            lastError = kind == 3;
            lastWasTermination = IsTermination(line);
        }
        if (result == 0) std::abort();  // did not end
        if ((result == kBurnSucceeded) != (lastAccepted && lastWasTermination)) std::abort();
        if (lastError && result != kBurnNoBootloader) std::abort();
        if (result == kBurnSucceeded && percent != static_cast<int32_t>(uint64_t{cursor} * 100 / textLength))
            std::abort();
    }
    delete[] text;
    return 0;
}
