// The refresh's rules, checked as simulated enumerations -> table rows;
// the firmware probe is the real one, against simulated application firmware.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/DeviceAccess.h"
#include "discovery/DeviceDiscovery.h"
#include "discovery/FirmwareProbe.h"
#include "package/Catalogue.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/FamilyDevice.h"
#include "sim/SimBus.h"

namespace {

// One simulated device as a case describes it; trailing members left out of a case keep their
// defaults. The has flags tell a missing string from an empty one, which is why a device without a
// serial and one with an empty serial can both be tried.
struct Plugged {
    uint16_t productId;
    std::wstring serial;
    std::wstring product;
    bool hasSerial = true;
    bool hasProduct = true;
    uint16_t vendorId = DEVICE_VENDOR_ID;
    bool accessDenied = false;  // this user may not open its node
};

// One table row as the user would see it. The five texts follow the column order of
// DeviceRowTexts; blocked is taken from the record, since no column shows it.
struct Row {
    std::wstring name, serial, model, deviceFirmware, packageFirmware;
    bool blocked;
};

using Columns = std::array<std::wstring, 5>;

// Each test plugs simulated devices into the bus, runs the refresh with Find and compares the
// resulting rows, counts and probed serials. The bus is one instance for the whole process, so it
// is emptied before and after each test; otherwise devices left by one test would be listed in the
// next.
class DeviceDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { sim::Bus::Instance().Reset(); }
    void TearDown() override { sim::Bus::Instance().Reset(); }

    // Adds to what is already on the bus, in the order given, which is also the enumeration order
    // the row tests rely on. A test that wants a fresh set resets the bus first.
    void Plug(const std::vector<Plugged>& devices) {
        for (const auto& d : devices) {
            auto device = std::make_shared<sim::SimDevice>(d.vendorId, d.productId, d.serial, d.product, d.hasSerial,
                                                           d.hasProduct);
            device->SetAccessDenied(d.accessDenied);
            sim::Bus::Instance().Plug(device);
        }
    }

    // Runs the refresh with a probe that learns nothing (as for a device
    // whose link never opens), or with the real probe (app/FirmwareProbe),
    // which asks the simulated devices for their firmware.
    void Find(bool probe = false) {
        // Find may run several times in one test, so the serials of an earlier refresh must not
        // stay in the list.
        probed.clear();
        // The callback runs in the middle of the refresh, when the record is already blocked and
        // its version dashed, so a probe that learns nothing leaves a row that cannot be selected.
        // The real probe gets the address of the same updatableCount the refresh fills, so matched
        // devices and bootloaders end up in one total.
        FindAllDevices(devices, deviceCount, updatableCount, [&](DeviceRecord& r) {
            EXPECT_TRUE(r.blocked) << "probed before being blocked";
            EXPECT_EQ(std::wstring(r.deviceVersion), L"--.---");
            probed.push_back(r.serial);
            if (probe) ProbeFirmware(r, &updatableCount);
        });
    }

    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        for (uint32_t i = 0; i < deviceCount; ++i) {
            Columns c = DeviceRowTexts(devices[i]);
            rows.push_back({c[0], c[1], c[2], c[3], c[4], devices[i].blocked != 0});
        }
        return rows;
    }

    DeviceRecord devices[kMaxDeviceRecords];
    // Both counts start at a number no test expects, so a refresh that failed to set them, or
    // merely added to them, would be noticed.
    uint32_t deviceCount = 99;
    uint32_t updatableCount = 99;
    std::vector<std::wstring> probed;
};

void ExpectRows(const std::vector<Row>& actual, const std::vector<Row>& expected) {
    // Guards the indexing below. A fatal failure leaves this function only, so the calling test
    // goes on with its remaining checks.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(actual[i].name, expected[i].name);
        EXPECT_EQ(actual[i].serial, expected[i].serial);
        EXPECT_EQ(actual[i].model, expected[i].model);
        EXPECT_EQ(actual[i].deviceFirmware, expected[i].deviceFirmware);
        EXPECT_EQ(actual[i].packageFirmware, expected[i].packageFirmware);
        EXPECT_EQ(actual[i].blocked, expected[i].blocked);
    }
}

// Devices in plugging order against the rows in table order, which may differ. The updatable count
// equals the number of unblocked rows in each of these cases.
struct Case {
    const char* what;
    std::vector<Plugged> plugged;
    std::vector<Row> rows;
    uint32_t updatable;
    std::vector<std::wstring> probed;  // serials handed to the probe, in order
};

// Longer than the 99 characters a name keeps, so the cut is visible in the expected row.
const std::wstring kLongProduct(150, L'p');

const Case kCases[] = {
    {"bootloader serial is recognised for any product",
     {{9, L"1.0.0.0.0.0.A", L"Bastion Pro"}, {4, L"1.0.0.0.0.0.A", L"Warden"}},
     {{L"WARDEN", L"00000001", L"HGW30RS", L"--.---", L"??.???", false},
      {L"WARDEN", L"00000001", L"HKW32RS", L"--.---", L"??.???", false}},
     2,
     {}},
    {"12345678 is a bootloader only for product ids 8 to 12",
     {{7, L"12345678", L"Warden Pro"},
      {11, L"12345678", L"Kestrel one"},
      {4, L"12345678", L"Warden"},
      {12, L"12345678", L"Kestrel neo"}},
     {{L"Warden Pro", L"12345678", L"HKW30RS", L"--.---", L"--.---", true},
      {L"WARDEN", L"12345678", L"HGW30RS", L"--.---", L"--.---", true},
      {L"WARDEN", L"12345678", L"HJW60/61RS", L"--.---", L"??.???", false},
      {L"WARDEN", L"12345678", L"HJW62RS", L"--.---", L"??.???", false}},
     2,
     {L"12345678", L"12345678"}},
    {"a serial that only begins as the bootloader's is a running device",
     {{9, L"12345679", L"Bastion Pro"}, {10, L"1234567", L"Beacon Card"}},
     {{L"Bastion Pro", L"12345679", L"HKW32RS", L"--.---", L"--.---", true},
      {L"Beacon Card", L"01234567", L"HKW33RS", L"--.---", L"--.---", true}},
     0,
     {L"12345679", L"1234567"}},
    {"rows follow the product order 7, 4, 8, 9, 10, 11, 12, then enumeration order",
     {{12, L"1", L"Kestrel neo"},
      {10, L"2", L"Beacon Card"},
      {8, L"3", L"Lumen"},
      {4, L"4", L"Warden"},
      {7, L"5", L"Warden Pro"},
      {9, L"6", L"Bastion Pro"},
      {11, L"7", L"Kestrel one"},
      {7, L"8", L"Warden Pro B"}},
     {{L"Warden Pro", L"00000005", L"HKW30RS", L"--.---", L"--.---", true},
      {L"Warden Pro B", L"00000008", L"HKW30RS", L"--.---", L"--.---", true},
      {L"WARDEN", L"00000004", L"HGW30RS", L"--.---", L"--.---", true},
      {L"Lumen", L"00000003", L"HKW31RS", L"--.---", L"--.---", true},
      {L"Bastion Pro", L"00000006", L"HKW32RS", L"--.---", L"--.---", true},
      {L"Beacon Card", L"00000002", L"HKW33RS", L"--.---", L"--.---", true},
      {L"Kestrel one", L"00000007", L"HJW60/61RS", L"--.---", L"--.---", true},
      {L"Kestrel neo", L"00000001", L"HJW62RS", L"--.---", L"--.---", true}},
     0,
     {L"5", L"8", L"4", L"3", L"6", L"2", L"7", L"1"}},
    {"devices without (or with an empty) serial number, of another vendor or product id are not listed",
     {{8, L"", L"Lumen", false},
      {9, L"", L"Bastion Pro"},
      {8, L"77", L"Lumen", true, true, 0x1234},
      {5, L"1.0.0.0.0.0.A", L"Other"},
      {10, L"5", L"Beacon Card"}},
     {{L"Beacon Card", L"00000005", L"HKW33RS", L"--.---", L"--.---", true}},
     0,
     {L"5"}},
    {"serial column shows the decimal value of the serial text",
     {{8, L"123", L"a"}, {8, L"X123", L"b"}, {8, L"  42abc", L"c"}, {8, L"-5", L"d"}, {8, L"99999999999", L"e"}},
     {{L"a", L"00000123", L"HKW31RS", L"--.---", L"--.---", true},
      {L"b", L"00000000", L"HKW31RS", L"--.---", L"--.---", true},
      {L"c", L"00000042", L"HKW31RS", L"--.---", L"--.---", true},
      {L"d", L"4294967291", L"HKW31RS", L"--.---", L"--.---", true},
      {L"e", L"2147483647", L"HKW31RS", L"--.---", L"--.---", true}},
     0,
     {L"123", L"X123", L"  42abc", L"-5", L"99999999999"}},
    {"names: product string for 7..12 (cut to 99, empty when absent), WARDEN for 4",
     {{4, L"1", L"Warden"}, {9, L"2", kLongProduct}, {10, L"3", L"", true, false}},
     {{L"WARDEN", L"00000001", L"HGW30RS", L"--.---", L"--.---", true},
      {kLongProduct.substr(0, 99), L"00000002", L"HKW32RS", L"--.---", L"--.---", true},
      {L"", L"00000003", L"HKW33RS", L"--.---", L"--.---", true}},
     0,
     {L"1", L"2", L"3"}},
    {"a device this user may not open is listed as no access, blocked, neither probed nor counted",
     {{7, L"5", L"Warden Pro", true, true, DEVICE_VENDOR_ID, true},
      {4, L"6", L"Warden"},
      {9, L"1.0.0.0.0.0.A", L"Bastion Pro", true, true, DEVICE_VENDOR_ID, true},
      {10, L"1.0.0.0.0.0.A", L"Beacon Card"}},
     {{L"Warden Pro", L"00000005", L"HKW30RS", L"no access", L"--.---", true},
      {L"WARDEN", L"00000006", L"HGW30RS", L"--.---", L"--.---", true},
      {L"WARDEN", L"00000001", L"HKW32RS", L"no access", L"--.---", true},
      {L"WARDEN", L"00000001", L"HKW33RS", L"--.---", L"??.???", false}},
     1,
     {L"6"}},
};

TEST_F(DeviceDiscoveryTest, EnumerationsBecomeRows) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // SetUp ran once for the whole loop, so without this the devices of the earlier cases
        // would still be plugged in.
        sim::Bus::Instance().Reset();
        Plug(c.plugged);
        Find();
        ExpectRows(Rows(), c.rows);
        EXPECT_EQ(updatableCount, c.updatable);
        // Compares the order as well as the serials, and fails if a bootloader or a device that
        // refused access was handed to the probe.
        EXPECT_EQ(probed, c.probed);
    }
}

TEST_F(DeviceDiscoveryTest, BootloaderRecordAwaitsTheImageChoice) {
    Plug({{9, L"1.0.0.0.0.0.A", L"Bastion Pro"}});
    Find();
    ASSERT_EQ(deviceCount, 1u);
    const DeviceRecord& r = devices[0];
    EXPECT_EQ(r.vendorId, DEVICE_VENDOR_ID);
    EXPECT_EQ(r.productId, 9);
    EXPECT_EQ(r.serialValue, 1);
    EXPECT_EQ(std::wstring(r.serial), L"1.0.0.0.0.0.A");
    EXPECT_EQ(r.imageIndex, -1);
    EXPECT_TRUE(r.packageKnown);
    EXPECT_EQ(std::wstring(r.imageName), L"");
}

// Each device is known by the USB port it is plugged into: two devices of
// one product apart, the bootloader a device restarted into on its own
// port, and a moved cable on the new one.
TEST_F(DeviceDiscoveryTest, EachRecordCarriesTheUsbPortItsDeviceIsPluggedInto) {
    auto running = sim::FamilyDevice::Make(8, L"10000008", L"Lumen", 1, "QF4A.01.040.0000");
    auto waiting = sim::FamilyDevice::Make(8, L"10000018", L"Lumen", 2, "QF4A.01.040.0000");
    running->MoveToPort("1-2");
    waiting->MoveToPort("1-3.4");
    running->PlugRunning();
    waiting->PlugInBootloader();
    // Runs a new refresh at each call and maps serial to port, so that the row order does not
    // matter. The serials on the bus must differ, as a second device with the same serial would
    // overwrite the first.
    const auto ports = [&] {
        Find();
        std::map<std::wstring, std::string> bySerial;
        for (uint32_t i = 0; i < deviceCount; ++i) bySerial[devices[i].serial] = devices[i].usbPort;
        return bySerial;
    };
    EXPECT_EQ(ports(), (std::map<std::wstring, std::string>{{L"10000008", "1-2"}, {L"12345678", "1-3.4"}}));

    // The two devices swap roles. The waiting one comes back running on a new port under its own
    // serial, while the other enters its bootloader without being moved and so must keep 1-2, now
    // under the serial 12345678.
    waiting->Unplug();
    waiting->MoveToPort("2-1");
    waiting->PlugRunning();
    running->Unplug();
    running->PlugInBootloader();
    EXPECT_EQ(ports(), (std::map<std::wstring, std::string>{{L"10000018", "2-1"}, {L"12345678", "1-2"}}));

    // A device nobody placed restarts into its bootloader on its own port.
    sim::Bus::Instance().Reset();
    auto unplaced = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 3, "QF4E.01.070.0000");
    unplaced->PlugRunning();
    // Read before the unplug, because this port is what the bootloader must be found on. A serial
    // that was not listed would give an empty string here and fail the next check.
    const std::string runningPort = ports()[L"10000009"];
    EXPECT_NE(runningPort, "");
    unplaced->Unplug();
    unplaced->PlugInBootloader();
    EXPECT_EQ(ports(), (std::map<std::wstring, std::string>{{L"12345678", runningPort}}));

    // A device nobody placed has a port of its own all the same.
    sim::Bus::Instance().Reset();
    Plug({{4, L"00000001", L"Warden"}, {4, L"00000002", L"Warden"}});
    Find();
    ASSERT_EQ(deviceCount, 2u);
    EXPECT_NE(std::string(devices[0].usbPort), "");
    EXPECT_NE(std::string(devices[0].usbPort), std::string(devices[1].usbPort));
}

TEST_F(DeviceDiscoveryTest, LongSerialIsCutTo19Characters) {
    Plug({{8, L"1234567890123456789012345", L"Lumen"}});
    Find();
    ASSERT_EQ(deviceCount, 1u);
    EXPECT_EQ(std::wstring(devices[0].serial), L"1234567890123456789");
    // The 19 digits that remain are still far above the 32-bit range, so the value stops at the
    // maximum instead of wrapping.
    EXPECT_EQ(devices[0].serialValue, INT32_MAX);
}

TEST_F(DeviceDiscoveryTest, TableHoldsAtMostTwentyDevices) {
    std::vector<Plugged> many;
    for (int i = 0; i < 21; ++i) many.push_back({10, L"1.0.0.0.0.0.A", L"Beacon Card"});
    many.push_back({7, L"1.0.0.0.0.0.A", L"Warden Pro"});  // listed first: product 7 comes first
    Plug(many);
    Find();
    // 22 devices are plugged in. The product 7 device takes the first row although it was plugged
    // in last, 19 of the 21 product 10 devices fill the rest, and the two left over are not
    // counted as updatable either.
    EXPECT_EQ(deviceCount, 20u);
    EXPECT_EQ(updatableCount, 20u);
    EXPECT_EQ(devices[0].productId, 7);
    for (uint32_t i = 1; i < 20; ++i) EXPECT_EQ(devices[i].productId, 10);
}

TEST_F(DeviceDiscoveryTest, RefreshStartsFromAnEmptyTable) {
    Plug({{9, L"1.0.0.0.0.0.A", L"Bastion Pro"}, {8, L"1.0.0.0.0.0.A", L"Lumen"}});
    Find();
    ASSERT_EQ(deviceCount, 2u);
    // Row 0 is the Lumen at this point, since product 8 is listed before 9. After the next refresh
    // the Bastion Pro moves up into the same row and must not inherit the choice made for the
    // Lumen.
    devices[0].imageIndex = 17;  // chosen by hand before the next refresh
    sim::Bus::Instance().Reset();
    Plug({{9, L"1.0.0.0.0.0.A", L"Bastion Pro"}});
    Find();
    EXPECT_EQ(deviceCount, 1u);
    EXPECT_EQ(updatableCount, 1u);
    EXPECT_EQ(devices[0].imageIndex, -1);
    // The row past the new count held the Bastion Pro before; it must be cleared, not just left
    // out of the count.
    EXPECT_EQ(devices[1].productId, 0);
    EXPECT_EQ(std::wstring(devices[1].name), L"");
}

// An unblocked row needs an image that fits the firmware's variant, not a newer one:
// QF1P.01.047.0001 is offered the same 01.047 again. The Lumen shows the version it answered with
// but stays blocked, as the catalogue has nothing for it.
TEST_F(DeviceDiscoveryTest, MatchedFirmwareMakesRowsSelectableAndCountsThem) {
    // Application firmware that answers the probe with these names.
    const std::pair<Plugged, const char*> answering[] = {
        {{7, L"100", L"Warden Pro"}, "QF3E.01.040.0003"},  // older build, same variant: index 11
        {{4, L"200", L"Warden"}, "QF1P.01.047.0001"},      // exactly index 7
        {{8, L"300", L"Lumen"}, "QF2A.01.001.0000"}};      // no family-2 images
    for (const auto& [d, name] : answering) {
        // The layout is dereferenced without a check, so a product id added to this list must be
        // one that SettingsLayoutForProduct knows.
        sim::Bus::Instance().Plug(std::make_shared<sim::AppFirmwareDevice>(
            d.productId, d.serial, d.product, *sim::SettingsLayoutForProduct(d.productId), 1, name));
    }
    Plug({{11, L"1.0.0.0.0.0.A", L"x"}});
    Find(true);
    ExpectRows(Rows(), {{L"Warden Pro", L"00000100", L"HKW30RS", L"01.040", L"01.051", false},
                        {L"WARDEN", L"00000200", L"HGW30RS", L"01.047", L"01.047", false},
                        {L"Lumen", L"00000300", L"HKW31RS", L"01.001", L"--.---", true},
                        {L"WARDEN", L"00000001", L"HJW60/61RS", L"--.---", L"??.???", false}});
    EXPECT_EQ(devices[0].imageIndex, 11);
    EXPECT_EQ(devices[1].imageIndex, 7);
    // Two matched devices plus the bootloader, which is counted without being probed; the Lumen is
    // left out.
    EXPECT_EQ(updatableCount, 3u);
    EXPECT_EQ(FirstSelectableRow(devices, deviceCount), 0);
}

// The bootloader is the one unblocked row, behind products 7 and 4, hence index 2. With blocked
// rows alone the answer is -1, so a caller must check it before using it as an index.
TEST_F(DeviceDiscoveryTest, FirstSelectableRowSkipsBlockedRows) {
    Plug({{7, L"1", L"Warden Pro"}, {4, L"2", L"Warden"}, {10, L"1.0.0.0.0.0.A", L"Beacon Card"}});
    Find();
    EXPECT_EQ(FirstSelectableRow(devices, deviceCount), 2);

    sim::Bus::Instance().Reset();
    Plug({{7, L"1", L"Warden Pro"}, {4, L"2", L"Warden"}});
    Find();
    EXPECT_EQ(deviceCount, 2u);
    EXPECT_EQ(FirstSelectableRow(devices, deviceCount), -1);
}

TEST_F(DeviceDiscoveryTest, NoAccessRecordKeepsTheLibrarysMessage) {
    auto denied = std::make_shared<sim::SimDevice>(DEVICE_VENDOR_ID, 8, L"10000008", L"Lumen");
    denied->SetAccessDenied(true);
    sim::Bus::Instance().Plug(denied);
    // Plugged in second without a reset, so the refused device of the same product keeps row 0 and
    // this one shows that a refusal does not spill over to its neighbour.
    Plug({{8, L"10000018", L"Lumen"}});
    Find();
    ASSERT_EQ(deviceCount, 2u);
    const std::string path = denied->Path();
    EXPECT_TRUE(devices[0].noAccess);
    EXPECT_EQ(devices[0].imageIndex, -1);
    EXPECT_EQ(
        std::wstring(devices[0].accessError),
        L"Failed to open a device with path '" + std::wstring(path.begin(), path.end()) + L"': Permission denied");
    EXPECT_FALSE(devices[1].noAccess);
    EXPECT_EQ(std::wstring(devices[1].accessError), L"");
    EXPECT_EQ(CountNoAccess(devices, deviceCount), 1u);
    EXPECT_EQ(sim::Bus::Instance().OpenHandleCount(), 0) << "the access check leaves no handle open";
}

// Either sign is enough: the error number EACCES even with an empty message, or, when the number
// is 0, a message that ends in "Permission denied". The same words followed by other text do not
// count, so the end of the message is what matters. EPERM is a different refusal and stays false.
TEST(DeviceAccess, OnlyAPermissionRefusalIsNoAccess) {
    const std::wstring prefix = L"Failed to open a device with path '/dev/hidraw3': ";
    struct Case {
        int errorNumber;
        std::wstring message;
        bool noAccess;
    };
    const Case cases[] = {
        {EACCES, prefix + L"Permission denied", true},
        {EACCES, L"", true},
        {0, prefix + L"Permission denied", true},
        {ENOENT, prefix + L"No such file or directory", false},
        {ENODEV, prefix + L"No such device", false},
        {EBUSY, prefix + L"Device or resource busy", false},
        // Not a missing rule: the udev hint would not help.
        {EPERM, prefix + L"Operation not permitted", false},
        {0, L"Success", false},
        {0, L"Permission denied, then something else", false},
        {0, L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPermissionRefusal(c.errorNumber, c.message), c.noAccess)
            << c.errorNumber << " " << std::string(c.message.begin(), c.message.end());
}

TEST_F(DeviceDiscoveryTest, AccessCheckOfAVanishedOrOpenableNodeIsNotDenied) {
    Plug({{8, L"1", L"Lumen"}});
    // Copied while the device is plugged in, because the path is used again after the bus has been
    // emptied.
    const std::string path = sim::Bus::Instance().PluggedDevices().at(0)->Path();
    EXPECT_FALSE(CheckDeviceAccess(path.c_str()).denied);
    sim::Bus::Instance().Reset();  // gone between the enumeration and the check
    // Opening a node that has gone fails too, but that is no refusal: it must come back neither
    // denied nor with a message, or an unplugged device would be listed as no access.
    const NodeAccess gone = CheckDeviceAccess(path.c_str());
    EXPECT_FALSE(gone.denied);
    EXPECT_EQ(gone.message, L"");
    EXPECT_FALSE(CheckDeviceAccess(nullptr).denied);
    EXPECT_EQ(sim::Bus::Instance().OpenHandleCount(), 0);
}

TEST(DeviceRowTexts, ShowsDashesWhenThePackageVersionIsNotKnown) {
    DeviceRecord r{};
    r.productId = 99;
    std::wcscpy(r.packageVersion, L"01.047");
    // The text stays in the record while the flag is false, so the dashes below come from the flag
    // and not from an empty version.
    r.packageKnown = false;
    Columns c = DeviceRowTexts(r);
    EXPECT_EQ(c[2], L"HGW30RS");  // unknown product ids show the first platform's code
    EXPECT_EQ(c[4], L"--.---");
    r.packageKnown = true;
    EXPECT_EQ(DeviceRowTexts(r)[4], L"01.047");
}

}  // namespace

namespace {

// What Help > Device access and the console say fits the machine: with the
// rule installed, no copy commands (a package user has no source folder)
// but the seat and replug; without it, the package or the copy; "may not
// open" only when a device refused.
TEST(DeviceAccessText, FitsWhetherTheRuleIsInstalledAndWhetherADeviceRefused) {
    const std::string installed = "/usr/lib/udev/rules.d/70-mrq03-configure.rules";
    const struct {
        size_t refused;
        std::string rule;
        // Parts of the text that must or must not occur somewhere in it; their order is not
        // checked, so sentences may move without breaking the test.
        std::vector<std::string> says, doesNotSay;
    } cases[] = {
        {2,
         "",
         {"This user may not open 2 listed devices", "is not installed", "Install the mrq03-configure package",
          "    sudo cp packaging/udev/70-mrq03-configure.rules /etc/udev/rules.d/\n", "Then replug"},
         {"can be opened"}},
        {0,
         "",
         {"Every listed device can be opened", "is not installed", "    sudo udevadm control --reload-rules\n"},
         {"may not open"}},
        {1,
         installed,
         {"This user may not open 1 listed device", installed, "seat", "replug", "    sudo udevadm trigger"},
         {"sudo cp", "Install the mrq03-configure package", "packaging/udev"}},
        {0,
         installed,
         {"Every listed device can be opened: the udev rule is installed (" + installed + ")"},
         {"may not open", "sudo cp", "Install the"}},
    };
    // On failure the whole text is printed beside the part, since the part alone would not show
    // which of the four cases went wrong.
    for (const auto& c : cases) {
        const std::string text = AccessFixText(c.refused, c.rule);
        for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        for (const std::string& part : c.doesNotSay)
            EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // No refused device means no hint at all, not a line that speaks of 0 devices.
    EXPECT_EQ(NoAccessHintLine(0), "");
    EXPECT_EQ(NoAccessHintLine(1), "1 device cannot be opened (no access): Help > Device access says how to fix it.");
}

}  // namespace

namespace {

TEST(DeviceAccessText, TheRuleIsFoundInTheFoldersUdevReads) {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place and the folder names below are built from the result.
    char pattern[] = "/tmp/mrq-rules-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string empty = std::string(pattern) + "/empty", package = std::string(pattern) + "/package";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(package.c_str(), 0700), 0);
    const std::string rule = package + "/70-mrq03-configure.rules";
    FILE* f = fopen(rule.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Closed without writing anything: the rule is found by its file name in the folder, and an
    // empty file is enough.
    fclose(f);
    // The variable replaces the usual folders, so the empty result holds even on a machine that
    // has the rule installed.
    setenv("MRQ_RULE_FOLDERS", empty.c_str(), 1);
    EXPECT_EQ(InstalledRulePath(), "");
    // Folders are separated by a space. The empty one comes first to show that the search goes on
    // past a folder without the rule.
    setenv("MRQ_RULE_FOLDERS", (empty + " " + package).c_str(), 1);
    EXPECT_EQ(InstalledRulePath(), rule);
    // The environment belongs to the whole process, so a value left behind would redirect the
    // lookup in tests that run later.
    unsetenv("MRQ_RULE_FOLDERS");
    // The file goes first and the outer folder last, because rmdir removes a folder only when it
    // is empty.
    unlink(rule.c_str());
    rmdir(package.c_str());
    rmdir(empty.c_str());
    rmdir(pattern);
}

}  // namespace
