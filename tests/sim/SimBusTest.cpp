/*
 * Checks the simulated bus against the behaviour hidapi programs see on hidraw. Devices are
 * plugged into the one shared bus, directly, by a timed action or from scenario text, and are then
 * listed, opened, read and written through the ordinary hidapi functions. The cases follow a
 * handle through the loss of its device, opens that are refused, reads that block on another
 * thread, and the cancelling of pending actions. Bus state outlives a single case, so the fixture
 * resets it on both sides.
 */
#include "sim/SimBus.h"

#include <gtest/gtest.h>
#include <hidapi.h>

#include <cerrno>
#include <chrono>
#include <cwchar>
#include <string>
#include <future>

#include "sim/Scenario.h"

using sim::Bus;
using sim::SimDevice;

namespace {

// Echoes every report back to the host.
class EchoDevice : public SimDevice {
public:
    using SimDevice::SimDevice;
    // The data comes without the report id: a 65-byte write starting 0, 0xBE is read back as 64
    // bytes starting 0xBE.
    void OnReport(const uint8_t* data, size_t length) override { SendReport(data, length); }
};

class SimBusTest : public ::testing::Test {
protected:
    void SetUp() override { Bus::Instance().Reset(); }
    void TearDown() override { Bus::Instance().Reset(); }
};

}  // namespace

TEST_F(SimBusTest, EnumeratesByVendorAndProductWithOptionalStrings) {
    Bus::Instance().Plug(std::make_shared<SimDevice>(0x1209, 4, L"00000123", L"Warden"));
    // With both flags false the strings are listed as null pointers, not as empty strings, so a
    // program that lists devices has to check for null.
    Bus::Instance().Plug(std::make_shared<SimDevice>(0x1209, 7, L"", L"", false, false));
    // Same product id under another vendor: it must stay out of the first list, whose next pointer
    // is expected to be null.
    Bus::Instance().Plug(std::make_shared<SimDevice>(0x1234, 4, L"9", L"Other"));

    hid_device_info* list = hid_enumerate(0x1209, 4);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->product_id, 4);
    EXPECT_STREQ(list->serial_number, L"00000123");
    EXPECT_STREQ(list->product_string, L"Warden");
    EXPECT_EQ(list->next, nullptr);
    hid_free_enumeration(list);

    list = hid_enumerate(0x1209, 7);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->serial_number, nullptr);
    EXPECT_EQ(list->product_string, nullptr);
    hid_free_enumeration(list);
}

TEST_F(SimBusTest, OpenReadWriteAndErrorLikeHidraw) {
    auto dev = std::make_shared<EchoDevice>(0x1209, 4, L"42", L"Warden");
    Bus::Instance().Plug(dev);
    EXPECT_EQ(hid_open(0x1209, 4, L"43"), nullptr);
    hid_device* h = hid_open(0x1209, 4, L"42");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(hid_error(h), L"Success");

    unsigned char buf[65] = {0};
    // A timeout is not an error: it returns 0 and leaves the text at Success, while a lost device
    // returns -1.
    EXPECT_EQ(hid_read_timeout(h, buf, 65, 10), 0);  // nothing queued
    EXPECT_STREQ(hid_error(h), L"Success");

    unsigned char report[65] = {0, 0xBE, 1, 0x0D, 0, 0x0D};
    EXPECT_EQ(hid_write(h, report, 65), 65);
    ASSERT_EQ(hid_read_timeout(h, buf, 65, 100), 64);  // data bytes, no report id
    EXPECT_EQ(buf[0], 0xBE);
    // Positions shift by one because the report id is gone: report[3] comes back as buf[2].
    EXPECT_EQ(buf[2], 0x0D);
    // Counts what the host wrote; the echo going the other way does not add to it.
    EXPECT_EQ(dev->ReportsWritten(), 1u);

    Bus::Instance().Unplug(dev);
    EXPECT_EQ(hid_read_timeout(h, buf, 65, 10), -1);
    EXPECT_STRNE(hid_error(h), L"Success");
    EXPECT_EQ(hid_write(h, report, 65), -1);
    // Back on the bus, the old handle stays dead; a new open works.
    Bus::Instance().Plug(dev);
    EXPECT_EQ(hid_read_timeout(h, buf, 65, 0), -1);
    hid_device* h2 = hid_open(0x1209, 4, L"42");
    ASSERT_NE(h2, nullptr);
    // The dead handle still counts as open until it is closed, hence two.
    EXPECT_EQ(Bus::Instance().OpenHandleCount(), 2);
    hid_close(h);
    hid_close(h2);
    EXPECT_EQ(Bus::Instance().OpenHandleCount(), 0);
}

// A node this user has no rights on: still listed, but every open fails as
// hidraw's does (errno EACCES, hid_error(NULL) with the path), and nothing
// reaches the device. A node that is gone fails with ENOENT.
TEST_F(SimBusTest, AccessDeniedOpenFailsLikeHidraw) {
    auto denied = std::make_shared<EchoDevice>(0x1209, 4, L"42", L"Warden");
    auto open = std::make_shared<EchoDevice>(0x1209, 4, L"43", L"Warden");
    denied->SetAccessDenied(true);
    Bus::Instance().Plug(denied);
    Bus::Instance().Plug(open);
    const std::string deniedPath = denied->Path();
    const std::string openPath = open->Path();
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(deniedPath.rfind("/dev/hidraw", 0), 0u) << deniedPath;
    EXPECT_NE(deniedPath, openPath);

    hid_device_info* list = hid_enumerate(0x1209, 4);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    // The left side is a C string and the right a std::string, so the characters are compared, not
    // the pointers. The list follows the order of plugging.
    EXPECT_EQ(list->path, deniedPath);
    EXPECT_EQ(list->next->path, openPath);
    hid_free_enumeration(list);

    const std::wstring deniedText = L"Failed to open a device with path '" +
                                    std::wstring(deniedPath.begin(), deniedPath.end()) + L"': Permission denied";
    // Cleared first so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(hid_open_path(deniedPath.c_str()), nullptr);
    EXPECT_EQ(errno, EACCES);
    // A failed open yields no handle to ask, so its text is read with a null handle.
    EXPECT_EQ(std::wstring(hid_error(nullptr)), deniedText);

    hid_device* h = hid_open_path(openPath.c_str());
    ASSERT_NE(h, nullptr);
    // A successful open replaces the text of the failed one before it.
    EXPECT_STREQ(hid_error(nullptr), L"Success");
    hid_close(h);

    errno = 0;
    // Opening by serial finds the node and then fails on its rights, so the error is the same as
    // by path, and not that of an absent device.
    EXPECT_EQ(hid_open(0x1209, 4, L"42"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(std::wstring(hid_error(nullptr)), deniedText);

    errno = 0;
    EXPECT_EQ(hid_open_path("/dev/hidraw999"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(hid_error(nullptr), L"Failed to open a device with path '/dev/hidraw999': No such file or directory");

    EXPECT_EQ(denied->ReportsWritten(), 0u);
    EXPECT_EQ(Bus::Instance().OpenHandleCount(), 0);
    // Granted again, the same node opens.
    denied->SetAccessDenied(false);
    h = hid_open_path(deniedPath.c_str());
    ASSERT_NE(h, nullptr);
    hid_close(h);
}

// The read runs on a thread of its own; the report (and then the unplug)
// comes once the reader has said it is about to read. Either way round the
// read must return what happened, without a timeout.
TEST_F(SimBusTest, BlockingReadWakesOnReportAndOnUnplug) {
    auto dev = std::make_shared<SimDevice>(0x1209, 8, L"1", L"Lumen");
    Bus::Instance().Plug(dev);
    hid_device* h = hid_open(0x1209, 8, nullptr);
    ASSERT_NE(h, nullptr);
    // The promise is taken by reference and must outlive the thread's use of it. Each read gets a
    // new promise, since one can be fulfilled just once.
    const auto readInThread = [h](int timeoutMs, std::promise<void>& reading) {
        return std::async(std::launch::async, [h, timeoutMs, &reading] {
            unsigned char buf[65];
            reading.set_value();
            return hid_read_timeout(h, buf, 65, timeoutMs);
        });
    };
    std::promise<void> reading;
    // The 60 s timeout is far beyond the 10 s the test waits, so a result that is ready in time
    // shows the report woke the read, not the timeout.
    auto read = readInThread(60000, reading);
    reading.get_future().wait();
    // Two bytes are sent but the read returns 64: a short report reaches the host at full size.
    const uint8_t r[2] = {0xBE, 0};
    dev->SendReport(r, 2);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(read.get(), 64);

    std::promise<void> readingForever;
    // The first future was emptied by get(), so it can be reused. With a timeout of -1 this read
    // ends by a report or by the loss of the device; the test sends no report.
    read = readInThread(-1, readingForever);
    readingForever.get_future().wait();
    Bus::Instance().Unplug(dev);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(read.get(), -1);
    hid_close(h);
}

// Actions run in the order of their times: once an action scheduled later
// has run, an earlier one has run too, unless it was cancelled.
TEST_F(SimBusTest, ScheduledActionsRunLaterAndResetCancelsThem) {
    auto dev = std::make_shared<SimDevice>(0x1209, 9, L"5", L"Bastion Pro");
    std::promise<void> plugged;
    // The action holds its own reference to the device but refers to the promise on this stack, so
    // the test has to wait for it before returning.
    Bus::Instance().After(20, [dev, &plugged] {
        Bus::Instance().Plug(dev);
        plugged.set_value();
    });
    EXPECT_FALSE(dev->IsPlugged());
    ASSERT_EQ(plugged.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(dev->IsPlugged());

    auto late = std::make_shared<SimDevice>(0x1209, 9, L"6", L"Bastion Pro");
    Bus::Instance().After(30, [late] { Bus::Instance().Plug(late); });
    Bus::Instance().Reset();
    std::promise<void> later;
    // Due at 60 ms, after the 30 ms of the cancelled action. Had Reset left that one pending, it
    // would have run by now and the late device would be plugged. It also shows that the bus still
    // takes new actions after a Reset.
    Bus::Instance().After(60, [&later] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(late->IsPlugged());
}

TEST_F(SimBusTest, ScenarioTextPlugsDevicesAndSkipsBadLines) {
    int n = sim::LoadScenarioText(
        "# demo\n"
        "plain pid=9 serial=\"1.0.0.0.0.0.A\" product=\"Bastion Pro\"\n"
        "plain pid=4 noserial=1\r\n"
        "nosuchkind pid=4\n"
        "plain pid=4 serial=\"unterminated\n");
    // Two of the five lines plug a device. The comment, the unknown kind and the unclosed quote
    // are passed over without stopping the load, and the carriage return ending the second device
    // line does no harm.
    EXPECT_EQ(n, 2);
    auto devices = Bus::Instance().PluggedDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->ProductId(), 9);
    EXPECT_EQ(devices[0]->Serial(), L"1.0.0.0.0.0.A");
    EXPECT_FALSE(devices[1]->HasSerial());
}

TEST_F(SimBusTest, ScenarioAccessKey) {
    EXPECT_EQ(sim::LoadScenarioText("plain pid=4 serial=1 access=denied\n"
                                    "plain pid=4 serial=2 access=granted\n"
                                    "plain pid=4 serial=3\n"),
              3);
    auto devices = Bus::Instance().PluggedDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_TRUE(devices[0]->AccessDenied());
    EXPECT_FALSE(devices[1]->AccessDenied());
    // A line without the access key behaves like access=granted.
    EXPECT_FALSE(devices[2]->AccessDenied());
    // The scenario lines name no vendor, yet the device is found under 0x1209, which is therefore
    // the default.
    EXPECT_EQ(hid_open(0x1209, 4, L"1"), nullptr);
    EXPECT_EQ(errno, EACCES);
}
