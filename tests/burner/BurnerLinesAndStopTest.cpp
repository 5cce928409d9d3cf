// Lines that one frame cannot carry, and stopping a burner.
#include <gtest/gtest.h>

#include "tests/support/BurnerFixture.h"

namespace burntest {
namespace {

// ---- lines that one frame cannot carry -----------------------------------------

struct LongLineCase {
    const char* name;
    size_t dataBytes;  // of the second data record
    int result;
};

class BurnerLongLines : public BurnerFixture, public ::testing::WithParamInterface<LongLineCase> {};

TEST_P(BurnerLongLines, ALineLongerThanOneFrameIsNeverSent) {
    const LongLineCase& c = GetParam();
    PlugDevice(4, true, false);
    std::vector<std::string> lines = TestImage::ValidLines("QF1A.01.099.0000", 1);
    const std::string longRecord = Record('3', 0x08004010u, 4, std::vector<uint8_t>(c.dataBytes, 0x42));
    lines.insert(lines.end() - 1, longRecord);
    TestImage image("QF1A.01.099.0000", lines);

    StartBurner(image.Entry());
    EXPECT_EQ(c.result, Result());
    const std::vector<std::string> received = family->Bootloader()->Lines();
    const bool sent = std::find(received.begin(), received.end(), longRecord) != received.end();
    EXPECT_EQ(c.result == kBurnSucceeded, sent) << longRecord.size() << " characters";
    // The bootloader never saw a cut line either.
    EXPECT_EQ(0u, family->Bootloader()->GetTransfer().invalidLines);
    if (c.result == kBurnLineTooLong) {
        EXPECT_EQ(2u, LineFrames(*family->Bootloader()));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, BurnerLongLines,
                         ::testing::Values(
                             // 246 characters + CR CR + the 7-byte prefix: 255 bytes, one full frame.
                             LongLineCase{"FillsOneFrame", 116, kBurnSucceeded},
                             // 248 characters: 257 bytes; fits the line buffer, not a frame.
                             LongLineCase{"OneFrameTooLong", 117, kBurnLineTooLong},
                             // Beyond the 1023-byte line buffer.
                             LongLineCase{"BeyondTheLineBuffer", 250 + 400, kBurnLineTooLong}),
                         [](const ::testing::TestParamInfo<LongLineCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- stopping --------------------------------------------------------------------

TEST_F(BurnerFixture, StoppingAWaitingBurnerPostsNothingAndClosesItsLink) {
    PlugDevice(4, true, false);
    family->Bootloader()->SetLineReply(2, sim::BootReply::Silent);
    TestImage image("QF1A.01.099.0000", TestImage::ValidLines("QF1A.01.099.0000", 5));
    StartBurner(image.Entry());
    ASSERT_TRUE(family->Bootloader()->WaitForLines(2, 20000));

    StopBurner();
    EXPECT_TRUE(sink.Results().empty());
    EXPECT_EQ(0, sim::Bus::Instance().OpenHandleCount());
}

TEST_F(BurnerFixture, StoppingBeforeTheBootloaderAppearsEndsPromptly) {
    // A running device that never restarts: the burner waits for a
    // bootloader that does not come.
    PlugDevice(4, false);
    family->Application()->onEnterBootloader = nullptr;
    TestImage image("QF1A.01.099.0000", TestImage::ValidLines("QF1A.01.099.0000", 5));
    StartBurner(image.Entry());
    ASSERT_TRUE(WaitUntil([&] { return CountFrames(*family->Application(), {0xFC}) == 1; }, 10000));

    const uint64_t start = NowMs();
    StopBurner();
    EXPECT_LT(static_cast<long>(NowMs() - start), 5000);
    EXPECT_TRUE(sink.Results().empty());
    // The device's own link only: its read handle and its write handle.
    EXPECT_EQ(2, sim::Bus::Instance().OpenHandleCount());
}

}  // namespace
}  // namespace burntest
