// Whole updates of simulated devices of product ids 7 to 10 on the virtual
// clock, listed as the main window lists them and run through the update
// dialog's part, with their own settings records and bootloaders: settings
// kept, and a device of product id 9 found in its bootloader offered only
// its own images.
#include <string>
#include <vector>

#include "discovery/DeviceDiscovery.h"
#include "package/Catalogue.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/FamilyDevice.h"
#include "tests/support/SimUpdateChecks.h"
#include "tests/support/VirtualUpdate.h"
#include "update/UpdateRunner.h"

namespace {

using sim_checks::FramesStartingWith;
using sim_checks::ImageLines;
using sim_checks::WrittenBack;
using virtual_update::DialogScript;
using virtual_update::ExpectPlainSuccess;
using virtual_update::UserView;

constexpr uint32_t kSeed = 5150;

struct ProductCase {
    uint16_t productId;
    const wchar_t* product;
    const char* oldFirmware;
    const char* newFirmware;
    int newImageIndex;
    const char* bootloaderId;
};

const ProductCase kProducts[] = {
    {7, L"Warden Pro", "QF3A.01.050.0000", "QF3A.01.051.0000", 9, "_MRQ03"},
    {8, L"Lumen", "QF4W.01.070.0000", "QF4W.01.075.0000", 19, "_MRQ04"},
    {9, L"Bastion Pro", "QF4P.01.070.0000", "QF4P.01.075.0000", 18, "_MRQ04"},
    {10, L"Beacon Card", "QF4B.01.070.0000", "QF4B.01.075.0000", 16, "_MRQ04"},
};

using Settings = sim::AppFirmwareDevice::Settings;

Settings FactorySettingsOf(uint16_t productId, uint32_t seed) {
    return sim::AppFirmwareDevice(productId, L"0", L"", *sim::SettingsLayoutForProduct(productId), seed).GetSettings();
}

// The write frames that hand the settings back, in the dialog's order. The
// firmware keeps every field in the form the tool sends it back unchanged;
// record 164 goes out with its two 0xFF bytes after the fields.
std::vector<Bytes> PredictedWritesOf(uint16_t productId, const Settings& settings) {
    const sim::SettingsLayout& layout = *sim::SettingsLayoutForProduct(productId);
    std::vector<Bytes> writes;
    for (const auto& [id, entries] : settings) {
        if (!WrittenBack(productId, id)) continue;
        const bool indexed = layout.Find(id)->entries != 0;
        for (size_t index = 0; index < entries.size(); ++index) {
            Bytes frame = indexed ? Bytes{0x02, static_cast<uint8_t>(id), static_cast<uint8_t>(index)}
                                  : Bytes{0x01, static_cast<uint8_t>(id)};
            frame.insert(frame.end(), entries[index].begin(), entries[index].end());
            if (id == 164) frame.insert(frame.end(), {0xFF, 0xFF});
            writes.push_back(frame);
        }
    }
    return writes;
}

class ProductUpdate : public virtual_update::VirtualUpdateFixture, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(ProductUpdate, DeviceIsUpdatedWithItsSettingsKept) {
    const ProductCase& p = GetParam();
    auto family = sim::FamilyDevice::Make(p.productId, L"00005150", p.product, kSeed, p.oldFirmware);
    auto app = family->Application();
    const auto before = app->GetSettings();
    const auto factory = FactorySettingsOf(p.productId, kSeed);
    ASSERT_NE(before, factory) << "the device must hold settings of its own";
    family->PlugRunning();

    const std::vector<DeviceRecord> listed = ListDevices();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_FALSE(listed[0].blocked) << "the device can be selected";
    const auto columns = DeviceRowTexts(listed[0]);
    EXPECT_EQ(columns[3], std::wstring(p.oldFirmware + 5, p.oldFirmware + 11));
    EXPECT_EQ(columns[4], std::wstring(p.newFirmware + 5, p.newFirmware + 11));

    UserView view;
    ExpectPlainSuccess(RunDialog(listed[0], view), view);

    EXPECT_EQ(app->FirmwareName(), p.newFirmware);
    EXPECT_EQ(family->Bootloader()->Identity().id, p.bootloaderId);
    const auto transfer = family->Bootloader()->GetTransfer();
    EXPECT_TRUE(transfer.finished);
    EXPECT_EQ(transfer.invalidLines, 0u) << transfer.firstProblem;
    EXPECT_EQ(transfer.validLines, ImageLines(p.newImageIndex));
    EXPECT_EQ(transfer.firmwareName, p.newFirmware);

    // Every record the device answered comes back as read, and nothing else
    // is written; what the tool does not write back has its factory value.
    EXPECT_EQ(FramesStartingWith(*app, {0x03}).size(), 142u);
    EXPECT_EQ(app->ReceivedWrites(), PredictedWritesOf(p.productId, before));
    const auto after = app->GetSettings();
    for (const auto& [id, entries] : before)
        EXPECT_EQ(after.at(id), WrittenBack(p.productId, id) ? entries : factory.at(id)) << "record " << id;
}

INSTANTIATE_TEST_SUITE_P(ProductIds7To10, ProductUpdate, ::testing::ValuesIn(kProducts),
                         [](const ::testing::TestParamInfo<ProductCase>& info) {
                             return "pid" + std::to_string(info.param.productId);
                         });

class BootloaderChoice : public virtual_update::VirtualUpdateFixture {};

TEST_F(BootloaderChoice, Pid9InItsBootloaderIsOfferedOnlyItsImages) {
    auto family = sim::FamilyDevice::Make(9, L"00005150", L"Bastion Pro", kSeed, "QF4E.01.070.0000");
    family->PlugInBootloader();
    ASSERT_EQ(family->Bootloader()->Serial(), L"12345678");

    const std::vector<DeviceRecord> listed = ListDevices();
    ASSERT_EQ(listed.size(), 1u);
    DeviceRecord record = listed[0];
    ASSERT_FALSE(record.blocked) << "the device can be selected";
    EXPECT_EQ(DeviceRowTexts(record)[1], L"12345678");
    // No image yet: the main window asks for one when the device is selected.
    ASSERT_EQ(record.imageIndex, -1);

    std::vector<std::wstring> offered;
    std::vector<int> indexes;
    ListCandidates(record.productId, offered, indexes);
    EXPECT_EQ(offered, (std::vector<std::wstring>{L"QF4E.01.075.0000", L"QF4P.01.075.0000"}));
    ASSERT_TRUE(ChooseImage(record, "QF4E.01.075.0000"));

    UserView view;
    DialogScript script;
    script.readyToBegin = [](UpdateRunner& r) { return r.IsBootloaderMode(); };
    ExpectPlainSuccess(RunDialog(record, view, script), view);

    const auto transfer = family->Bootloader()->GetTransfer();
    EXPECT_TRUE(transfer.finished);
    EXPECT_EQ(transfer.invalidLines, 0u) << transfer.firstProblem;
    EXPECT_EQ(transfer.validLines, ImageLines(17));
    EXPECT_EQ(transfer.firmwareName, "QF4E.01.075.0000");
    EXPECT_TRUE(family->Application()->ReceivedFrames().empty()) << "burning only";
}

}  // namespace
