// A bootloader that refuses a line, stays silent or leaves the bus.
#include <gtest/gtest.h>

#include "sim/Scenario.h"
#include "tests/support/BurnerFixture.h"

namespace burntest {
namespace {

using sim::BootReply;

// ---- faults of the bootloader ------------------------------------------------

struct FaultCase {
    const char* name;
    // Counted from 1 with the S0 line included. Since sending stops there, it is also the number
    // of line frames expected.
    uint32_t line;
    sim::BootReply reply;
    int result;
};

class BurnerFaults : public BurnerFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BurnerFaults, StopsAtTheFaultyLineWithoutResending) {
    const FaultCase& c = GetParam();
    PlugDevice(4, true, false);
    TestImage image("QF1A.01.099.0000", TestImage::ValidLines("QF1A.01.099.0000", 10));
    // Set before the burner starts, so the reply is in place when that line arrives.
    family->Bootloader()->SetLineReply(c.line, c.reply);

    const uint64_t start = NowMs();
    StartBurner(image.Entry());
    EXPECT_EQ(c.result, Result());
    // Exactly the lines up to the faulty one went out, and the boot link is
    // stopped: nothing holds the device any more.
    EXPECT_EQ(c.line, LineFrames(*family->Bootloader()));
    EXPECT_EQ(c.line, family->Bootloader()->GetTransfer().lines);
    EXPECT_FALSE(family->Bootloader()->GetTransfer().finished);
    EXPECT_EQ(0, sim::Bus::Instance().OpenHandleCount());
    // Only a lower bound: the clock started before the connection was made, so a slow machine
    // cannot fail this. A refused line ends the burn without the wait and is left out.
    if (c.result == kBurnLineTimeout) {
        EXPECT_GE(static_cast<long>(NowMs() - start), 1500);
    }
    // Nothing more arrives afterwards.
    platform::Sleep(100);
    // A resend during the pause would push the count above c.line, and a second verdict would add
    // another result.
    EXPECT_EQ(c.line, LineFrames(*family->Bootloader()));
    EXPECT_EQ(1u, sink.Results().size());
}

// Each image has 12 lines (S0, 10 data records, S7), so every faulty line has others behind it
// that would show up in the count if the burner went on. Silence and a lost device give the same
// result; only an explicit error reply gives kBurnNoBootloader.
INSTANTIATE_TEST_SUITE_P(Faults, BurnerFaults,
                         ::testing::Values(FaultCase{"ErrorOnTheThirdLine", 3, BootReply::Error, kBurnNoBootloader},
                                           FaultCase{"SilentOnTheFourthLine", 4, BootReply::Silent, kBurnLineTimeout},
                                           FaultCase{"GoneAtTheSecondLine", 2, BootReply::DropOff, kBurnLineTimeout}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(BurnerFixture, ACorruptedLineIsRefusedByTheBootloader) {
    PlugDevice(4, true, false);
    std::vector<std::string> lines = TestImage::ValidLines("QF1A.01.099.0000", 4);
    // Index 3 is the fourth line. A '0' becomes '1' and anything else becomes '0', so the
    // character always changes while the line keeps its length and its old checksum.
    lines[3][10] = lines[3][10] == '0' ? '1' : '0';
    TestImage image("QF1A.01.099.0000", lines);
    StartBurner(image.Entry());
    EXPECT_EQ(kBurnNoBootloader, Result());
    EXPECT_EQ("line 4: bad checksum", family->Bootloader()->GetTransfer().firstProblem);
    // The image has six lines; the last two stay unsent after the refusal.
    EXPECT_EQ(4u, LineFrames(*family->Bootloader()));
}

// ---- devices from scenario files ------------------------------------------------

TEST_F(BurnerFixture, ScenarioDevicesStartWhereTheyAreToldAndCarryTheirFaults) {
    sim::RegisterBuiltinDeviceKinds();
    // The return value counts the devices, one for each line of the text.
    ASSERT_EQ(2, sim::LoadScenarioText("family pid=9 serial=00000077 product=\"Bastion Pro\"\n"
                                       "bootloader pid=4 serial=00000042 erline=2\n"));
    std::shared_ptr<sim::BootloaderDevice> bootloader;
    bool running = false;
    for (const auto& device : sim::Bus::Instance().PluggedDevices()) {
        if (auto b = std::dynamic_pointer_cast<sim::BootloaderDevice>(device)) bootloader = b;
        if (device->ProductId() == 9 && device->Serial() == L"00000077") running = true;
    }
    EXPECT_TRUE(running);
    ASSERT_NE(nullptr, bootloader);
    EXPECT_EQ(4, bootloader->ProductId());
    // The bootloader shows the fixed serial of its product, not the 00000042 given in the text.
    EXPECT_EQ(L"1.0.0.0.0.0.A", bootloader->Serial());

    // PlugDevice is not called here, so the identity, the record and the bootloader flag are
    // filled in by hand before StartBurner.
    sim::BootloaderIdentityFor(4, identity);
    record = MakeRecord(4, identity.serial.c_str());
    deviceInBootloader = true;
    TestImage image("QF1A.01.099.0000", TestImage::ValidLines("QF1A.01.099.0000", 4));
    StartBurner(image.Entry());
    EXPECT_EQ(kBurnNoBootloader, Result());
    // erline=2 makes the bootloader refuse the second of six lines.
    EXPECT_EQ(2u, LineFrames(*bootloader));
}

}  // namespace
}  // namespace burntest
