// Whole transfers: a catalogue image into the simulated bootloader of a
// running device, a device found in its bootloader, the identification
// handshake, and the progress the owner sees.
#include <gtest/gtest.h>

#include <numeric>

#include "sim/AppFirmwareDevice.h"
#include "tests/support/BurnerFixture.h"

namespace burntest {
namespace {

using BurnerTransfer = BurnerFixture;

TEST_F(BurnerTransfer, CatalogueImageReachesTheBootloaderIntactAndTheDeviceComesBackWithIt) {
    const CatalogueEntry& image = firmwareCatalogue[0];
    ASSERT_EQ(std::string("QF1A.01.047.0000"), image.name);
    PlugDevice(4, false);
    const auto settingsBefore = family->Application()->GetSettings();

    StartBurner(&image);
    EXPECT_EQ(kBurnSucceeded, Result());

    // The running firmware was asked once to restart into its bootloader.
    EXPECT_EQ(1u, CountFrames(*family->Application(), {0xFC}));
    EXPECT_EQ(1u, family->BootloaderEntries());
    // The bootloader answered the first handshake; every line arrived
    // unchanged, in order, and passed its checks.
    const sim::BootloaderDevice::Transfer transfer = family->Bootloader()->GetTransfer();
    const std::vector<std::string> expected = SplitLines(image.text, image.textLength);
    EXPECT_EQ(1u, transfer.handshakes);
    EXPECT_EQ(expected.size(), transfer.lines);
    EXPECT_EQ(transfer.lines, transfer.validLines);
    EXPECT_EQ("", transfer.firstProblem);
    EXPECT_EQ(0u, transfer.otherFrames);
    EXPECT_TRUE(transfer.finished);
    EXPECT_EQ("QF1A.01.047.0000", transfer.firmwareName);
    EXPECT_TRUE(family->Bootloader()->Lines() == expected);

    // Progress climbs to 100 and never repeats a value.
    const std::vector<int> progress = sink.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_GE(progress.front(), 1);
    EXPECT_EQ(100, progress.back());
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]);

    // The device restarts into the new firmware, with factory settings, and
    // the device's own link (still running) opens it again.
    ASSERT_TRUE(family->WaitUpdates(1, 10000));
    EXPECT_EQ("QF1A.01.047.0000", family->Application()->FirmwareName());
    const auto settingsAfter = family->Application()->GetSettings();
    EXPECT_NE(settingsBefore, settingsAfter);
    sim::AppFirmwareDevice factory(4, L"00012345", L"Warden", *sim::SettingsLayoutForProduct(4), 7);
    EXPECT_EQ(factory.GetSettings(), settingsAfter);
    ASSERT_NE(nullptr, deviceLink);
    EXPECT_TRUE(WaitUntil([&] { return deviceLink->IsLinkOpen(); }, 10000));
}

// Families 4 and 5 carry 24-bit addresses: S2 data lines closed by an S8
// record, which ends the transfer as S7 does for the others.
TEST_F(BurnerTransfer, S2ImageClosedByS8FinishesTheTransfer) {
    const CatalogueEntry& image = firmwareCatalogue[20];
    ASSERT_EQ(std::string("QF5P.01.051.0000"), image.name);
    const std::vector<std::string> expected = SplitLines(image.text, image.textLength);
    ASSERT_EQ("S2", expected[1].substr(0, 2));
    ASSERT_EQ("S8", expected.back().substr(0, 2));
    PlugDevice(11, false);

    StartBurner(&image);
    EXPECT_EQ(kBurnSucceeded, Result());
    const sim::BootloaderDevice::Transfer transfer = family->Bootloader()->GetTransfer();
    EXPECT_EQ(expected.size(), transfer.validLines);
    EXPECT_EQ("", transfer.firstProblem);
    EXPECT_TRUE(transfer.finished);
    EXPECT_EQ("QF5P.01.051.0000", transfer.firmwareName);
}

TEST_F(BurnerTransfer, DeviceInItsBootloaderIsTakenOverWithoutAnEnterRequest) {
    PlugDevice(4, true);
    TestImage image("QF1A.01.099.0000", TestImage::ValidLines("QF1A.01.099.0000", 20));

    StartBurner(image.Entry());
    EXPECT_EQ(kBurnSucceeded, Result());

    // The device's link was stopped and its member cleared; no enter
    // request went anywhere.
    EXPECT_EQ(nullptr, deviceLink);
    EXPECT_EQ(0u, CountFrames(*family->Bootloader(), {0xFC}));
    EXPECT_EQ(0u, family->Bootloader()->GetTransfer().otherFrames);
    EXPECT_EQ(0u, family->Application()->ReceivedCount());
    EXPECT_TRUE(family->Bootloader()->GetTransfer().finished);
    // Back in its firmware; neither the device link nor the boot link holds it.
    ASSERT_TRUE(family->WaitUpdates(1, 10000));
    EXPECT_EQ("QF1A.01.099.0000", family->Application()->FirmwareName());
    EXPECT_EQ(0, sim::Bus::Instance().OpenHandleCount());
}

TEST_F(BurnerTransfer, HandshakeRepeatsUntilAReplyBeginsWithTheBootloaderId) {
    PlugDevice(7, true, false);
    EXPECT_EQ("_MRQ03", identity.id);
    family->Bootloader()->SetIgnoredHandshakes(2);
    family->Bootloader()->SetIdentitySuffix(" V2.10");
    TestImage image("QF3A.01.099.0000", TestImage::ValidLines("QF3A.01.099.0000", 3));

    StartBurner(image.Entry());
    EXPECT_EQ(kBurnSucceeded, Result());
    EXPECT_EQ(3u, family->Bootloader()->GetTransfer().handshakes);
    EXPECT_EQ(3u, CountFrames(*family->Bootloader(), {0xFC, 'F', 'W', '_'}));
}

TEST_F(BurnerTransfer, HundredEqualLinesPostEveryPercentOnce) {
    PlugDevice(4, true, false);
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i)
        lines.push_back(Record('1', static_cast<uint64_t>(i), 2, std::vector<uint8_t>(12, 0x11)));
    lines.back()[1] = '9';  // the last line reads as a termination record
    // Not records this bootloader takes: make it accept them anyway.
    for (uint32_t line = 1; line <= 100; ++line) family->Bootloader()->SetLineReply(line, sim::BootReply::Ok);
    TestImage image("QF1A.01.099.0000", lines);

    StartBurner(image.Entry());
    EXPECT_EQ(kBurnSucceeded, Result());
    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(expected, sink.Progress());
    EXPECT_EQ(100u, family->Bootloader()->GetTransfer().lines);
}

TEST(BootloaderIdentity, FollowsTheProductTable) {
    struct Case {
        uint16_t productId;
        const char* id;
        const wchar_t* serial;
    } cases[] = {{4, "_MRQ01", L"1.0.0.0.0.0.A"}, {7, "_MRQ03", L"1.0.0.0.0.0.A"}, {8, "_MRQ04", L"12345678"},
                 {9, "_MRQ04", L"12345678"},      {10, "_MRQ04", L"12345678"},     {11, "_R7_BOOT_V", L"12345678"},
                 {12, "_R7_BOOT_V", L"12345678"}};
    for (const Case& c : cases) {
        sim::BootloaderIdentity identity;
        EXPECT_TRUE(sim::BootloaderIdentityFor(c.productId, identity)) << c.productId;
        EXPECT_EQ(c.id, identity.id) << c.productId;
        EXPECT_EQ(c.serial, identity.serial) << c.productId;
    }
    sim::BootloaderIdentity identity;
    EXPECT_FALSE(sim::BootloaderIdentityFor(5, identity));
}

}  // namespace
}  // namespace burntest
