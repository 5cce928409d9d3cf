// A simulated device of the family on the bus and a flash burner pointed at
// it, the way the update starts one: the device's link handed over first,
// then the burner with the image, whether the device was in its bootloader,
// and its class's bootloader id and serial.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "link/CommunicationThread.h"
#include "sim/FamilyDevice.h"
#include "tests/support/VirtualClockScope.h"
#include "tests/support/BurnerTestSupport.h"
#include "burner/BurnerThread.h"

namespace burntest {

// Generous bounds: a burn of a small image takes about two seconds.
constexpr long kResultWaitMs = 60000;

// The burner, its links and the simulated devices run on the virtual clock:
// the design's waits (polls of 100 ms, line replies of 1.5 s, 500 polls for
// a bootloader) pass in no time.
class BurnerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Bus::Instance().Reset();
        clock = std::make_unique<VirtualClockScope>();
    }

    void TearDown() override {
        StopBurner();
        if (deviceLink) CommunicationThread::StopThread(deviceLink);
        deviceLink = nullptr;
        clock.reset();
        sim::Bus::Instance().Reset();
        EXPECT_EQ(0, sim::Bus::Instance().OpenHandleCount());
    }

    std::unique_ptr<VirtualClockScope> clock;

    // A device of `productId` on the bus running its firmware, or sitting in
    // its bootloader; with `withLink` a device link as the update dialog's
    // device object keeps it (payload sums to the running firmware, full
    // sums to a device found in its bootloader), already open.
    void PlugDevice(uint16_t productId, bool inBootloader, bool withLink = true) {
        sim::BootloaderIdentityFor(productId, identity);
        sim::FamilyDevice::Options options;
        options.restartDelayMs = 100;
        family = sim::FamilyDevice::Make(productId, L"00012345", L"Warden", 7, "QF1A.01.040.0000", options);
        if (inBootloader)
            family->PlugInBootloader();
        else
            family->PlugRunning();
        deviceInBootloader = inBootloader;
        record = MakeRecord(productId, inBootloader ? identity.serial.c_str() : L"00012345");
        if (withLink) {
            deviceLink = StartDeviceLink(&sink, &deviceQueue, record, inBootloader ? FullSum : PayloadSum);
            ASSERT_NE(nullptr, deviceLink);
            ASSERT_TRUE(WaitUntil([&] { return deviceLink->IsLinkOpen(); }, 10000));
        }
    }

    // The link's hand-over, as UpdateRunner has a device object do it: the
    // restart request on a running device's link, or the link of a device
    // in its bootloader stopped.
    void HandOverDeviceLink() {
        if (deviceLink == nullptr) return;
        if (deviceInBootloader) {
            CommunicationThread::StopThread(deviceLink);
            deviceLink = nullptr;
        } else {
            deviceLink->SendFrameNow(&protocol::kEnterBootloader, 1);
        }
    }

    void StartBurner(const CatalogueEntry* image) {
        HandOverDeviceLink();
        burner =
            new BurnerThread(&sink, record, deviceInBootloader, image, identity.id.c_str(), identity.serial.c_str());
        ASSERT_EQ(wxTHREAD_NO_ERROR, burner->Run());
    }

    // The posted result (fails the test when none came).
    int Result() {
        int result = 0;
        EXPECT_TRUE(sink.WaitResult(result, kResultWaitMs)) << "no result posted";
        return result;
    }

    void StopBurner() {
        if (burner) BurnerThread::StopBurner(burner);
        burner = nullptr;
    }

    // Frames of `device` whose payload is exactly `payload`.
    static size_t CountFrames(const sim::FramedDevice& device, const std::vector<uint8_t>& payload) {
        size_t n = 0;
        for (const auto& frame : device.ReceivedFrames())
            if (frame.payload == payload) ++n;
        return n;
    }

    // Line frames (0xFC "FW_SRE" ...) that `device` received, counted from
    // the frames themselves rather than the bootloader's bookkeeping.
    static size_t LineFrames(const sim::FramedDevice& device) {
        static const std::vector<uint8_t> prefix = {0xFC, 'F', 'W', '_', 'S', 'R', 'E'};
        size_t n = 0;
        for (const auto& frame : device.ReceivedFrames())
            if (frame.payload.size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), frame.payload.begin()))
                ++n;
        return n;
    }

    EventSink sink;
    LinkQueue deviceQueue;
    CommunicationThread* deviceLink = nullptr;
    BurnerThread* burner = nullptr;
    std::shared_ptr<sim::FamilyDevice> family;
    sim::BootloaderIdentity identity;
    DeviceRecord record{};
    bool deviceInBootloader = false;
};

}  // namespace burntest
