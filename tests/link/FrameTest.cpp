/*
 * Checks link frames in both directions: payloads turned into frames and packed into reports, then
 * reports fed to a decoder that hands payloads to one of two sinks. A frame is 0xBE, a length
 * byte, the payload and a 15-bit checksum, high byte first, so it is four bytes longer than its
 * payload. The decoding cases build their input with the encoder, which the byte-for-byte cases
 * pin against literal bytes; if both groups fail, start with the encoding. Time is passed in as
 * tick values, so the time-out cases need no real waiting.
 */
#include "link/Frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes ownership of the array EncodeFrame returns and copies it into a vector, so tests can
// compare whole frames.
Bytes Encode(const Bytes& payload, ChecksumMode mode) {
    std::unique_ptr<uint8_t[]> frame(EncodeFrame(payload.data(), static_cast<uint32_t>(payload.size()), mode));
    // The array carries no size, so the frame's length is worked out from the payload: its size
    // modulo 256, as in the one-byte length field, plus start, length and two checksum bytes. A
    // 4-byte payload gives 8 bytes.
    return Bytes(frame.get(), frame.get() + (payload.size() & 0xFF) + 4);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Counts upwards from first, wrapping after 0xFF, so up to 256 bytes all differ and a lost,
// repeated or swapped byte shows up in a comparison.
Bytes Filled(size_t n, uint8_t first) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

// ---- encoding -----------------------------------------------------------------

struct EncodeCase {
    Bytes payload;
    ChecksumMode mode;
    Bytes frame;
};

// The two modes differ in what they add up. For FC 46 57 5F the payload alone sums to 0x1F8; the
// full sum also takes in 0xBE and the length 0x04, which gives 0x2BA, stored as 02 BA.
TEST(EncodeFrame, WorkedExamplesByteForByte) {
    const EncodeCase cases[] = {
        {{0x0D}, PayloadSum, {0xBE, 0x01, 0x0D, 0x00, 0x0D}},
        {{0x0D}, FullSum, {0xBE, 0x01, 0x0D, 0x00, 0xCC}},
        {{0xFF}, PayloadSum, {0xBE, 0x01, 0xFF, 0x00, 0xFF}},
        {{0xFC}, PayloadSum, {0xBE, 0x01, 0xFC, 0x00, 0xFC}},
        {{0xFC, 0x46, 0x57, 0x5F}, FullSum, {0xBE, 0x04, 0xFC, 0x46, 0x57, 0x5F, 0x02, 0xBA}},
        {{0x20, 0x03}, PayloadSum, {0xBE, 0x02, 0x20, 0x03, 0x00, 0x23}},
    };
    for (const EncodeCase& c : cases) EXPECT_EQ(Encode(c.payload, c.mode), c.frame);
}

TEST(EncodeFrame, ChecksumIsFifteenBits) {
    // 255 x 0xFF sums to 0xFE01; 15 bits of it are 0x7E01.
    Bytes frame = Encode(Bytes(255, 0xFF), PayloadSum);
    // 255 payload bytes plus 4. The size must hold before the checksum is read at indexes 257 and
    // 258, hence ASSERT.
    ASSERT_EQ(frame.size(), 259u);
    EXPECT_EQ(frame[1], 0xFF);
    EXPECT_EQ(frame[257], 0x7E);
    EXPECT_EQ(frame[258], 0x01);
    // Full sum adds 0xBE + 0xFF: 0xFE01 + 0x1BD = 0xFFBE -> 0x7FBE.
    frame = Encode(Bytes(255, 0xFF), FullSum);
    EXPECT_EQ(frame[257], 0x7F);
    EXPECT_EQ(frame[258], 0xBE);
}

// One byte past the boundary: 61 + 4 = 65 frame bytes, so the second report carries a single frame
// byte and 63 zeros.
TEST(ReportPacking, SixtyOnePayloadBytesNeedTwoReportsSecondZeroPadded) {
    const Bytes frame = Encode(Filled(61, 1), PayloadSum);
    ASSERT_EQ(frame.size(), 65u);
    ASSERT_EQ(ReportCount(frame.size()), 2u);

    uint8_t report[kReportSize];
    PackReport(frame.data(), frame.size(), 0, report);
    EXPECT_EQ(report[0], 0);  // report id
    EXPECT_EQ(Bytes(report + 1, report + 65), Bytes(frame.begin(), frame.begin() + 64));

    // Overwrites what the first call left behind, so the zeros expected below must have been
    // written by PackReport itself.
    std::fill(report, report + kReportSize, 0xAA);
    PackReport(frame.data(), frame.size(), 1, report);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[1], frame[64]);
    EXPECT_EQ(Bytes(report + 2, report + 65), Bytes(63, 0));
}

// The other side of the boundary: 60 + 4 = 64 bytes fill one report exactly, with no padding and
// no empty second report.
TEST(ReportPacking, SixtyPayloadBytesFitOneReport) {
    const Bytes frame = Encode(Filled(60, 1), FullSum);
    EXPECT_EQ(ReportCount(frame.size()), 1u);
    uint8_t report[kReportSize];
    PackReport(frame.data(), frame.size(), 0, report);
    EXPECT_EQ(Bytes(report + 1, report + 65), frame);
}

// ---- decoding -----------------------------------------------------------------

// One read as the link does it: the 64 data bytes of a report, fed until the
// decoder declines, then the time-out check at the same tick. An empty read
// (no bytes) only runs the time-out check.
struct Read {
    Bytes data;
    uint32_t tick;
};

// One payload handed to a sink, tagged with the sink that got it. For the same payload the full
// sum is larger by 0xBE plus the length, at most 0x1BD, so the two 15-bit checksums cannot
// coincide.
struct Delivery {
    ChecksumMode mode;
    Bytes payload;
    bool operator==(const Delivery& o) const { return mode == o.mode && payload == o.payload; }
};

// Lets a failed comparison print readable deliveries. The int cast prints bytes as numbers rather
// than characters, and std::dec is restored because the stream keeps its base for whatever is
// printed next.
std::ostream& operator<<(std::ostream& os, const Delivery& d) {
    os << (d.mode == PayloadSum ? "payload-sum[" : "full-sum[") << d.payload.size() << " bytes:";
    for (size_t i = 0; i < d.payload.size() && i < 8; ++i) os << ' ' << std::hex << int(d.payload[i]) << std::dec;
    return os << "]";
}

struct DecodeCase {
    std::string name;
    std::vector<Read> reads;
    std::vector<Delivery> expected;
};

// Pads to 64 bytes with zeros. Longer input would be cut off, so callers pass at most 64 bytes.
Bytes Report(const Bytes& bytes) {
    Bytes out(bytes);
    out.resize(64, 0);
    return out;
}

// Splits a frame into 64-byte reports (the last zero padded).
std::vector<Bytes> Reports(const Bytes& frame) {
    std::vector<Bytes> out;
    for (size_t i = 0; i < frame.size(); i += 64)
        out.push_back(Report(Bytes(frame.begin() + i, frame.begin() + std::min(frame.size(), i + 64))));
    return out;
}

// Runs one decoder over all reads, so a frame begun in one read can end in a later one. Both sinks
// append to the same list, which keeps the order of deliveries across the two modes.
std::vector<Delivery> Decode(const std::vector<Read>& reads) {
    std::vector<Delivery> got;
    // Captures nothing; the result list arrives through ctx, the third constructor argument.
    auto payloadSink = [](void* ctx, const uint8_t* p, uint32_t n) {
        static_cast<std::vector<Delivery>*>(ctx)->push_back({PayloadSum, Bytes(p, p + n)});
    };
    auto fullSink = [](void* ctx, const uint8_t* p, uint32_t n) {
        static_cast<std::vector<Delivery>*>(ctx)->push_back({FullSum, Bytes(p, p + n)});
    };
    FrameDecoder decoder(payloadSink, fullSink, &got);
    for (const Read& r : reads) {
        // A declined byte ends this read only: the rest of its report is skipped, and the next
        // read starts feeding again.
        for (uint8_t b : r.data)
            if (!decoder.Feed(b, r.tick)) break;
        decoder.CheckTimeout(r.tick);
    }
    return got;
}

TEST(FrameDecoder, ReportSequencesToDeliveries) {
    const Bytes ack = Encode({0xFF}, PayloadSum);
    const Bytes info = Encode({0x0D}, PayloadSum);
    const Bytes boot = Encode({0xFC, 0x46, 0x57, 0x5F}, FullSum);
    const Bytes big = Encode(Filled(100, 7), PayloadSum);  // 104 bytes: 64 + 40
    const std::vector<Bytes> bigReports = Reports(big);
    Bytes badInfo = info;
    // Changes the low checksum byte from 0x0D to 0x0C, so it fits neither mode.
    badInfo.back() ^= 0x01;
    Bytes highBitSet = info;
    highBitSet[3] |= 0x80;  // checksum high byte, bit 7
    const Bytes longest = Encode(Bytes(255, 0xFF), FullSum);
    const std::vector<Bytes> longestReports = Reports(longest);
    // Sums past the wrap start again at zero: nearWrap + 190 is tick 62, and nearWrap + 201 is
    // tick 73. Elapsed time must therefore come from unsigned subtraction, not from comparing
    // ticks.
    const uint32_t nearWrap = 0xFFFFFF80u;  // 128 ms before the tick count wraps

    // Expected lists are complete, so a surplus delivery fails a case just as a missing one does.
    // In the late-half case the second report begins with payload byte 62 of the big frame, 7 + 62
    // = 0x45; being no start byte, it makes the idle decoder skip that report.
    const DecodeCase cases[] = {
        {"one frame then padding", {{Report(info), 10}}, {{PayloadSum, {0x0D}}}},
        {"two frames back to back in one report",
         {{Report(Concat({ack, boot})), 10}},
         {{PayloadSum, {0xFF}}, {FullSum, {0xFC, 0x46, 0x57, 0x5F}}}},
        {"100-byte frame over two reports within 200 ms",
         {{bigReports[0], 1000}, {{}, 1100}, {bigReports[1], 1190}},
         {{PayloadSum, Filled(100, 7)}}},
        {"second half exactly at the deadline still counts",
         {{bigReports[0], 1000}, {{}, 1200}, {bigReports[1], 1200}},
         {{PayloadSum, Filled(100, 7)}}},
        {"second half after the deadline: dropped, next frame decoded",
         {{bigReports[0], 1000}, {{}, 1201}, {bigReports[1], 1210}, {Report(info), 1220}},
         {{PayloadSum, {0x0D}}}},
        {"deadline across the tick count's wrap",
         {{bigReports[0], nearWrap}, {{}, nearWrap + 100}, {bigReports[1], nearWrap + 190}},
         {{PayloadSum, Filled(100, 7)}}},
        {"stalled frame across the wrap is still abandoned",
         {{bigReports[0], nearWrap}, {{}, nearWrap + 201}, {Report(info), nearWrap + 210}},
         {{PayloadSum, {0x0D}}}},
        {"corrupted checksum dropped, next report's frame delivered",
         {{Report(badInfo), 10}, {Report(info), 20}},
         {{PayloadSum, {0x0D}}}},
        {"corrupted frame does not swallow a frame behind it in the same report",
         {{Report(Concat({badInfo, ack})), 10}},
         {{PayloadSum, {0xFF}}}},
        {"empty frame dropped, decoding goes on in the same report",
         {{Report(Concat({{0xBE, 0x00}, info})), 10}},
         {{PayloadSum, {0x0D}}}},
        {"report not starting with 0xBE is ignored entirely",
         {{Report(Concat({{0x00}, info})), 10}, {Report(Concat({{0x42}, ack})), 20}},
         {}},
        {"bit 7 of the checksum high byte is ignored", {{Report(highBitSet), 10}}, {{PayloadSum, {0x0D}}}},
        {"255-byte full-sum frame over five reports",
         {{longestReports[0], 0},
          {longestReports[1], 10},
          {longestReports[2], 20},
          {longestReports[3], 30},
          {longestReports[4], 40}},
         {{FullSum, Bytes(255, 0xFF)}}},
        {"full-sum and payload-sum tell apart",
         {{Report(Encode({0x0D}, FullSum)), 10}, {Report(info), 20}},
         {{FullSum, {0x0D}}, {PayloadSum, {0x0D}}}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(c.reads), c.expected);
    }
}

// Feeds the frame BE 01 00 00 00, whose payload sum is zero and so matches its zero checksum. It
// completes as a valid frame, which also exercises completion with null sinks.
TEST(FrameDecoder, FeedDeclinesOnlyOutsideAFrame) {
    FrameDecoder decoder(nullptr, nullptr, nullptr);
    EXPECT_FALSE(decoder.Feed(0x00, 0));  // idle: padding ends the report
    EXPECT_TRUE(decoder.Feed(0xBE, 0));
    EXPECT_TRUE(decoder.Feed(0x01, 0));
    EXPECT_TRUE(decoder.Feed(0x00, 0));  // a zero payload byte is data
    EXPECT_TRUE(decoder.Feed(0x00, 0));
    EXPECT_TRUE(decoder.Feed(0x00, 0));  // checksum done (no sink): back to idle
    // The byte that completes a frame is still accepted although the decoder is idle afterwards;
    // this lets a second frame follow in the same report.
    EXPECT_EQ(decoder.GetState(), FrameDecoder::WaitStart);
    EXPECT_FALSE(decoder.Feed(0x00, 0));
}

}  // namespace
