// Measures how long the burner takes per line: the largest catalogue image
// into a simulated bootloader that answers every line at once. Prints the
// numbers; not a test (a slow machine is not a fault).
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "link/CommunicationThread.h"
#include "sim/FamilyDevice.h"
#include "tests/burner/BurnerTestSupport.h"
#include "burner/BurnerThread.h"

int main() {
    wxInitializer wx;
    if (!wx.IsOk()) return 1;
    using namespace burntest;

    // The largest image.
    const CatalogueEntry* image = &firmwareCatalogue[0];
    // The strict comparison keeps the earlier entry when two texts are equally long.
    for (const CatalogueEntry& entry : firmwareCatalogue)
        if (entry.textLength > image->textLength) image = &entry;
    // The third character of the image name selects the product: "QF5P.01.050.0000" gives 11,
    // "QF1A.01.047.0000" falls through to 4. The bootloader identity below depends on this id.
    const uint16_t productId = image->name[2] == '5' ? 11 : image->name[2] == '4' ? 8 : image->name[2] == '3' ? 7 : 4;
    const size_t lines = SplitLines(image->text, image->textLength).size();

    sim::BootloaderIdentity identity;
    sim::BootloaderIdentityFor(productId, identity);
    auto family = sim::FamilyDevice::Make(productId, L"00012345", L"Device", 1, "QF5P.01.050.0000");
    // Starting in the bootloader keeps a restart of the running firmware out of the measured time.
    family->PlugInBootloader();

    EventSink sink;
    DeviceRecord record = MakeRecord(productId, identity.serial.c_str());
    CommunicationThread* deviceLink = nullptr;
    const auto start = Clock::now();
    auto* burner = new BurnerThread(&sink, record, &deviceLink, 1, image, identity.id.c_str(), identity.serial.c_str());
    if (burner->Run() != wxTHREAD_NO_ERROR) return 1;
    // The clock for streaming starts once the first line has arrived, so the handshake and that
    // line count as connecting.
    if (!family->Bootloader()->WaitForLines(1, 60000)) return 1;
    const auto firstLine = Clock::now();
    int result = 0;
    if (!sink.WaitResult(result, 600000)) return 1;
    const auto end = Clock::now();
    BurnerThread::StopBurner(burner);

    using ms = std::chrono::duration<double, std::milli>;
    const double streaming = ms(end - firstLine).count();
    std::printf("image %s: %zu lines, %u bytes, result %d, lines received valid %u\n", image->name, lines,
                image->textLength, result, family->Bootloader()->GetTransfer().validLines);
    std::printf("connect and identify: %.0f ms\n", ms(firstLine - start).count());
    // The first line lies before the streaming clock, so 1001 lines are divided by 1000. The lower
    // limit of 1 avoids dividing by zero for a single line.
    std::printf("streaming: %.0f ms, %.3f ms per line\n", streaming, streaming / std::max<size_t>(1, lines - 1));
    // Exit code 1 means the run could not start or timed out, 2 that the burner reported something
    // other than success.
    return result == kBurnSucceeded ? 0 : 2;
}
