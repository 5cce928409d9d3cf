// The field codec on its own: text rules of both generations, and table
// edits as a later class makes them.
#include <gtest/gtest.h>

#include "devices/RecordCodec.h"
#include "devices/mrq01.h"
#include "tests/support/DeviceTestSupport.h"

using namespace devicetest;
using records::DecodeEntry;
using records::EncodeEntry;
using records::Indexed;
using records::kMaxFrame;
using records::LoadStored;
using records::Plain;
using records::RecordTable;
using records::TextRule;

namespace {

// The field starts out as 0x55, so a byte that ReceiveText leaves unwritten shows up in the
// comparison instead of passing as zero padding.
Bytes Receive(const Bytes& source, size_t n, TextRule rule) {
    Bytes field(n, 0x55);
    records::ReceiveText(source.data(), source.size(), n, rule, field.data());
    return field;
}

TEST(TextRuleTest, EarlierClassesCopyNulsAndStopAtFF) {
    // The NUL is copied like any other byte and 0xFF ends the text, so 'C' is never taken; the two
    // letters and 14 zeros make up the 16 bytes.
    EXPECT_EQ(Receive({'A', 'B', 0x00, 0xFF, 'C'}, 16, TextRule::StopAtFF), Cat({Ascii("AB"), Repeat(0, 14)}));
    // A text that fills the field is kept without a terminator: four letters fit and 'Q' is
    // dropped.
    EXPECT_EQ(Receive({'W', 'X', 'Y', 'Z', 'Q'}, 4, TextRule::StopAtFF), Ascii("WXYZ"));
    EXPECT_EQ(Receive({'A', 0x00, 'B'}, 4, TextRule::StopAtFF), Bytes({'A', 0x00, 'B', 0x00}));
}

TEST(TextRuleTest, FifthGenerationStopsAtNulAndKeepsOneLess) {
    EXPECT_EQ(Receive({'A', 0x00, 'B'}, 4, TextRule::StopAtNulOrFF), Bytes({'A', 0, 0, 0}));
    // Four letters arrive for a four-byte field, but only three are kept, because the last byte is
    // reserved for the NUL.
    EXPECT_EQ(Receive({'W', 'X', 'Y', 'Z'}, 4, TextRule::StopAtNulOrFF), Bytes({'W', 'X', 'Y', 0}));
    EXPECT_EQ(Receive({'W', 'X'}, 4, TextRule::StopAtNulOrFF), Bytes({'W', 'X', 0, 0}));  // payload ended
}

TEST(TextRuleTest, SendingTerminatesAndFillsWithFF) {
    uint8_t out[6];
    const uint8_t ab[6] = {'A', 'B', 0, 'x', 'y', 'z'};
    records::SendText(ab, 6, out);
    EXPECT_EQ(Bytes(out, out + 6), Bytes({'A', 'B', 0, 0xFF, 0xFF, 0xFF}));
    // Without a NUL in the field all six bytes go out, with neither terminator nor fill.
    const uint8_t full[6] = {'1', '2', '3', '4', '5', '6'};
    records::SendText(full, 6, out);
    EXPECT_EQ(Bytes(out, out + 6), Ascii("123456"));
}

TEST(RecordTableEditTest, ALaterClassStatesOnlyItsDifferences) {
    // The edits work on a copy, and each returns the table so that they can be chained.
    RecordTable changed = Mrq01Table();
    changed.Remove({5, 22})
        .Set(Indexed(28, 5, {records::U16BE(1)}))
        .Set(Plain(164, {records::U8(0), records::U32BE(1), records::Bits(5, 0x03), records::Fill(2, 0xFF)}))
        .SetEntries(58, 1);
    EXPECT_EQ(changed.Find(5), nullptr);
    EXPECT_NE(Mrq01Table().Find(5), nullptr) << "the reference table is untouched";
    // Write code, id and index take three bytes and the U16 two; that this equals the entry count
    // of 5 is a coincidence.
    EXPECT_EQ(changed.Find(28)->frameLength, 5);
    EXPECT_EQ(changed.EntryCount(58), 1);
    EXPECT_EQ(changed.Find(164)->frameLength, 2 + 1 + 4 + 1 + 2);

    // Received and written by the same codec.
    const records::Record& r164 = *changed.Find(164);
    uint8_t entry[32] = {};
    // The payload starts after the id and carries 1 + 4 + 1 bytes. The two fill bytes exist only
    // in the written frame, and the last byte, 0xFF, comes out as 0x03 under the bits mask.
    const Bytes payload = {7, 0x01, 0x02, 0x03, 0x04, 0xFF};
    ASSERT_TRUE(DecodeEntry(r164, payload.data(), payload.size(), TextRule::StopAtFF, entry));
    uint8_t frame[kMaxFrame];
    const size_t n = EncodeEntry(r164, 0, entry, frame);
    EXPECT_EQ(Hex(Bytes(frame, frame + n)), Hex({1, 164, 7, 1, 2, 3, 4, 0x03, 0xFF, 0xFF}));
    EXPECT_FALSE(DecodeEntry(r164, payload.data(), 5, TextRule::StopAtFF, entry)) << "bits byte missing";

    const records::Record& r28 = *changed.Find(28);
    // An indexed payload leads with its index, here 1, which is not part of the stored value: the
    // U16 lands at the start of the entry.
    const Bytes entry28 = {1, 0x12, 0x34};
    ASSERT_TRUE(DecodeEntry(r28, entry28.data(), entry28.size(), TextRule::StopAtFF, entry));
    EXPECT_EQ(LoadStored(entry, 2), 0x1234u);
    EXPECT_EQ(Hex(Bytes(frame, frame + EncodeEntry(r28, 1, entry, frame))), Hex({2, 28, 1, 0x12, 0x34}));
}

TEST(RecordTableEditTest, PayloadChecksRefuseWholeRecords) {
    RecordTable t;
    t.Set(Plain(159, {records::U8(0), records::U8(1)}).Checked([](const uint8_t* p, size_t) {
        return p[0] < 11 && p[1] < 12;
    }));
    // The preset 9s reveal whether a refused record stored anything.
    uint8_t entry[2] = {9, 9};
    const Bytes bad = {11, 0};
    EXPECT_FALSE(DecodeEntry(*t.Find(159), bad.data(), bad.size(), TextRule::StopAtFF, entry));
    EXPECT_EQ(entry[0], 9);
    // These are the largest values the check accepts, one below each limit.
    const Bytes good = {10, 11};
    EXPECT_TRUE(DecodeEntry(*t.Find(159), good.data(), good.size(), TextRule::StopAtFF, entry));
    EXPECT_EQ(entry[0], 10);
}

TEST(RecordTableEditTest, RawTextKeepsTheFifthGenerationTerminator) {
    // A 24-byte text received into a 25-byte field, written unchanged.
    const records::Record r =
        Indexed(58, 4, {records::RawText(1, 24, 25), records::RawText(26, 24, 25), records::Gap(61)});
    // Three header bytes, two texts of 25 and the gap of 61 add up to 114.
    EXPECT_EQ(r.frameLength, 114);
    uint8_t entry[kMaxFrame] = {};
    // Each text takes 25 payload bytes, so 0x99 is the first one's last byte and "bb" starts the
    // second. Of the 24 'a's the text rule keeps 23, and 0x99 is not stored.
    const Bytes payload = Cat({{2}, Repeat('a', 24), {0x99}, Ascii("bb"), {0}});
    ASSERT_TRUE(DecodeEntry(r, payload.data(), payload.size(), TextRule::StopAtNulOrFF, entry));
    uint8_t frame[kMaxFrame];
    EncodeEntry(r, 2, entry, frame);
    EXPECT_EQ(Bytes(frame, frame + 3), Bytes({2, 58, 2}));
    EXPECT_EQ(Bytes(frame + 3, frame + 28), Cat({Repeat('a', 23), {0, 0}}));
    // The payload ends after the second text's NUL, yet the record is accepted and the rest of the
    // field is zero.
    EXPECT_EQ(Bytes(frame + 28, frame + 53), Cat({Ascii("bb"), Repeat(0, 23)}));
    EXPECT_EQ(Bytes(frame + 53, frame + 114), Repeat(0, 61));
}

}  // namespace
