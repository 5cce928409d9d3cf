// A bootloader that leaves the bus while the burner waits for it to
// identify itself: when it comes back the burn goes on; when it does not,
// the burn ends with code 1 after the same 500 polls a bootloader that
// never appears gets, instead of waiting for ever.
#include <gtest/gtest.h>

#include "tests/support/BurnerFixture.h"

namespace burntest {
namespace {

class BootloaderLoss : public BurnerFixture {
protected:
    // A device in its bootloader that does not answer the handshake yet,
    // and a burner that has sent it two handshakes.
    void StartIdentifying() {
        PlugDevice(4, true, false);
        family->Bootloader()->SetIgnoredHandshakes(UINT32_MAX);
        StartBurner(&firmwareCatalogue[0]);
        ASSERT_TRUE(WaitUntil([&] { return family->Bootloader()->GetTransfer().handshakes >= 2; }, 20000));
    }
};

TEST_F(BootloaderLoss, BackWithinTheWaitTheBurnGoesOn) {
    StartIdentifying();
    family->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return sim::Bus::Instance().OpenHandleCount() == 0; }, 5000));
    family->Bootloader()->SetIgnoredHandshakes(0);
    family->PlugInBootloader();
    EXPECT_EQ(kBurnSucceeded, Result());
    EXPECT_TRUE(family->Bootloader()->GetTransfer().finished);
}

// About 50 s of device time: the poll budget of the design.
TEST_F(BootloaderLoss, GoneForGoodEndsWithCode1) {
    StartIdentifying();
    const uint64_t lost = NowMs();
    family->Unplug();
    int result = 0;
    ASSERT_TRUE(sink.WaitResult(result, 180000)) << "the burner waits for ever";
    EXPECT_EQ(kBurnNoBootloader, result);
    const auto waited = static_cast<long>(NowMs() - lost);
    EXPECT_GE(waited, 49000) << "given the 500 polls of a bootloader that has not appeared";
}

}  // namespace
}  // namespace burntest
