// Whole updates of simulated devices of product ids 7 to 10 through the main
// window and the update dialog, with their own settings records and
// bootloaders: settings kept, and a device of product id 9 found in its
// bootloader offered only its own images.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/UpdateFixture.h"
#include "package/Catalogue.h"
#include "sim/AppFirmwareDevice.h"

namespace {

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

// Records the tool reads but never writes back: the direct value, and on
// product id 7 the read-only records 163 and 165.
bool WrittenBack(uint16_t productId, int id) {
    if (id < 4 || id > 202 || id == 127) return false;
    return !(productId == 7 && (id == 163 || id == 165));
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

class ProductUpdate : public UpdateFixture, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(ProductUpdate, DeviceIsUpdatedWithItsSettingsKept) {
    const ProductCase& p = GetParam();
    auto family = sim::FamilyDevice::Make(p.productId, L"00005150", p.product, kSeed, p.oldFirmware);
    auto app = family->Application();
    const auto before = app->GetSettings();
    const auto factory = FactorySettingsOf(p.productId, kSeed);
    ASSERT_NE(before, factory) << "the device must hold settings of its own";
    family->PlugRunning();

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Cell(0, 3), wxString(p.oldFirmware).Mid(5, 6));
    EXPECT_EQ(Cell(0, 4), wxString(p.newFirmware).Mid(5, 6));

    UpdateDriver driver;
    wxTEST_DIALOG(SelectAndUpdate(0), ExpectMessage("Update Ok!", "Succeeded!"));

    ASSERT_EQ(frame->results, (std::vector<int>{wxID_OK}));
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
    EXPECT_TRUE(WaitForMainWindowClosed());
}

INSTANTIATE_TEST_SUITE_P(ProductIds7To10, ProductUpdate, ::testing::ValuesIn(kProducts),
                         [](const ::testing::TestParamInfo<ProductCase>& info) {
                             return "pid" + std::to_string(info.param.productId);
                         });

class BootloaderChoice : public UpdateFixture {};

TEST_F(BootloaderChoice, Pid9InItsBootloaderIsOfferedOnlyItsImages) {
    auto family = sim::FamilyDevice::Make(9, L"00005150", L"Bastion Pro", kSeed, "QF4E.01.070.0000");
    family->PlugInBootloader();
    ASSERT_EQ(family->Bootloader()->Serial(), L"12345678");

    OpenMainWindow();
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Cell(0, 1), "12345678");

    UpdateDriver driver;
    driver.readyToBegin = [](SettingsDialog& d) { return d.IsBootloaderMode(); };
    std::vector<wxString> offered;
    wxTEST_DIALOG(SelectAndUpdate(0), ExpectImageChoice("QF4E.01.075.0000", &offered),
                  ExpectMessage("Update Ok!", "Succeeded!"));

    EXPECT_EQ(offered, (std::vector<wxString>{"QF4E.01.075.0000", "QF4P.01.075.0000"}));
    EXPECT_EQ(frame->results, (std::vector<int>{wxID_OK}));
    const auto transfer = family->Bootloader()->GetTransfer();
    EXPECT_TRUE(transfer.finished);
    EXPECT_EQ(transfer.invalidLines, 0u) << transfer.firstProblem;
    EXPECT_EQ(transfer.validLines, ImageLines(17));
    EXPECT_EQ(transfer.firmwareName, "QF4E.01.075.0000");
    EXPECT_TRUE(family->Application()->ReceivedFrames().empty()) << "burning only";
    EXPECT_TRUE(WaitForMainWindowClosed());
}

}  // namespace
