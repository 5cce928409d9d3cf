// Whole updates of the fifth-generation devices (product ids 11 and 12) on
// the virtual clock: the device listed as the main window lists it, the
// update dialog's run, the new firmware running afterwards, the settings
// back as the classes' marking rules say, and the device's file-service
// requests during the update landing in the working directory.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "discovery/DeviceDiscovery.h"
#include "devices/FileService.h"
#include "sim/FamilyDevice.h"
#include "sim/FileServiceScript.h"
#include "tests/support/SimUpdateChecks.h"
#include "tests/support/VirtualUpdate.h"

namespace fs = std::filesystem;

namespace {

using sim_checks::FramesStartingWith;
using sim_checks::ImageLines;
using virtual_update::UserView;

constexpr uint32_t kSeed = 5505;
const char* const kOldFirmware = "QF5P.01.040.0000";
const char* const kNewFirmware = "QF5P.01.051.0000";
constexpr int kNewImageIndex = 20;

// Indexed records of which only entry 0 is ever marked, so only entry 0
// goes back to the device.
bool OnlyEntryZeroWritten(int id) { return id == 24 || id == 28 || id == 59 || id == 144 || id == 156; }

// What the device holds after the update: its factory settings, overwritten
// by what the tool wrote back.
sim::AppFirmwareDevice::Settings Predicted(uint16_t productId, const sim::AppFirmwareDevice::Settings& before,
                                           const sim::AppFirmwareDevice::Settings& factory) {
    sim::AppFirmwareDevice::Settings after = factory;
    for (const auto& [id, entries] : before) {
        // Not written: outside the walk, the direct value (kept, not
        // pending) and 183 (never taken from the device).
        if (id < 4 || id > 202 || id == 127 || id == 183) continue;
        for (size_t index = 0; index < entries.size(); ++index) {
            if (OnlyEntryZeroWritten(id) && index != 0) continue;
            std::vector<uint8_t> entry = entries[index];
            if (id == 156) entry[0] &= 0x0F;                 // only the entry's own counter goes back
            if (id == 187 && productId == 11) entry[0] = 6;  // written with the class's count byte
            after[id][index] = entry;
        }
    }
    return after;
}

class UpdateFifthGeneration : public virtual_update::VirtualUpdateFixture {
protected:
    void SetUp() override {
        VirtualUpdateFixture::SetUp();
        // The working folder sits in a folder of this test's own, so that
        // what a refused "../" name would reach is this test's alone.
        char pattern[] = "/tmp/mrq-update5-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch = fs::path(pattern) / "work";
        fs::create_directory(scratch);
        previous = fs::current_path();
        fs::current_path(scratch);
    }
    void TearDown() override {
        VirtualUpdateFixture::TearDown();
        files::FileTable::Process().CloseAll();
        if (!previous.empty()) fs::current_path(previous);
        std::error_code ignored;
        if (!scratch.empty()) fs::remove_all(scratch.parent_path(), ignored);
    }

    void UpdateKeepsSettings(uint16_t productId, const wchar_t* product) {
        auto family = sim::FamilyDevice::Make(productId, L"00005505", product, kSeed, kOldFirmware);
        auto app = family->Application();
        // While the dialog asks for its information the device writes a log
        // and tries a name outside the working directory.
        auto script = sim::FileServiceScript::Parse(
            "open update.log a; write @ before%20update%0A; close @; open ../outside.log w");
        ASSERT_TRUE(script);
        script->AttachTo(*app);
        const auto before = app->GetSettings();
        sim::AppFirmwareDevice factoryDevice(productId, L"0", L"", *sim::SettingsLayoutForProduct(productId), kSeed);
        const auto factory = factoryDevice.GetSettings();
        ASSERT_NE(before, factory) << "the device must hold settings of its own";
        family->PlugRunning();

        const std::vector<DeviceRecord> listed = ListDevices();
        ASSERT_EQ(listed.size(), 1u);
        ASSERT_FALSE(listed[0].blocked) << "the device can be selected";
        const auto columns = DeviceRowTexts(listed[0]);
        EXPECT_EQ(columns[3], L"01.040");
        EXPECT_EQ(columns[4], L"01.051");

        UserView view;
        virtual_update::ExpectPlainSuccess(RunDialog(listed[0], view), view);

        EXPECT_EQ(app->FirmwareName(), kNewFirmware);
        const auto transfer = family->Bootloader()->GetTransfer();
        EXPECT_TRUE(transfer.finished);
        EXPECT_EQ(transfer.invalidLines, 0u) << transfer.firstProblem;
        EXPECT_EQ(transfer.validLines, ImageLines(kNewImageIndex));

        const auto after = app->GetSettings();
        const auto predicted = Predicted(productId, before, factory);
        for (const auto& [id, entries] : predicted) EXPECT_EQ(after.at(id), entries) << "record " << id;
        // Only entry 0 of those records was written, once.
        for (int id : {24, 28, 59, 144, 156}) {
            const auto writes = FramesStartingWith(*app, {0x02, static_cast<uint8_t>(id)});
            ASSERT_EQ(writes.size(), 1u) << id;
            EXPECT_EQ(writes[0][2], 0) << id;
        }
        EXPECT_TRUE(FramesStartingWith(*app, {0x01, 127}).empty());

        // The file service answered every request, and only the bare name
        // was opened.
        ASSERT_TRUE(script->Finished());
        const auto answers = script->Answers();
        ASSERT_EQ(answers.size(), 4u);
        EXPECT_NE(answers[0][5] | answers[0][4] | answers[0][3] | answers[0][2], 0);
        EXPECT_EQ(answers[1][9], 14);
        EXPECT_EQ(answers[3], (Bytes{0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        std::ifstream log(scratch / "update.log");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()),
                  "before update\n");
        EXPECT_FALSE(fs::exists(scratch.parent_path() / "outside.log"));
    }

    fs::path scratch;
    fs::path previous;
};

struct FifthGenerationProduct {
    uint16_t productId;
    const wchar_t* name;
};

// One case per product id, named pid<id>.
class UpdateFifthGenerationProduct : public UpdateFifthGeneration,
                                     public ::testing::WithParamInterface<FifthGenerationProduct> {};

TEST_P(UpdateFifthGenerationProduct, IsUpdatedWithItsSettingsKept) {
    UpdateKeepsSettings(GetParam().productId, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(KestrelOneAndNeo, UpdateFifthGenerationProduct,
                         ::testing::Values(FifthGenerationProduct{11, L"Kestrel one"},
                                           FifthGenerationProduct{12, L"Kestrel neo"}),
                         [](const ::testing::TestParamInfo<FifthGenerationProduct>& info) {
                             return "pid" + std::to_string(info.param.productId);
                         });

}  // namespace
