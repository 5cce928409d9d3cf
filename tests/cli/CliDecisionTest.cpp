// The console updater's decisions as plain functions: the command line, the
// exit statuses, the password file, which image a device gets, which sets
// `update --all` refuses, and the JSON of the listing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <set>
#include <sstream>

#include "CliTestSupport.h"
#include "discovery/DeviceDiscovery.h"
#include "cli/CliArguments.h"
#include "cli/DeviceListing.h"
#include "cli/ExitStatus.h"
#include "cli/InterruptGuard.h"
#include "cli/PasswordSource.h"
#include "cli/ProgressBoard.h"
#include "cli/ProgressDisplay.h"
#include "cli/UpdateLanes.h"
#include "cli/UpdatePlanner.h"
#include "common/FixedText.h"
#include "common/Protocol.h"
#include "package/Catalogue.h"
#include "platform/Win32Compat.h"
#include "tests/support/VirtualClockScope.h"

using namespace cli;
using clitest::Json;

namespace {

struct ArgumentCase {
    std::vector<std::string> args;
    bool ok;
    Command command;
    std::string serial, image, file;
};

TEST(CliArguments, CommandsOperandsAndUsageErrors) {
    const ArgumentCase cases[] = {
        {{"list"}, true, Command::List, "", "", ""},
        {{"list", "--json"}, true, Command::List, "", "", ""},
        {{"images"}, true, Command::Images, "", "", ""},
        {{"update", "10000004"}, true, Command::Update, "10000004", "", ""},
        {{"update", "--image", "QF4E.01.075.0000", "12345678"},
         true,
         Command::Update,
         "12345678",
         "QF4E.01.075.0000",
         ""},
        {{"update", "12345678", "--image=QF4E.01.075.0000", "--yes"},
         true,
         Command::Update,
         "12345678",
         "QF4E.01.075.0000",
         ""},
        {{"update", "--all", "--keep-going"}, true, Command::UpdateAll, "", "", ""},
        {{"settings", "save", "10000004", "out.txt"}, true, Command::SettingsSave, "10000004", "", "out.txt"},
        {{"settings", "restore", "copy.txt"}, true, Command::SettingsRestore, "", "", "copy.txt"},
        {{"settings", "restore", "copy.txt", "10000004"}, true, Command::SettingsRestore, "10000004", "", "copy.txt"},
        {{"settings", "show", "copy.txt"}, true, Command::SettingsShow, "", "", "copy.txt"},
        {{"update", "--", "-5"}, true, Command::Update, "-5", "", ""},
        // Usage errors.
        {{}, false, Command::None, "", "", ""},
        {{"flash"}, false, Command::None, "", "", ""},
        {{"update"}, false, Command::None, "", "", ""},
        {{"update", "1", "2"}, false, Command::None, "", "", ""},
        {{"update", "--all", "10000004"}, false, Command::None, "", "", ""},
        {{"update", "--all", "--image", "QF1A.01.047.0000"}, false, Command::None, "", "", ""},
        {{"update", "10000004", "--keep-going"}, false, Command::None, "", "", ""},
        {{"update", "10000004", "--image"}, false, Command::None, "", "", ""},
        {{"update", "10000004", "--image="}, false, Command::None, "", "", ""},
        {{"update", "10000004", "--password=secret"}, false, Command::None, "", "", ""},
        {{"list", "--yes"}, false, Command::None, "", "", ""},
        {{"images", "--json"}, false, Command::None, "", "", ""},
        {{"settings"}, false, Command::None, "", "", ""},
        {{"settings", "wipe", "x"}, false, Command::None, "", "", ""},
        {{"settings", "show"}, false, Command::None, "", "", ""},
        {{"settings", "show", "--password-file", "p", "x"}, false, Command::None, "", "", ""},
        {{"list", "--json=1"}, false, Command::None, "", "", ""},
        // An empty serial or file names nothing.
        {{"update", ""}, false, Command::None, "", "", ""},
        {{"settings", "save", "", "out.txt"}, false, Command::None, "", "", ""},
        {{"settings", "show", ""}, false, Command::None, "", "", ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        CliArguments parsed;
        std::string error;
        const bool ok = ParseArguments(c.args, parsed, error);
        EXPECT_EQ(ok, c.ok) << joined << ": " << error;
        if (!ok || !c.ok) {
            if (!c.ok) {
                EXPECT_FALSE(error.empty()) << joined;
            }
            continue;
        }
        EXPECT_EQ(parsed.command, c.command) << joined;
        EXPECT_EQ(parsed.serial, c.serial) << joined;
        EXPECT_EQ(parsed.image, c.image) << joined;
        EXPECT_EQ(parsed.file, c.file) << joined;
    }
}

TEST(CliArguments, HelpAndVersionAndTheStatusOfAUsageError) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"update", "--help"}, {"list", "-h"}, {"settings", "--help"}}) {
        const auto run = clitest::RunCommand(args);
        EXPECT_EQ(run.status, kExitSuccess) << args[0];
        EXPECT_NE(run.out.find("Usage: mrq03-cli"), std::string::npos) << args[0];
    }
    EXPECT_NE(clitest::RunCommand({"update", "--help"}).out.find("Exit status"), std::string::npos);
    for (const char* option : {"--version", "-V"}) {
        const auto version = clitest::RunCommand({option});
        EXPECT_EQ(version.status, kExitSuccess) << option;
        EXPECT_EQ(version.out.rfind("mrq03-cli ", 0), 0u) << option;
    }
    // Each help names every option of its commands, and the statuses they
    // can end with: the settings commands never flash.
    const std::string main = clitest::RunCommand({"--help"}).out;
    EXPECT_NE(main.find("update --all [--jobs N] [--keep-going] [--password-file FILE] [--yes]"), std::string::npos)
        << main;
    const std::string settings = clitest::RunCommand({"settings", "--help"}).out;
    EXPECT_NE(settings.find("   16  the saved settings copy is damaged"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("  254  "), std::string::npos) << settings;
    EXPECT_EQ(settings.find("   50  "), std::string::npos) << settings;
    EXPECT_NE(main.find("  254  "), std::string::npos) << main;
    const auto bad = clitest::RunCommand({"update", "10000004", "--pasword-file", "x"});
    EXPECT_EQ(bad.status, kExitUsage);
    EXPECT_NE(bad.err.find("unknown option --pasword-file"), std::string::npos) << bad.err;
}

TEST(CliExitStatus, EachOutcomeHasItsOwnDocumentedStatus) {
    const int codes[] = {kBurnNoBootloader,     kBurnLineTimeout,       kBurnLineTooLong,         kBurnImageEnded,
                         kBurnNoIdentity,       ERR_NO_REBOOT,          ERR_LINK_LOST_READING,    ERR_IMAGE_REJECTED,
                         ERR_ACCESS_UNANSWERED, ERR_PASSWORD_CANCELLED, ERR_SETTINGS_NOT_WRITTEN, ERR_WRONG_FIRMWARE,
                         ERR_SETTINGS_NOT_SAVED};
    const int own[] = {
        kExitSuccess,          kExitUsage,        kExitNotConfirmed, kExitNoSuchDevice,  kExitUnknownImage,
        kExitImageNotAccepted, kExitNotUpdatable, kExitRefusedSet,   kExitPasswordInput, kExitDamagedCopy,
        kExitPasswordRefused,  kExitNoSettings,   kExitFileError,    kExitOtherFailure,  kExitInterrupted,
        kExitNoAccess};
    std::set<int> seen(std::begin(own), std::end(own));
    ASSERT_EQ(seen.size(), std::size(own));
    const std::string table = ExitStatusTable();
    for (int code : codes) {
        const int status = StatusForResultCode(code);
        EXPECT_GT(status, 0) << code;
        EXPECT_LT(status, 256) << code;
        EXPECT_TRUE(seen.insert(status).second) << "code " << code << " shares status " << status;
    }
    for (int status : seen) {
        char line[16];
        std::snprintf(line, sizeof line, "%5d  ", status);
        EXPECT_NE(table.find(line), std::string::npos) << "status " << status << " is not in the table";
    }
    // The design's codes keep their numbers; 2 would read as a usage error.
    EXPECT_EQ(StatusForResultCode(ERR_NO_REBOOT), 50);
    EXPECT_EQ(StatusForResultCode(ERR_IMAGE_REJECTED), 254);
    EXPECT_EQ(StatusForResultCode(kBurnLineTimeout), kExitBurnLineTimeout);
    EXPECT_EQ(StatusForResultCode(-7), kExitOtherFailure);
    EXPECT_EQ(StatusForResultCode(12345), kExitOtherFailure);
}

class PasswordFile : public clitest::CliTest {};

TEST_F(PasswordFile, HostileFilesAreRefusedAndOneNewlineIsDropped) {
    struct Case {
        std::string name;
        std::string bytes;
        bool ok;
        std::string expected;  // the password, or a word of the refusal
    };
    const Case cases[] = {
        {"plain", "warden-demo", true, "warden-demo"},
        {"newline", "warden-demo\n", true, "warden-demo"},
        {"crlf", "warden-demo\r\n", true, "warden-demo"},
        {"sixteen", "0123456789abcdef\n", true, "0123456789abcdef"},
        {"latin", "p\xC3\xA4ss", true, "p\xC3\xA4ss"},
        {"empty", "", false, "empty"},
        {"only-newline", "\n", false, "empty"},
        {"seventeen", "s3cr3t-0123456789", false, "longer than 16"},
        {"huge", "s3cr3t" + std::string(100000, 'x'), false, "longer than 16"},
        {"two-lines", "s3cr3tA\ns3cr3tB\n", false, "more than one line"},
        {"two-newlines", "s3cr3t\n\n", false, "more than one line"},
    };
    for (const Case& c : cases) {
        const std::string path = WriteFile(c.name, c.bytes);
        wxString password;
        std::string error;
        const bool ok = ReadPasswordFile(path, password, error);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
        if (c.ok) {
            EXPECT_EQ(std::string(password.utf8_str()), c.expected) << c.name;
        } else {
            EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
            EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << c.name << ": the refusal shows the file's text";
        }
    }
    wxString password;
    std::string error;
    EXPECT_FALSE(ReadPasswordFile(scratch + "/missing", password, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(ReadPasswordFile(scratch, password, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    const std::string fifo = scratch + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ReadPasswordFile(fifo, password, error)) << "a FIFO would block the program";
}

TEST_F(PasswordFile, UnreadableFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = WriteFile("locked", "secret\n");
    chmod(path.c_str(), 0);
    wxString password;
    std::string error;
    EXPECT_FALSE(ReadPasswordFile(path, password, error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
}

TEST_F(PasswordFile, SourceGivesFileOrVariableOncePerPass) {
    PasswordSource source;
    std::string error;
    setenv("MRQ03_PASSWORD", "from-env", 1);
    ASSERT_TRUE(source.Open(WriteFile("p", "from-file\n"), false, error)) << error;
    wxString password;
    std::string note;
    PasswordPrompts prompts(source);
    ASSERT_TRUE(prompts.Next(1, "dev", password, note));
    EXPECT_EQ(password, "from-file");
    // Another device's run (update --all, one after another or at once)
    // counts its own prompts: the prompt above was not its.
    PasswordPrompts otherDevice(source);
    EXPECT_TRUE(otherDevice.Next(1, "dev2", password, note)) << note;
    EXPECT_EQ(password, "from-file");
    // Asked again in the same pass: the device refused it.
    EXPECT_FALSE(prompts.Next(1, "dev", password, note));
    EXPECT_NE(note.find("refused"), std::string::npos) << note;
    // The second pass (after flashing) asks once more.
    EXPECT_TRUE(prompts.Next(2, "dev", password, note));

    PasswordSource fromEnvironment;
    ASSERT_TRUE(fromEnvironment.Open("", false, error));
    ASSERT_TRUE(PasswordPrompts(fromEnvironment).Next(1, "dev", password, note));
    EXPECT_EQ(password, "from-env");

    setenv("MRQ03_PASSWORD", "", 1);
    PasswordSource empty;
    EXPECT_FALSE(empty.Open("", false, error));
    EXPECT_NE(error.find("MRQ03_PASSWORD is empty"), std::string::npos) << error;

    unsetenv("MRQ03_PASSWORD");
    PasswordSource none;
    ASSERT_TRUE(none.Open("", false, error));
    EXPECT_FALSE(PasswordPrompts(none).Next(1, "dev", password, note));
    EXPECT_NE(note.find("--password-file"), std::string::npos) << note;
}

// Records as the listing makes them.
DeviceRecord Running(uint16_t productId, const wchar_t* serial, const char* runs, int imageIndex) {
    DeviceRecord r{};
    r.vendorId = DEVICE_VENDOR_ID;
    r.productId = productId;
    CopyWideText(r.serial, sizeof r.serial / sizeof r.serial[0], serial, 19);
    r.serialValue = ParseSerialValue(serial);
    r.inBootloader = IsBootloaderSerial(serial, productId);
    CopyWideText(r.name, L"WARDEN");
    const std::wstring firmware(runs, runs + std::strlen(runs));
    CopyWideText(r.deviceFirmwareName, sizeof r.deviceFirmwareName / sizeof r.deviceFirmwareName[0], firmware.c_str(),
                 firmware.size());
    if (imageIndex >= 0) {
        MatchImage(runs, r, nullptr);
        EXPECT_EQ(r.imageIndex, imageIndex) << runs;
        r.blocked = false;
    } else {
        r.blocked = true;
    }
    return r;
}

DeviceRecord InBootloader(uint16_t productId, const wchar_t* serial) {
    DeviceRecord r{};
    r.vendorId = DEVICE_VENDOR_ID;
    r.productId = productId;
    CopyWideText(r.serial, sizeof r.serial / sizeof r.serial[0], serial, 19);
    r.serialValue = ParseSerialValue(serial);
    r.inBootloader = IsBootloaderSerial(serial, productId);
    r.imageIndex = -1;
    return r;
}

std::vector<ListedDevice> Listing(const std::vector<DeviceRecord>& records) {
    std::vector<ListedDevice> devices;
    for (const auto& r : records) devices.push_back(Describe(r));
    return devices;
}

TEST(CliPlanner, StatesOfTheListing) {
    const auto devices = Listing(
        {Running(4, L"10000004", "QF1A.01.040.0000", 0), Running(4, L"10000005", "QF1A.01.047.0000", 0),
         Running(8, L"10000008", "QF9Z.01.000.0000", -1), InBootloader(9, L"12345678"), InBootloader(7, L"12345678")});
    EXPECT_EQ(devices[0].state, DeviceState::Updatable);
    EXPECT_EQ(devices[1].state, DeviceState::UpToDate);
    EXPECT_EQ(devices[2].state, DeviceState::UnknownFirmware);
    EXPECT_EQ(devices[3].state, DeviceState::InBootloader);
    // 12345678 is a plain serial on a first-generation product.
    EXPECT_EQ(devices[4].state, DeviceState::UnknownFirmware);
    EXPECT_EQ(devices[3].offeredImages, (std::vector<std::string>{"QF4E.01.075.0000", "QF4P.01.075.0000"}));
}

TEST(CliPlanner, ImageChoice) {
    const auto devices = Listing({Running(4, L"10000004", "QF1A.01.040.0000", 0), InBootloader(9, L"12345678"),
                                  Running(8, L"10000008", "QF9Z.01.000.0000", -1), InBootloader(4, L"1.0.0.0.0.0.A")});
    struct Case {
        size_t row;
        std::string requested;
        int status;
        int image;
        std::string says;
    };
    const Case cases[] = {
        {0, "", 0, 0, ""},
        {0, "QF1A.01.047.0000", 0, 0, ""},
        {0, "QF1P.01.047.0000", kExitImageNotAccepted, -1, "not the image for the firmware"},
        {0, "QF4W.01.075.0000", kExitImageNotAccepted, -1, "not accepted by 10000004 (HGW30RS)"},
        {0, "QF0X.00.000.0000", kExitUnknownImage, -1, "no carried image is called"},
        {1, "", kExitUsage, -1, "offered: QF4E.01.075.0000, QF4P.01.075.0000"},
        {1, "QF4P.01.075.0000", 0, 18, ""},
        {1, "QF4E.01.075.0000", 0, 17, ""},
        {1, "QF4W.01.075.0000", kExitImageNotAccepted, -1, "not accepted"},
        {1, "QF1A.01.047.0000", kExitImageNotAccepted, -1, "not accepted"},
        {1, "qf4p.01.075.0000", kExitUnknownImage, -1, "offered to 12345678 (HKW32RS)"},
        {2, "", kExitNotUpdatable, -1, "runs QF9Z.01.000.0000"},
        {3, "QF1N.01.017.0000", 0, 4, ""},
    };
    for (const Case& c : cases) {
        const ImageDecision d = ChooseImage(devices[c.row], c.requested);
        EXPECT_EQ(d.status, c.status) << c.row << " " << c.requested << ": " << d.message;
        if (c.status == 0) {
            EXPECT_EQ(d.imageIndex, c.image) << c.row << " " << c.requested;
        }
        EXPECT_NE(d.message.find(c.says), std::string::npos) << c.row << " " << c.requested << ": " << d.message;
    }
}

DeviceRecord OnPort(DeviceRecord record, const char* port) {
    std::snprintf(record.usbPort, sizeof record.usbPort, "%s", port);
    return record;
}

TEST(CliPlanner, UpdateAllRefusesAWaitingBootloaderOfTheSameProduct) {
    const DeviceRecord running9 = Running(9, L"10000009", "QF4P.01.070.0000", 18);
    const DeviceRecord running4 = Running(4, L"10000004", "QF1A.01.040.0000", 0);
    const DeviceRecord running7 = Running(7, L"10000007", "QF3A.01.050.0000", 9);
    const DeviceRecord upToDate4 = Running(4, L"10000005", "QF1A.01.047.0000", 0);
    const DeviceRecord boot9 = InBootloader(9, L"12345678");
    const DeviceRecord boot4 = InBootloader(4, L"1.0.0.0.0.0.A");
    const DeviceRecord boot7 = InBootloader(7, L"1.0.0.0.0.0.A");

    struct Case {
        std::vector<DeviceRecord> records;
        bool refused;
        std::vector<size_t> updates;
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {{running4, running9, upToDate4}, false, {0, 1}, {}},
        {{running9, boot9}, true, {0}, {"12345678 (HKW32RS)", "10000009 (HKW32RS)"}},
        {{running4, boot9}, false, {0}, {}},
        {{running9, boot4}, false, {0}, {}},
        {{running4, running7, boot7}, true, {0, 1}, {"00000001 (HKW30RS)", "10000007 (HKW30RS)"}},
        // A device of the product that is up to date is not updated, so it
        // does not need the bootloader.
        {{upToDate4, boot4}, false, {}, {}},
        // Both ports known and apart: the burner opens the bootloader on its
        // device's port, so the waiting one cannot be met; one port not
        // known and the rule holds.
        {{OnPort(running9, "1-1"), OnPort(boot9, "1-2")}, false, {0}, {}},
        {{OnPort(running9, "1-1"), boot9}, true, {0}, {"12345678 (HKW32RS)", "10000009 (HKW32RS)"}},
        {{running9, OnPort(boot9, "1-2")}, true, {0}, {"12345678 (HKW32RS)", "10000009 (HKW32RS)"}},
        {{OnPort(running4, "1-1"), OnPort(running7, "1-3.2"), OnPort(boot7, "1-3.1")}, false, {0, 1}, {}},
    };
    // A device that waits in its bootloader itself needs no restart: another
    // of its product waiting there too does not refuse it (it could never be
    // programmed otherwise); a running one of the product is refused.
    {
        const auto two = Listing({boot9, boot9, running9});
        EXPECT_TRUE(WaitingBootloadersLike(two, 0).empty());
        EXPECT_TRUE(WaitingBootloadersLike(two, 1).empty());
        EXPECT_EQ(WaitingBootloadersLike(two, 2), (std::vector<size_t>{0, 1}));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const UpdatePlan plan = PlanUpdateAll(Listing(cases[i].records));
        EXPECT_EQ(plan.refused, cases[i].refused) << "case " << i;
        EXPECT_EQ(plan.updates, cases[i].updates) << "case " << i;
        for (const auto& name : cases[i].named)
            EXPECT_NE(plan.refusal.find(name), std::string::npos) << "case " << i << ": " << plan.refusal;
    }
}

// As the discovery marks a device this user may not open.
DeviceRecord WithoutAccess(DeviceRecord r) {
    r.noAccess = true;
    r.blocked = true;
    r.imageIndex = -1;
    CopyWideText(r.accessError, L"Failed to open a device with path '/dev/hidraw7': Permission denied");
    return r;
}

TEST(CliPlanner, DeviceWithoutAccessIsNeverGivenAnImageButStillCountsAsAWaitingBootloader) {
    const auto devices = Listing(
        {WithoutAccess(Running(4, L"10000004", "QF1A.01.040.0000", -1)), WithoutAccess(InBootloader(9, L"12345678")),
         Running(9, L"10000009", "QF4P.01.070.0000", 18), Running(7, L"10000007", "QF3A.01.050.0000", 9)});
    EXPECT_EQ(devices[0].state, DeviceState::NoAccess);
    EXPECT_EQ(devices[1].state, DeviceState::NoAccess);
    EXPECT_EQ(devices[0].accessError, "Failed to open a device with path '/dev/hidraw7': Permission denied");
    EXPECT_TRUE(devices[1].offeredImages.empty());
    EXPECT_EQ(std::string(StateText(DeviceState::NoAccess)), "no access");
    for (const char* requested : {"", "QF1A.01.047.0000"}) {
        const ImageDecision d = ChooseImage(devices[0], requested);
        EXPECT_EQ(d.status, kExitNoAccess) << requested;
        EXPECT_NE(d.message.find("10000004 (HGW30RS) cannot be opened"), std::string::npos) << d.message;
    }
    EXPECT_EQ(ChooseImage(devices[1], "QF4E.01.075.0000").status, kExitNoAccess);

    // The bootloader without access is still on the bus under the serial
    // the running Bastion Pro would take.
    const UpdatePlan plan = PlanUpdateAll(devices);
    EXPECT_TRUE(plan.refused);
    EXPECT_NE(plan.refusal.find("12345678 (HKW32RS) waits in its bootloader"), std::string::npos) << plan.refusal;
    const UpdatePlan withoutBastion = PlanUpdateAll({devices[0], devices[3]});
    EXPECT_FALSE(withoutBastion.refused);
    EXPECT_EQ(withoutBastion.updates, (std::vector<size_t>{1}));
    EXPECT_EQ(withoutBastion.skipped, (std::vector<size_t>{0}));
}

TEST(CliListing, JsonReadsBackWithHostileTexts) {
    DeviceRecord hostile = Running(8, L"10000008", "QF9Z.01.000.0000", -1);
    CopyWideText(hostile.name, L"Lu\"men\\\x1b[2J\n\t\x7f\u00e9");
    const auto devices =
        Listing({Running(4, L"10000004", "QF1A.01.040.0000", 0), hostile, InBootloader(9, L"12345678")});
    Json json;
    std::string error;
    ASSERT_TRUE(Json::Parse(DevicesJson(devices), json, error)) << error << "\n" << DevicesJson(devices);
    ASSERT_EQ(json.kind, Json::Kind::Array);
    ASSERT_EQ(json.items.size(), 3u);
    const std::vector<std::string> fields = {"name",
                                             "serial",
                                             "usb_serial",
                                             "port",
                                             "product_id",
                                             "model",
                                             "firmware",
                                             "firmware_name",
                                             "package",
                                             "image",
                                             "state",
                                             "access_error",
                                             "offered_images",
                                             "busy_pid",
                                             "busy_program",
                                             "interrupted_image",
                                             "interrupted_serial",
                                             "pending_copy"};
    for (const auto& item : json.items) EXPECT_EQ(item.order, fields);
    EXPECT_EQ(json.items[1].fields.at("name").text, "Lu\"men\\\x1b[2J\n\t\x7f\xC3\xA9");
    EXPECT_EQ(json.items[0].fields.at("state").text, "updatable");
    EXPECT_EQ(json.items[0].fields.at("product_id").number, 4);
    EXPECT_EQ(json.items[2].fields.at("offered_images").items.size(), 2u);
    EXPECT_EQ(json.items[0].fields.at("access_error").text, "");
    DeviceRecord denied = WithoutAccess(Running(7, L"10000007", "", -1));
    CopyWideText(denied.accessError, L"Failed to open a device with path '/dev/\"x\n': Permission denied");
    Json deniedJson;
    ASSERT_TRUE(Json::Parse(DevicesJson(Listing({denied})), deniedJson, error)) << error;
    ASSERT_EQ(deniedJson.items.size(), 1u);
    EXPECT_EQ(deniedJson.items[0].order, fields);
    EXPECT_EQ(deniedJson.items[0].fields.at("state").text, "no access");
    EXPECT_EQ(deniedJson.items[0].fields.at("access_error").text,
              "Failed to open a device with path '/dev/\"x\n': Permission denied");
    ASSERT_TRUE(Json::Parse(DevicesJson({}), json, error)) << error;
    EXPECT_TRUE(json.items.empty());

    // The table shows no control character a device sent.
    const std::string table = DeviceTable(devices);
    EXPECT_EQ(table.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4);
}

// A second Ctrl-C stops a flash only within 3 s of the warning; later it
// only warns again. On the virtual clock, so that seconds are seconds.
TEST(CliInterrupts, ASecondCtrlCStopsOnlyWithinThreeSecondsOfTheWarning) {
    VirtualClockScope clock;
    cli::InterruptGuard guard;
    const auto ctrlC = [] {
        const unsigned before = cli::InterruptCount();
        kill(getpid(), SIGINT);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (cli::InterruptCount() == before && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    };
    using Action = cli::InterruptGuard::Action;
    EXPECT_EQ(guard.Poll(true), Action::None);
    ctrlC();
    EXPECT_EQ(guard.Poll(true), Action::Warn);
    platform::Sleep(3100);
    ctrlC();
    EXPECT_EQ(guard.Poll(true), Action::Warn) << "a press long after the warning stopped the flash";
    platform::Sleep(2900);
    ctrlC();
    EXPECT_EQ(guard.Poll(true), Action::Stop);
    // Nothing at risk: the first press stops.
    ctrlC();
    EXPECT_EQ(guard.Poll(false), Action::Stop);
}

// Which devices go side by side: a product one of whose devices has no
// known port is found by its bootloader's shared serial, so its devices take
// turns in one lane; every other device has a lane of its own.
TEST(CliPlanner, UpdateLanes) {
    const DeviceRecord a4 = OnPort(Running(4, L"10000004", "QF1A.01.040.0000", 0), "1-1");
    const DeviceRecord b4 = OnPort(Running(4, L"10000005", "QF1A.01.040.0000", 0), "1-2");
    const DeviceRecord c4 = Running(4, L"10000006", "QF1A.01.040.0000", 0);
    const DeviceRecord a9 = OnPort(Running(9, L"10000009", "QF4P.01.070.0000", 18), "1-3");
    const DeviceRecord b9 = OnPort(Running(9, L"10000019", "QF4P.01.070.0000", 18), "1-4");
    const DeviceRecord c7 = Running(7, L"10000007", "QF3A.01.050.0000", 9);
    struct Case {
        std::vector<DeviceRecord> records;
        std::vector<size_t> updates;
        std::vector<std::vector<size_t>> lanes;
    };
    const Case cases[] = {
        {{a4, b4, a9, b9}, {0, 1, 2, 3}, {{0}, {1}, {2}, {3}}},
        // 10000006's port is not known: every Warden takes its turn.
        {{a4, a9, c4, b4, b9}, {0, 1, 2, 3, 4}, {{0, 2, 3}, {1}, {4}}},
        // Alone of its product, a device without a known port has its lane.
        {{c7, a4, b4}, {0, 1, 2}, {{0}, {1}, {2}}},
        // Only the devices to update count.
        {{c4, a4, b4}, {1, 2}, {{1}, {2}}},
        {{a4}, {}, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(UpdateLanes(Listing(cases[i].records), cases[i].updates), cases[i].lanes) << "case " << i;
}

// On a terminal each device keeps one line, redrawn in place below the
// notes; otherwise a line per phase per device, as it begins.
TEST(CliProgress, BoardDrawsOneLinePerDeviceOnATerminal) {
    std::ostringstream terminal;
    {
        ProgressBoard board(terminal, true, 2, 40);
        board.Show(0, "read", "a: read 1/9");
        board.Show(1, "read", "b: read 2/9");
        board.Draw();
        EXPECT_EQ(terminal.str(), "a: read 1/9\nb: read 2/9\n");
        terminal.str("");
        board.Draw();  // nothing changed, nothing drawn
        EXPECT_EQ(terminal.str(), "");
        board.Note("b: 128 settings saved");
        board.Show(0, "burn", "a: burn " + std::string(60, '#'));
        board.Draw();
        EXPECT_EQ(terminal.str(),
                  "\r\033[2A\033[J"
                  "b: 128 settings saved\n"
                  "a: burn " +
                      std::string(31, '#') + "\nb: read 2/9\n");
        terminal.str("");
        {
            // A question: the bars make way, and nothing is drawn until it ends.
            ProgressBoard::Question asking(board);
            EXPECT_EQ(terminal.str(), "\r\033[2A\033[J");
            board.Show(1, "read", "b: read 3/9");
            board.Draw();
            EXPECT_EQ(terminal.str(), "\r\033[2A\033[J");
        }
        terminal.str("");
    }
    EXPECT_EQ(terminal.str(), "a: burn " + std::string(31, '#') + "\nb: read 3/9\n") << "closed with the last lines";

    std::ostringstream log;
    ProgressBoard board(log, false, 2);
    board.Show(0, "read", "a: read 0/9");
    board.Show(0, "read", "a: read 5/9");
    board.Show(1, "read", "b: read 0/9");
    board.Note("b: a note");
    board.Show(0, "burn", "a: burn 0/40");
    board.Draw();
    EXPECT_EQ(log.str(), "a: read 0/9\nb: read 0/9\nb: a note\na: burn 0/40\n");
    // Cut by characters, never within one.
    EXPECT_EQ(ProgressBoard::Cut("ab\xC3\xA9"
                                 "cd",
                                 3),
              "ab\xC3\xA9");
}

TEST(CliProgress, BarLine) {
    EXPECT_EQ(ProgressDisplay::BarLine("10000004 (HGW30RS)", "read", 71, 143, "records"),
              "10000004 (HGW30RS): read [###########.............] 71/143 records");
    EXPECT_EQ(ProgressDisplay::BarLine("d", "burn", 900, 10, ""), "d: burn [########################] 10/10");
    EXPECT_EQ(ProgressDisplay::BarLine("d", "wait for the device", 0, 0, "3 s"), "d: wait for the device 3 s");
}

}  // namespace
