// A device object's link handed over to the burner as the update's runner
// does it: a running device is asked on its own link to restart into its
// bootloader and keeps that link; a device found in its bootloader gives its
// link up. The burner then programs the image it is handed.
#include <gtest/gtest.h>

#include <memory>

#include "devices/mrq01.h"
#include "tests/support/BurnerFixture.h"
#include "update/DeviceUpdateTarget.h"

namespace burntest {
namespace {

class StartBurnerTest : public BurnerFixture {
protected:
    void TearDown() override {
        StopBurner();
        device.reset();
        BurnerFixture::TearDown();
    }

    void MakeDevice(bool inBootloader) {
        PlugDevice(4, inBootloader, false);
        device = std::make_unique<mrq01>(&sink, record, inBootloader);
        ASSERT_TRUE(WaitUntil([&] { return device->IsConnected(); }, 10000));
    }

    // The runner's order: the hand-over, then the burner (the fixture's
    // own device link is not used here).
    void HandOverAndStart(const CatalogueEntry* image) {
        if (deviceInBootloader)
            device->StopLink();
        else
            device->RequestBootloader();
        StartBurner(image);
    }

    TestImage image{"QF1A.01.099.0000", TestImage::ValidLines("QF1A.01.099.0000", 8)};
    std::unique_ptr<SettingsDevice> device;
};

TEST_F(StartBurnerTest, ProgramsTheAcceptedImageAndTheDeviceReconnects) {
    MakeDevice(false);
    ASSERT_TRUE(device->AcceptImage(image.Entry()));
    HandOverAndStart(image.Entry());
    EXPECT_EQ(kBurnSucceeded, Result());
    EXPECT_EQ(1u, CountFrames(*family->Application(), {0xFC}));
    ASSERT_TRUE(family->WaitUpdates(1, 10000));
    EXPECT_EQ("QF1A.01.099.0000", family->Application()->FirmwareName());
    // The device's own link was left running and opens the new firmware.
    EXPECT_TRUE(WaitUntil([&] { return device->IsConnected(); }, 10000));
    // Ending the (idle) burner and the device object leaves nothing open.
    StopBurner();
    device.reset();
    EXPECT_EQ(0, sim::Bus::Instance().OpenHandleCount());
}

TEST_F(StartBurnerTest, DeviceInItsBootloaderLosesItsLinkToTheBurner) {
    MakeDevice(true);
    ASSERT_TRUE(device->AcceptImage(image.Entry()));
    HandOverAndStart(image.Entry());
    EXPECT_EQ(kBurnSucceeded, Result());
    EXPECT_EQ(nullptr, device->Link());
    EXPECT_FALSE(device->IsConnected());
    EXPECT_EQ(0u, CountFrames(*family->Bootloader(), {0xFC}));
    EXPECT_TRUE(family->WaitUpdates(1, 10000));
}

TEST_F(StartBurnerTest, WithoutAnAcceptedImageNothingStarts) {
    MakeDevice(false);
    int starts = 0;
    DeviceUpdateTarget target(*device, [&](const CatalogueEntry&) {
        ++starts;
        return BurnerStart::Started();
    });
    EXPECT_FALSE(device->AcceptImage(&firmwareCatalogue[9]));  // a family-3 image
    const BurnerStart start = target.StartBurner(firmwareCatalogue[9]);
    EXPECT_EQ(start.status, BurnerStart::Status::Refused);
    EXPECT_EQ(254, start.code);
    EXPECT_EQ(0, starts);
    platform::Sleep(300);
    EXPECT_EQ(0u, CountFrames(*family->Application(), {0xFC}));
    EXPECT_EQ(0u, family->BootloaderEntries());
}

TEST_F(StartBurnerTest, EndingABurnUnderWayAndTheDeviceObjectLeavesNothingOpen) {
    MakeDevice(false);
    family->Bootloader()->SetLineReply(3, sim::BootReply::Silent);
    ASSERT_TRUE(device->AcceptImage(image.Entry()));
    HandOverAndStart(image.Entry());
    ASSERT_TRUE(family->Bootloader()->WaitForLines(3, 20000));

    StopBurner();
    device.reset();
    EXPECT_TRUE(sink.Results().empty());
    EXPECT_EQ(0, sim::Bus::Instance().OpenHandleCount());
}

}  // namespace
}  // namespace burntest
