// How the burner reads the bootloader's verdicts and how it ends when the
// image text runs out.
#include <gtest/gtest.h>

#include "tests/support/BurnerFixture.h"

namespace burntest {
namespace {

// ---- verdicts and the end of the text -------------------------------------

struct ReplyCase {
    const char* name;
    int records;               // data records of the image (S0 + records + S7)
    bool withTermination;      // the image ends with its S7 record
    bool lastLineEnd;          // the last line has its CR LF
    sim::BootReply dataReply;  // for S0 and data records
    sim::BootReply endReply;   // for the termination record
    int result;
    uint32_t linesSent;
    bool finished;  // the bootloader took the image
};

class BurnerReplies : public BurnerFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(BurnerReplies, EndsAsTheVerdictsAndTheTextSay) {
    const ReplyCase& c = GetParam();
    PlugDevice(4, true, false);
    std::vector<std::string> lines = TestImage::ValidLines("QF1A.01.099.0000", c.records);
    if (!c.withTermination) lines.pop_back();
    TestImage image("QF1A.01.099.0000", lines, c.lastLineEnd);
    family->Bootloader()->SetDefaultReply(c.dataReply);
    family->Bootloader()->SetTerminationReply(c.endReply);

    StartBurner(image.Entry());
    EXPECT_EQ(c.result, Result());
    EXPECT_EQ(c.linesSent, LineFrames(*family->Bootloader()));
    EXPECT_EQ(c.finished, family->Bootloader()->GetTransfer().finished);
    EXPECT_EQ(0u, family->Bootloader()->GetTransfer().invalidLines);
    // Whatever the end, the boot link is closed once the result is out.
    EXPECT_EQ(0, sim::Bus::Instance().OpenHandleCount());
    if (c.lastLineEnd) {
        // The last line sent completed the text.
        ASSERT_FALSE(sink.Progress().empty());
        EXPECT_EQ(100, sink.Progress().back());
    }
}

using sim::BootReply;
INSTANTIATE_TEST_SUITE_P(
    Verdicts, BurnerReplies,
    ::testing::Values(
        ReplyCase{"EveryLineOk", 5, true, true, BootReply::Ok, BootReply::Ok, kBurnSucceeded, 7, true},
        ReplyCase{"NextLineUntilTheTerminationIsOk", 5, true, true, BootReply::NextLine, BootReply::Ok, kBurnSucceeded,
                  7, true},
        ReplyCase{"SendNoCountsAsOk", 5, true, true, BootReply::SendNo, BootReply::SendNo, kBurnSucceeded, 7, true},
        // The termination record answered "_NL_" is not the end: the text
        // then runs out with nothing accepted.
        ReplyCase{"TerminationAnsweredNextLine", 5, true, true, BootReply::Ok, BootReply::NextLine, kBurnImageEnded, 7,
                  false},
        ReplyCase{"NoTerminationRecord", 5, false, true, BootReply::Ok, BootReply::Ok, kBurnImageEnded, 6, false},
        // A last line without its line feed is incomplete: never sent.
        ReplyCase{"LastLineWithoutLineFeed", 5, true, false, BootReply::Ok, BootReply::Ok, kBurnImageEnded, 6, false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace burntest
