// The burner as a device object starts and ends it: StartBurner hands over
// the device's link member, checksum mode, accepted image and the class's
// bootloader id and serial; the device object's destruction ends the burner.
#include <gtest/gtest.h>

#include <memory>

#include "devices/mrq01.h"
#include "tests/support/BurnerFixture.h"

namespace burntest {
namespace {

class StartBurnerTest : public BurnerFixture {
protected:
    void TearDown() override {
        device.reset();
        BurnerFixture::TearDown();
    }

    void MakeDevice(bool inBootloader) {
        PlugDevice(4, inBootloader, false);
        device = std::make_unique<mrq01>(&sink, 0, record, inBootloader);
        ASSERT_TRUE(WaitUntil([&] { return device->IsConnected(); }, 10000));
    }

    TestImage image{"QF1A.01.099.0000", TestImage::ValidLines("QF1A.01.099.0000", 8)};
    std::unique_ptr<mrq_device> device;
};

TEST_F(StartBurnerTest, ProgramsTheAcceptedImageAndTheDeviceReconnects) {
    MakeDevice(false);
    ASSERT_TRUE(device->AcceptImage(image.Entry()));
    EXPECT_EQ(-1, device->StartBurner());
    EXPECT_EQ(kBurnSucceeded, Result());
    EXPECT_EQ(1u, CountFrames(*family->Application(), {0xFC}));
    ASSERT_TRUE(family->WaitUpdates(1, 10000));
    EXPECT_EQ("QF1A.01.099.0000", family->Application()->FirmwareName());
    // The device's own link was left running and opens the new firmware.
    EXPECT_TRUE(WaitUntil([&] { return device->IsConnected(); }, 10000));
    // Destroying the device object ends the (idle) burner.
    device.reset();
    EXPECT_EQ(0, sim::Bus::Instance().OpenHandleCount());
}

TEST_F(StartBurnerTest, DeviceInItsBootloaderLosesItsLinkToTheBurner) {
    MakeDevice(true);
    ASSERT_TRUE(device->AcceptImage(image.Entry()));
    EXPECT_EQ(-1, device->StartBurner());
    EXPECT_EQ(kBurnSucceeded, Result());
    EXPECT_EQ(nullptr, device->Link());
    EXPECT_FALSE(device->IsConnected());
    EXPECT_EQ(0u, CountFrames(*family->Bootloader(), {0xFC}));
    EXPECT_TRUE(family->WaitUpdates(1, 10000));
}

TEST_F(StartBurnerTest, WithoutAnAcceptedImageNothingStarts) {
    MakeDevice(false);
    EXPECT_FALSE(device->AcceptImage(&firmwareCatalogue[9]));  // a family-3 image
    EXPECT_EQ(254, device->StartBurner());
    platform::Sleep(300);
    EXPECT_EQ(0u, CountFrames(*family->Application(), {0xFC}));
    EXPECT_EQ(0u, family->BootloaderEntries());
}

TEST_F(StartBurnerTest, DestroyingTheDeviceObjectEndsABurnUnderWay) {
    MakeDevice(false);
    family->Bootloader()->SetLineReply(3, sim::BootReply::Silent);
    ASSERT_TRUE(device->AcceptImage(image.Entry()));
    EXPECT_EQ(-1, device->StartBurner());
    ASSERT_TRUE(family->Bootloader()->WaitForLines(3, 20000));

    device.reset();
    EXPECT_TRUE(sink.Results().empty());
    EXPECT_EQ(0, sim::Bus::Instance().OpenHandleCount());
}

}  // namespace
}  // namespace burntest
