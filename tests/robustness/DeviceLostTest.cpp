// A cable pulled for good at moments of the burn and of the write-back, on
// the virtual clock without a window. The update ends in its error box,
// never a crash or a hang, and the saved copy of the settings stays, not
// marked written back. The link's failing reads and writes are where
// hidapi frees and replaces a handle's error text: the handle rule check
// of every test (and AddressSanitizer in the sanitizer build) watches them.
#include <algorithm>
#include <cstring>

#include "package/Catalogue.h"
#include "tests/robustness/VirtualScenario.h"
#include "update/UpdateRunner.h"

namespace robustness {
namespace {

using virtual_update::DialogScript;
using virtual_update::UserView;

struct LostMoment {
    const char* name;
    // During the burn: the bootloader leaves instead of answering this line
    // (in percent of the image's lines, at least its first line); 0: not.
    int burnPercent;
    // After the last line was accepted, before the new firmware is up.
    bool afterBurn;
    // During the write-back: pulled once the record with this id is being
    // written; 0: not.
    int writeRecord;
};

const LostMoment kMoments[] = {
    {"FirstLine", 1, false, 0},       {"MidImage", 50, false, 0},    {"LastLine", 100, false, 0},
    {"AfterTheLastLine", 0, true, 0}, {"FirstWrites", 0, false, 4},  {"MidWrites", 0, false, 100},
    {"LastWrites", 0, false, 200},
};

uint32_t LinesOf(const char* imageName) {
    for (const CatalogueEntry& image : firmwareCatalogue)
        if (std::strcmp(image.name, imageName) == 0)
            return static_cast<uint32_t>(std::count(image.text, image.text + image.textLength, '\n'));
    return 0;
}

class DeviceLost : public VirtualScenario, public ::testing::WithParamInterface<LostMoment> {};

TEST_P(DeviceLost, EndsInTheErrorBoxWithTheSavedCopyKept) {
    const LostMoment& moment = GetParam();
    MakeDevice(kOldFirmware);
    bool pulled = false;
    if (moment.burnPercent > 0) {
        const uint32_t lines = LinesOf(kNewFirmware);
        ASSERT_GT(lines, 0u) << "no image " << kNewFirmware;
        const uint32_t line = std::max<uint32_t>(1, lines * static_cast<uint32_t>(moment.burnPercent) / 100);
        family->Bootloader()->SetLineReply(line, sim::BootReply::DropOff);
    }
    if (moment.afterBurn) {
        family->Bootloader()->SetOnFinished([this, &pulled](const std::string&) {
            pulled = true;
            family->Unplug();
        });
    }
    family->PlugRunning();

    const DeviceRecord record = Row(ListDevices(), kSerial);
    ASSERT_FALSE(record.blocked);
    UserView view;
    DialogScript script;
    script.onPoll = [&](UpdateRunner& runner) {
        if (moment.burnPercent > 0 && family->Bootloader()->GetTransfer().lines > 0 &&
            !family->Bootloader()->IsPlugged())
            pulled = true;
        if (moment.writeRecord > 0 && !pulled && runner.Workflow().State() == UpdateStateValue::WriteSettings &&
            runner.Workflow().Progress().recordId >= moment.writeRecord) {
            pulled = true;
            family->Unplug();
        }
    };
    RunUpdate(record, view, script);

    EXPECT_TRUE(pulled) << "the device was never lost";
    ASSERT_FALSE(view.boxes.empty()) << "the update ended without a box";
    EXPECT_EQ(view.boxes.back().rfind("Code (", 0), 0u) << "last box: " << view.boxes.back();
    EXPECT_GT(family->BootloaderEntries(), 0u);
    const std::vector<SettingsCopyStore::Stored> copies = Copies().NewestCopiesOfProduct(4);
    ASSERT_EQ(copies.size(), 1u) << "no readable saved copy";
    EXPECT_FALSE(copies[0].copy.writtenBack);
    EXPECT_FALSE(copies[0].copy.entries.empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, DeviceLost, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<LostMoment>& info) { return info.param.name; });

}  // namespace
}  // namespace robustness
