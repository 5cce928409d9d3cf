// hidapi's rule for one handle, as the simulated bus enforces it: a call
// that enters a handle another thread is inside is a violation naming both
// calls, while two handles of one node, one thread each, are fine. And the
// handle's error text behaves as the hidraw back end's.
#include <gtest/gtest.h>
#include <hidapi.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/HandleCallRule.h"
#include "sim/SimBus.h"

namespace {

using sim::Bus;
using sim::SimDevice;

class EchoDevice : public SimDevice {
public:
    using SimDevice::SimDevice;
    void OnReport(const uint8_t* data, size_t length) override { SendReport(data, length); }
};

class HandleRule : public ::testing::Test {
protected:
    void SetUp() override {
        Bus::Instance().Reset();
        device = std::make_shared<EchoDevice>(0x1209, 4, L"77", L"Warden");
        Bus::Instance().Plug(device);
    }
    // Violations a case does not take fail it (tests/support/HandleRuleCheck.cpp).
    void TearDown() override { Bus::Instance().Reset(); }
    std::shared_ptr<EchoDevice> device;
};

bool Mentions(const std::string& text, const char* a, const char* b) {
    return text.find(a) != std::string::npos && text.find(b) != std::string::npos;
}

TEST_F(HandleRule, AWriteWhileAnotherThreadIsInsideAReadIsAViolationNamingBoth) {
    // A reader that stays inside its read until the device leaves: the
    // device answers none of the writes below.
    auto silent = std::make_shared<SimDevice>(0x1209, 5, L"78", L"Silent");
    Bus::Instance().Plug(silent);
    hid_device* silentHandle = hid_open(0x1209, 5, L"78");
    ASSERT_NE(silentHandle, nullptr);
    std::thread reader([silentHandle] {
        unsigned char buffer[65];
        hid_read_timeout(silentHandle, buffer, sizeof buffer, -1);
    });
    // Until the reader is inside: however slow the machine, a write meets it.
    std::vector<std::string> violations;
    const unsigned char report[65] = {0, 1, 2, 3};
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (violations.empty() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        hid_write(silentHandle, report, sizeof report);
        violations = sim::handle_rule::TakeViolations();
    }
    Bus::Instance().Unplug(silent);  // the read returns
    reader.join();
    ASSERT_FALSE(violations.empty()) << "no violation noted";
    EXPECT_TRUE(Mentions(violations.front(), "entered hid_write", "inside hid_read_timeout")) << violations.front();
    hid_close(silentHandle);
}

TEST_F(HandleRule, TwoHandlesOfOneNodeOneThreadEachAreFineAndBothReceiveEveryReport) {
    hid_device* reading = hid_open(0x1209, 4, L"77");
    hid_device* writing = hid_open(0x1209, 4, L"77");
    ASSERT_NE(reading, nullptr);
    ASSERT_NE(writing, nullptr);
    constexpr int kReports = 200;
    std::atomic<int> received{0};
    std::thread reader([&] {
        unsigned char buffer[65];
        int n = 0;
        while (received < kReports && (n = hid_read_timeout(reading, buffer, sizeof buffer, 1000)) >= 0)
            if (n > 0) ++received;
    });
    // One report at a time, each read before the next is written: a handle
    // holds only so many unread reports, as hidraw's does.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int i = 0; i < kReports && std::chrono::steady_clock::now() < giveUp; ++i) {
        const unsigned char report[65] = {0, static_cast<unsigned char>(i)};
        EXPECT_EQ(hid_write(writing, report, sizeof report), 65);
        EXPECT_STREQ(hid_error(writing), L"Success");
        while (received <= i && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    }
    if (received < kReports) Bus::Instance().Unplug(device);  // ends the reader's loop below
    reader.join();
    EXPECT_EQ(received, kReports);
    EXPECT_TRUE(sim::handle_rule::TakeViolations().empty());
    hid_close(reading);
    hid_close(writing);
}

TEST_F(HandleRule, TheErrorTextIsTheHandlesOwnAndTheNextCallReplacesIt) {
    hid_device* lost = hid_open(0x1209, 4, L"77");
    ASSERT_NE(lost, nullptr);
    const unsigned char report[65] = {0, 1};
    Bus::Instance().Unplug(device);
    EXPECT_EQ(hid_write(lost, report, sizeof report), -1);
    EXPECT_STREQ(hid_error(lost), L"hid_write: device disconnected");
    unsigned char buffer[65];
    EXPECT_EQ(hid_read_timeout(lost, buffer, sizeof buffer, 0), -1);
    EXPECT_STREQ(hid_error(lost), L"hid_read_timeout: device disconnected");

    Bus::Instance().Plug(device);
    hid_device* live = hid_open(0x1209, 4, L"77");
    ASSERT_NE(live, nullptr);
    EXPECT_STREQ(hid_error(live), L"Success") << "a new handle starts without the old one's text";
    EXPECT_EQ(hid_write(live, report, sizeof report), 65);
    EXPECT_STREQ(hid_error(live), L"Success");
    hid_close(lost);
    hid_close(live);
}

}  // namespace
