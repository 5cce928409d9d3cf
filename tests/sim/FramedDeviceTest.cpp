/*
 * Drives a simulated framed device from the host side through real hidapi calls. Each case writes
 * encoded frames as fixed-size reports, then drains what came back and compares it with the
 * device's own record of received frames and acknowledgements. The bus is one shared instance, so
 * it is reset before and after each case, and a fresh device is plugged in before its handle is
 * opened. Draining consumes the reports, so every expectation covers just what arrived since the
 * previous drain.
 */
#include "sim/FramedDevice.h"

#include <gtest/gtest.h>
#include <hidapi.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/DeviceRecord.h"

using sim::Bus;
using sim::FramedDevice;

namespace {

using Bytes = std::vector<uint8_t>;

struct Delivery {
    ChecksumMode mode;
    Bytes payload;
};

// The host side, driven by hand: writes frames, reads and decodes reports.
class FramedDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bus::Instance().Reset();
        device = std::make_shared<FramedDevice>(DEVICE_VENDOR_ID, 8, L"12345678", L"Lumen");
        Bus::Instance().Plug(device);
        handle = hid_open(DEVICE_VENDOR_ID, 8, L"12345678");
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        hid_close(handle);
        Bus::Instance().Reset();
    }

    void Write(const Bytes& payload, ChecksumMode mode) {
        uint8_t* frame = EncodeFrame(payload.data(), static_cast<uint32_t>(payload.size()), mode);
        // A frame is four bytes longer than its payload: 200 payload bytes make 204, which go out
        // as four reports.
        const size_t length = payload.size() + 4;
        uint8_t report[kReportSize];
        for (size_t i = 0; i < ReportCount(length); ++i) {
            PackReport(frame, length, i, report);
            ASSERT_EQ(hid_write(handle, report, sizeof report), static_cast<int>(sizeof report));
        }
        delete[] frame;
    }

    // Everything the device has sent so far (reads until 50 ms of silence).
    std::vector<Delivery> ReadAll() {
        std::vector<Delivery> got;
        // Neither lambda captures anything, so the result vector travels through ctx. Which of the
        // two sinks the decoder calls tells the checksum mode of the frame.
        auto payloadSink = [](void* ctx, const uint8_t* p, uint32_t n) {
            static_cast<std::vector<Delivery>*>(ctx)->push_back({PayloadSum, Bytes(p, p + n)});
        };
        auto fullSink = [](void* ctx, const uint8_t* p, uint32_t n) {
            static_cast<std::vector<Delivery>*>(ctx)->push_back({FullSum, Bytes(p, p + n)});
        };
        FrameDecoder decoder(payloadSink, fullSink, &got);
        uint8_t report[kReportSize];
        int n;
        uint32_t tick = 0;
        while ((n = hid_read_timeout(handle, report, sizeof report, 50)) > 0) {
            for (int i = 0; i < n; ++i)
                if (!decoder.Feed(report[i], tick)) break;
            // The decoder's clock is this counter, not real time: it moves 10 per report, however
            // long the read waited.
            decoder.CheckTimeout(tick += 10);
        }
        return got;
    }

    size_t AcksRead() {
        size_t acks = 0;
        // ReadAll empties the queue, so frames other than acknowledgements are dropped here and
        // cannot be examined afterwards.
        for (const Delivery& d : ReadAll())
            if (d.mode == PayloadSum && d.payload == Bytes{0xFF}) ++acks;
        return acks;
    }

    std::shared_ptr<FramedDevice> device;
    hid_device* handle = nullptr;
};

TEST_F(FramedDeviceTest, AcknowledgesPayloadSumFramesOnlyAndRecordsEveryFrame) {
    Write({0x0D}, PayloadSum);
    EXPECT_EQ(AcksRead(), 1u);
    Write({0xFC, 0x46, 0x57, 0x5F}, FullSum);  // bootloader traffic: no acknowledgement
    Bytes big(200, 0x5A);
    Write(big, PayloadSum);  // four reports
    EXPECT_EQ(AcksRead(), 1u);

    const auto frames = device->ReceivedFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].payload, Bytes{0x0D});
    EXPECT_EQ(frames[1].mode, FullSum);
    EXPECT_EQ(frames[2].payload, big);
    EXPECT_EQ(device->AcksSent(), 2u);
}

TEST_F(FramedDeviceTest, AcknowledgementPolicies) {
    device->SetAckPolicy({/*withhold=*/true, 1, 1});
    Write({0x0D}, PayloadSum);
    EXPECT_EQ(AcksRead(), 0u);

    device->SetAckPolicy({false, /*fromCopy=*/2, 1});
    Write({0x0E}, PayloadSum);
    EXPECT_EQ(AcksRead(), 0u);  // first copy
    Write({0x0E}, PayloadSum);
    EXPECT_EQ(AcksRead(), 1u);  // second copy
    Write({0x0E}, PayloadSum);
    EXPECT_EQ(AcksRead(), 1u);  // later copies too
    Write({0x0F}, PayloadSum);
    EXPECT_EQ(AcksRead(), 0u);  // a new payload starts counting again

    device->SetAckPolicy({false, 1, /*repeat=*/2});
    Write({0x10}, PayloadSum);
    EXPECT_EQ(AcksRead(), 2u);
    // Six writes were made: 0x0D, three times 0x0E, 0x0F and 0x10. Those left unacknowledged are
    // counted too.
    EXPECT_EQ(device->ReceivedCount(), 6u);
}

TEST_F(FramedDeviceTest, SendsFramesWholeSpreadOverReportsOrCorrupted) {
    Bytes big(100);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    device->SendFrame({0x00, 0x41}, PayloadSum);
    // The decoder passes this frame to neither sink, so three sends give two deliveries.
    device->SendFrame({0x00, 0x42}, PayloadSum, {/*corruptChecksum=*/true, 0});
    device->SendFrame(big, FullSum, {false, /*continuationDelayMs=*/20});
    const auto got = ReadAll();
    ASSERT_EQ(got.size(), 2u);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(got[0].payload, (Bytes{0x00, 0x41}));
    EXPECT_EQ(got[1].mode, FullSum);
    EXPECT_EQ(got[1].payload, big);
}

TEST_F(FramedDeviceTest, AbandonsAStalledFrameWhenTheNextReportArrives) {
    uint8_t* frame = EncodeFrame(Bytes(100, 0x33).data(), 100, PayloadSum);
    uint8_t report[kReportSize];
    // 104 is the 100-byte payload plus four; report 0 cannot hold it all, so the device is left
    // waiting for more.
    PackReport(frame, 104, 0, report);  // first half only
    delete[] frame;
    ASSERT_EQ(hid_write(handle, report, sizeof report), static_cast<int>(sizeof report));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    Write({0x0D}, PayloadSum);
    EXPECT_EQ(AcksRead(), 1u);
    // One, not two: the half frame leaves no record, and its bytes do not spoil the frame that
    // follows.
    ASSERT_EQ(device->ReceivedCount(), 1u);
    EXPECT_EQ(device->ReceivedFrames()[0].payload, Bytes{0x0D});
}

}  // namespace
