// Acknowledged sends: three attempts of 1000 ms each, a further copy of the
// payload per attempt; and the firmware-name wait giving up after 40 polls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>

#include "devices/mrq01.h"
#include "platform/Clock.h"
#include "sim/FramedDevice.h"
#include "tests/support/DeviceTestSupport.h"

using namespace devicetest;
using linktest::Clock;
using linktest::MillisecondsSince;
using linktest::PumpFor;
using linktest::PumpUntil;

namespace {

constexpr long kGenerous = 10000;
constexpr uint8_t kAck = 0xFF;

// Acknowledges nothing by itself. With a delay set, it acknowledges the
// first frame that late (once), as a slow device would, and from then on
// every frame at once.
class SlowDevice : public sim::FramedDevice {
public:
    SlowDevice() : FramedDevice(DEVICE_VENDOR_ID, 4, L"00000815", L"") { SetAckPolicy({true, 1, 1}); }
    uint32_t lateAckMs = 0;

protected:
    void OnFrame(const uint8_t*, uint32_t, ChecksumMode) override {
        if (lateAckMs == 0 || scheduled_.exchange(true)) return;
        auto self = std::static_pointer_cast<SlowDevice>(shared_from_this());
        sim::Bus::Instance().After(lateAckMs, [self] {
            self->SetAckPolicy({});
            self->SendFrame(&kAck, 1, PayloadSum);
            self->ackSent_ = true;
        });
    }

public:
    bool AckSent() const { return ackSent_; }

private:
    std::atomic<bool> ackSent_{false};
    std::atomic<bool> scheduled_{false};
};

// Sleeps until the clock is 400..600 ms into one of the whole seconds the
// link counts its acknowledgement deadline in.
void WaitUntilMidSecond() {
    auto fraction = [] { return platform::NowMs() % 1000; };
    while (fraction() < 400 || fraction() > 600) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class SendWithAckTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Bus::Instance().Reset();
        slow = std::make_shared<SlowDevice>();
    }
    void TearDown() override {
        delete device;
        PumpFor(0);
        sim::Bus::Instance().Reset();
    }
    void Start() {
        sim::Bus::Instance().Plug(slow);
        device = new mrq01(nullptr, linktest::MakeRecord(4, L"00000815", 815), false);
        ASSERT_TRUE(PumpUntil([&] { return device->IsConnected(); }, kGenerous));
    }
    std::vector<Bytes> Received() const {
        std::vector<Bytes> out;
        for (const auto& f : slow->ReceivedFrames()) out.push_back(f.payload);
        return out;
    }

    std::shared_ptr<SlowDevice> slow;
    mrq01* device = nullptr;
};

TEST_F(SendWithAckTest, AnAcknowledgementDuringTheSecondAttemptEndsTheSend) {
    slow->lateAckMs = 1500;
    Start();
    const auto start = Clock::now();
    EXPECT_EQ(device->RequestRecord(42), 0);
    EXPECT_GE(MillisecondsSince(start), 1000) << "the first wait must have run out";
    // Two attempts posted two copies; the second follows once the first is acknowledged.
    ASSERT_TRUE(slow->WaitForFrames(2, kGenerous));
    PumpFor(300);
    EXPECT_EQ(Received(), (std::vector<Bytes>{{0x03, 42}, {0x03, 42}}));
}

// The copies posted by later attempts wait behind the first in the link's
// pending list, so the second copy the device sees is the link's own
// retransmission of the first, 2 to 3 s (whole seconds of the clock) after it.
// That still falls into the third wait when the send starts mid-second.
TEST_F(SendWithAckTest, ADeviceAcknowledgingOnlyTheSecondCopySucceedsWithinThreeAttempts) {
    slow->SetAckPolicy({false, 2, 1});
    Start();
    WaitUntilMidSecond();
    const auto start = Clock::now();
    EXPECT_EQ(device->SendInfoRequest(0x0E), 0);
    EXPECT_GE(MillisecondsSince(start), 2000);
    // The first copy twice, then the two later copies, each acknowledged.
    ASSERT_TRUE(slow->WaitForFrames(4, kGenerous));
    PumpFor(300);
    EXPECT_EQ(Received(), std::vector<Bytes>(4, Bytes{0x0E}));
}

// The acknowledgement comes 3.6 s after the first copy: past the third wait,
// in the middle of where a fourth would be. The send has given up by then,
// and the copies its attempts posted were withdrawn: none follows the
// acknowledged head.
TEST_F(SendWithAckTest, AnAcknowledgementAfterTheThirdWaitComesTooLate) {
    slow->lateAckMs = 3600;
    Start();
    const auto start = Clock::now();
    EXPECT_EQ(device->SendInfoRequest(0x0D), -1) << "a fourth attempt took the late acknowledgement";
    EXPECT_GE(MillisecondsSince(start), 3000 - 50);  // three waits of 1000 ms (timer granularity)
    ASSERT_TRUE(PumpUntil([&] { return slow->AckSent(); }, kGenerous));
    const auto acknowledged = Clock::now();
    PumpFor(300);
    EXPECT_GE(slow->ReceivedCount(), 1u);
    for (const auto& frame : slow->ReceivedFrames()) {
        EXPECT_EQ(frame.payload, Bytes{0x0D});
        EXPECT_LT(frame.at, acknowledged) << "a copy of an abandoned send went out";
    }
}

TEST(WaitVersionTest, GivesUpAfterFortyEmptyPolls) {
    sim::Bus::Instance().Reset();
    mrq01 device(nullptr, linktest::MakeRecord(4, L"00000816", 816), false);  // nothing on the bus
    const Bytes fourFields = {0, 'a', 0, 'b', 0, 'c', 0, 'Q', 'F', '1', 'A', 0};
    device.StoreFirmwareName(fourFields.data(), fourFields.size());
    char name[kVersionTextSize] = {};
    const auto start = Clock::now();
    EXPECT_FALSE(device.WaitFirmwareName(name));
    EXPECT_GE(MillisecondsSince(start), 40 * 50 - 50);
    EXPECT_STREQ(name, "");
}

}  // namespace
