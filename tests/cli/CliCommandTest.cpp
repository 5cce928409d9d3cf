// The console updater's commands in-process against the simulated bus:
// the listing (and its JSON read back), the images, the inputs it refuses
// before touching anything, the refused `update --all` set and a device in
// its bootloader. No display.
#include <gtest/gtest.h>

#include <sstream>

#include "CliTestSupport.h"
#include "cli/ExitStatus.h"
#include "common/FixedText.h"
#include "common/DeviceRecord.h"
#include "package/Catalogue.h"
#include "sim/FamilyDevice.h"
#include "sim/SimBus.h"
#include "tests/support/SimUpdateChecks.h"
#include "update/SettingsCopy.h"

using clitest::CliTest;
using clitest::Json;
using clitest::RunCommand;

namespace {

class CliListing : public CliTest {};

TEST_F(CliListing, ListsWhatTheWindowListsInItsOrderWithAState) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    auto wardenPro = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.051.0000");
    auto bastion = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    warden->PlugRunning();
    wardenPro->PlugRunning();
    bastion->PlugInBootloader();
    // Answers nothing, and names itself with what a terminal would obey.
    sim::Bus::Instance().Plug(
        std::make_shared<sim::SimDevice>(DEVICE_VENDOR_ID, 8, L"10000008", L"Lumen\x1b[2J \"x\""));

    const auto json = RunCommand({"list", "--json"});
    ASSERT_EQ(json.status, cli::kExitSuccess) << json.err;
    Json parsed;
    std::string error;
    ASSERT_TRUE(Json::Parse(json.out, parsed, error)) << error << "\n" << json.out;
    ASSERT_EQ(parsed.items.size(), 4u) << json.out;

    struct Row {
        const char *name, *serial, *usbSerial, *model, *firmware, *package, *state, *image;
        int productId;
    };
    // The product table's order: 7, 4, 8, 9.
    const Row rows[] = {
        {"Warden Pro", "10000007", "10000007", "HKW30RS", "01.051", "01.051", "up to date", "QF3A.01.051.0000", 7},
        {"WARDEN", "10000004", "10000004", "HGW30RS", "01.040", "01.047", "updatable", "QF1A.01.047.0000", 4},
        {"Lumen\x1b[2J \"x\"", "10000008", "10000008", "HKW31RS", "--.---", "--.---", "unknown firmware", "", 8},
        {"WARDEN", "12345678", "12345678", "HKW32RS", "--.---", "??.???", "in bootloader", "", 9},
    };
    for (size_t i = 0; i < 4; ++i) {
        const auto& f = parsed.items[i].fields;
        EXPECT_EQ(f.at("name").text, rows[i].name) << i;
        EXPECT_EQ(f.at("serial").text, rows[i].serial) << i;
        EXPECT_EQ(f.at("usb_serial").text, rows[i].usbSerial) << i;
        EXPECT_EQ(f.at("model").text, rows[i].model) << i;
        EXPECT_EQ(f.at("firmware").text, rows[i].firmware) << i;
        EXPECT_EQ(f.at("package").text, rows[i].package) << i;
        EXPECT_EQ(f.at("state").text, rows[i].state) << i;
        EXPECT_EQ(f.at("image").text, rows[i].image) << i;
        EXPECT_EQ(f.at("product_id").number, rows[i].productId) << i;
    }
    EXPECT_EQ(parsed.items[3].fields.at("offered_images").items.size(), 2u);
    // Each device on a USB port of its own.
    std::set<std::string> ports;
    for (const auto& item : parsed.items) ports.insert(item.fields.at("port").text);
    EXPECT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports.count(""), 0u);

    const auto table = RunCommand({"list"});
    ASSERT_EQ(table.status, cli::kExitSuccess) << table.err;
    std::istringstream lines(table.out);
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line)) got.push_back(line);
    ASSERT_EQ(got.size(), 5u) << table.out;
    EXPECT_EQ(got[0].rfind("Name", 0), 0u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NE(got[i + 1].find(rows[i].serial), std::string::npos) << got[i + 1];
        EXPECT_NE(got[i + 1].find(rows[i].state), std::string::npos) << got[i + 1];
    }
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << "a device's name reached the terminal raw";
    // Listing touches nothing.
    EXPECT_EQ(warden->BootloaderEntries(), 0u);
    EXPECT_EQ(bastion->Bootloader()->ReceivedCount(), 0u);
}

TEST_F(CliListing, NothingPluggedIn) {
    const auto json = RunCommand({"list", "--json"});
    EXPECT_EQ(json.status, cli::kExitSuccess);
    Json parsed;
    std::string error;
    ASSERT_TRUE(Json::Parse(json.out, parsed, error)) << error;
    EXPECT_TRUE(parsed.items.empty());
    const auto table = RunCommand({"list"});
    EXPECT_EQ(table.status, cli::kExitSuccess);
    EXPECT_TRUE(table.out.empty());
    EXPECT_NE(table.err.find("No device"), std::string::npos);
}

TEST_F(CliListing, ImagesInCatalogueOrder) {
    const auto run = RunCommand({"images"});
    ASSERT_EQ(run.status, cli::kExitSuccess);
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);  // header
    for (int i = 0; i < kCatalogueSize; ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << i;
        EXPECT_EQ(line.rfind(NarrowFieldText(firmwareCatalogue[i].name), 0), 0u) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

// Inputs refused with their own status and a message, before the device
// is flashed, read or written.
class CliRefusal : public CliTest {};

TEST_F(CliRefusal, BadInputTouchesNothing) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    auto bastion = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    warden->PlugRunning();
    bastion->PlugInBootloader();
    const std::string longPassword = WriteFile("long", "0123456789abcdefX\n");
    const std::string emptyPassword = WriteFile("empty", "");
    const std::string damaged =
        WriteFile("damaged.txt", "mrq03-configure settings copy 1\nproduct 4\nchecksum 00000000\n");

    struct Case {
        std::vector<std::string> args;
        const char* environmentPassword;  // null: unset
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"update", "99999999", "--yes"}, nullptr, cli::kExitNoSuchDevice, "no device with serial 99999999"},
        {{"update", "Warden", "--yes"}, nullptr, cli::kExitNoSuchDevice, "no device with serial Warden"},
        {{"settings", "save", "10000005"}, nullptr, cli::kExitNoSuchDevice, "no device with serial 10000005"},
        {{"update", "12345678", "--image", "QF9Z.01.099.0000", "--yes"},
         nullptr,
         cli::kExitUnknownImage,
         "no carried image is called QF9Z.01.099.0000"},
        {{"update", "12345678", "--image", "QF1A.01.047.0000", "--yes"},
         nullptr,
         cli::kExitImageNotAccepted,
         "QF1A.01.047.0000 is not accepted by 12345678 (HKW32RS)"},
        {{"update", "12345678", "--yes"},
         nullptr,
         cli::kExitUsage,
         "--image NAME (offered: QF4E.01.075.0000, QF4P.01.075.0000)"},
        {{"update", "10000004", "--image", "QF4W.01.075.0000", "--yes"},
         nullptr,
         cli::kExitImageNotAccepted,
         "not accepted by 10000004 (HGW30RS)"},
        {{"update", "10000004"}, nullptr, cli::kExitUsage, "add --yes"},
        {{"update", "10000004", "--yes", "--password-file", scratch + "/missing"},
         nullptr,
         cli::kExitPasswordInput,
         "No such file"},
        {{"update", "10000004", "--yes", "--password-file", emptyPassword},
         nullptr,
         cli::kExitPasswordInput,
         "is empty"},
        {{"update", "10000004", "--yes", "--password-file", longPassword},
         nullptr,
         cli::kExitPasswordInput,
         "longer than 16 characters"},
        {{"update", "10000004", "--yes", "--password-file", scratch},
         nullptr,
         cli::kExitPasswordInput,
         "not a regular file"},
        {{"update", "--all", "--yes"}, "0123456789abcdefXY", cli::kExitPasswordInput, "MRQ03_PASSWORD is longer"},
        {{"settings", "restore", damaged}, nullptr, cli::kExitDamagedCopy, "checksum"},
        // A name that is wrong is not a damaged copy.
        {{"settings", "restore", scratch + "/nothing.txt"}, nullptr, cli::kExitFileError, "cannot read"},
        {{"settings", "show", scratch + "/nothing.txt"}, nullptr, cli::kExitFileError, "cannot read"},
        {{"settings", "show", damaged}, nullptr, cli::kExitDamagedCopy, "checksum"},
        {{"settings", "save", "12345678"}, nullptr, cli::kExitNotUpdatable, "holds no settings"},
        {{"update", "10000004", "--password", "secret"}, nullptr, cli::kExitUsage, "unknown option --password"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        if (c.environmentPassword)
            setenv("MRQ03_PASSWORD", c.environmentPassword, 1);
        else
            unsetenv("MRQ03_PASSWORD");
        const auto run = RunCommand(c.args);
        EXPECT_EQ(run.status, c.status) << joined << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << joined << "\n" << run.err;
        EXPECT_TRUE(run.out.empty()) << joined << "\n" << run.out;
    }
    EXPECT_EQ(warden->BootloaderEntries(), 0u);
    EXPECT_TRUE(warden->Application()->ReceivedWrites().empty());
    EXPECT_EQ(clitest::FramesStartingWith(*warden->Application(), {0x03}), 0u) << "settings were read";
    EXPECT_EQ(bastion->Bootloader()->ReceivedCount(), 0u);
    EXPECT_TRUE(SavedCopies().empty());
}

TEST_F(CliRefusal, UpdateAllRefusesAWaitingBootloaderThatAnUpdateWouldShare) {
    auto waiting = sim::FamilyDevice::Make(9, L"10000019", L"Bastion Pro", 19, "QF4P.01.070.0000");
    auto running = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    auto other = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    // Where it is plugged in is not known: it is found by the shared serial.
    waiting->MoveToPort("");
    waiting->PlugInBootloader();
    running->PlugRunning();
    other->PlugRunning();

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"update", "--all", "--yes"}, {"update", "10000009", "--yes"}}) {
        const auto run = RunCommand(args);
        EXPECT_EQ(run.status, cli::kExitRefusedSet) << args[1] << "\n" << run.err;
        EXPECT_NE(run.err.find("12345678 (HKW32RS) waits in its bootloader"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("10000009 (HKW32RS)"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Nothing was touched"), std::string::npos) << run.err;
    }
    for (const auto* family : {running.get(), other.get()}) {
        EXPECT_EQ(family->BootloaderEntries(), 0u);
        EXPECT_EQ(clitest::FramesStartingWith(*family->Application(), {0x03}), 0u);
    }
    EXPECT_EQ(waiting->Bootloader()->ReceivedCount(), 0u);
    EXPECT_TRUE(SavedCopies().empty());
}

// A device found in its bootloader: programmed with the image named, no
// settings, no reboot wait.
class CliBootloader : public CliTest {};

TEST_F(CliBootloader, ProgrammedWithTheImageNamed) {
    auto bastion = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    bastion->PlugInBootloader();

    const auto run = RunCommand({"update", "12345678", "--image", "QF4E.01.075.0000", "--yes"});
    ASSERT_EQ(run.status, cli::kExitSuccess) << run.err;
    EXPECT_NE(run.out.find("12345678 (HKW32RS): updated from its bootloader to QF4E.01.075.0000"), std::string::npos)
        << run.out;
    const auto transfer = bastion->Bootloader()->GetTransfer();
    EXPECT_TRUE(transfer.finished);
    EXPECT_EQ(transfer.invalidLines, 0u) << transfer.firstProblem;
    EXPECT_EQ(transfer.firmwareName, "QF4E.01.075.0000");
    // One plain line per phase on a standard error that is no terminal.
    EXPECT_NE(run.err.find("12345678 (HKW32RS): burn\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("read"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
    EXPECT_TRUE(SavedCopies().empty());
}

}  // namespace

namespace {

// What an earlier, cut-off update left: the device is found in its
// bootloader or running the new image without its settings, and the saved
// copy of its settings is not written back.
class CliFinish : public CliTest {
protected:
    // A copy of the device's settings taken as an update to `image` takes
    // it, left pending as a killed update leaves it.
    std::string PendingCopyOf(const std::string& serial, const std::string& image) {
        const auto run = RunCommand({"settings", "save", serial});
        EXPECT_EQ(run.status, cli::kExitSuccess) << run.err;
        const std::vector<std::string> copies = SavedCopies();
        EXPECT_FALSE(copies.empty());
        if (copies.empty()) return "";
        std::string path;
        for (const std::string& name : copies)
            if (name.find("-" + serial + "-") != std::string::npos) path = name;
        const SettingsCopyStore store = SettingsCopyStore::ForUser();
        SettingsCopy copy;
        std::string error;
        EXPECT_TRUE(store.Load(path, copy, error)) << error;
        copy.image = image;
        copy.writtenBack = false;
        EXPECT_TRUE(store.Rewrite(path, copy, error)) << error;
        return path;
    }
};

TEST_F(CliFinish, UpdateAllProgramsAnInterruptedDeviceWithItsImageAndWritesItsSettingsBack) {
    auto bastion = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    bastion->PlugRunning();
    const std::string copy = PendingCopyOf("10000009", "QF4E.01.075.0000");
    const auto settings = bastion->Application()->GetSettings();
    // Cut off in the burn: in its bootloader, its settings gone with the
    // old firmware.
    bastion->Application()->ResetToFactorySettings();
    bastion->Application()->SetFirmwareName("");
    bastion->PlugInBootloader();

    const auto list = RunCommand({"list", "--json"});
    EXPECT_NE(list.out.find("\"state\": \"interrupted\""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\"interrupted_image\": \"QF4E.01.075.0000\", \"interrupted_serial\": \"10000009\""),
              std::string::npos)
        << list.out;

    const auto run = RunCommand({"update", "--all", "--yes"});
    ASSERT_EQ(run.status, cli::kExitSuccess) << run.err << run.out;
    EXPECT_EQ(bastion->Bootloader()->GetTransfer().firmwareName, "QF4E.01.075.0000");
    // Every record the tool writes back is as it was.
    const auto now = bastion->Application()->GetSettings();
    size_t compared = 0;
    for (const auto& [id, entries] : settings) {
        if (!sim_checks::WrittenBack(9, id)) continue;
        ASSERT_EQ(now.count(id), 1u) << "record " << id;
        for (size_t index = 0; index < entries.size(); ++index) {
            if (!sim_checks::RestoredExactly(9, id, static_cast<int>(index))) continue;
            EXPECT_EQ(now.at(id).at(index), entries[index]) << "record " << id << " entry " << index;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100u);
    EXPECT_NE(run.out.find("finished: programmed, settings written back"), std::string::npos) << run.out;
    SettingsCopy after;
    std::string error;
    ASSERT_TRUE(SettingsCopyStore::ForUser().Load(copy, after, error)) << error;
    EXPECT_TRUE(after.writtenBack);
    // The history has both steps.
    const auto history = RunCommand({"history", "--json"});
    EXPECT_NE(history.out.find("\"kind\":\"restore\""), std::string::npos) << history.out;
    EXPECT_NE(history.out.find("\"image\":\"QF4E.01.075.0000\""), std::string::npos) << history.out;
}

TEST_F(CliFinish, TwoInterruptedDevicesOfOneProductAreLeftAloneAndNamedAndTheRunFails) {
    auto first = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    auto second = sim::FamilyDevice::Make(9, L"10000019", L"Bastion Pro", 19, "QF4P.01.070.0000");
    first->PlugRunning();
    second->PlugRunning();
    PendingCopyOf("10000009", "QF4E.01.075.0000");
    PendingCopyOf("10000019", "QF4E.01.075.0000");
    sim::Bus::Instance().Reset();
    first->PlugInBootloader();
    second->PlugInBootloader();

    const auto run = RunCommand({"update", "--all", "--yes"});
    EXPECT_EQ(run.status, cli::kExitUnfinished) << run.err;
    EXPECT_NE(run.err.find("the cut-off updates of 10000009, 10000019 could each have left it there"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(first->Bootloader()->ReceivedCount(), 0u);
    EXPECT_EQ(second->Bootloader()->ReceivedCount(), 0u);
}

// A device waiting in its bootloader that no saved copy explains fails
// update --all: the fleet's report must not call it updated.
TEST_F(CliFinish, ABootloaderNoCopyExplainsFailsUpdateAll) {
    auto bastion = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    bastion->PlugInBootloader();
    warden->PlugRunning();
    const auto run = RunCommand({"update", "--all", "--yes", "--json"});
    EXPECT_EQ(run.status, cli::kExitUnfinished) << run.err;
    EXPECT_NE(run.err.find("12345678 (HKW32RS) waits in its bootloader, and no saved copy says which image"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("\"status\":24"), std::string::npos) << run.out;
    EXPECT_EQ(warden->Bootloader()->GetTransfer().firmwareName, "QF1A.01.047.0000");
}

}  // namespace
