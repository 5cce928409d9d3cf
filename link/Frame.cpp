#include "link/Frame.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kChecksumMask = 0x7FFF;  // checksums are 15 bits
constexpr uint32_t kFrameDeadlineMs = 200;  // a started frame must be complete by then

}  // namespace

uint8_t* EncodeFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode) {
    const uint8_t length = static_cast<uint8_t>(n);
    uint8_t* frame = new uint8_t[length + 4u];
    frame[0] = kFrameStart;
    frame[1] = length;
    uint32_t sum = mode == FullSum ? kFrameStart + length : 0u;
    for (uint32_t i = 0; i < length; ++i) {
        frame[2 + i] = payload[i];
        sum += payload[i];
    }
    sum &= kChecksumMask;
    frame[2 + length] = static_cast<uint8_t>(sum >> 8);
    frame[3 + length] = static_cast<uint8_t>(sum & 0xFF);
    return frame;
}

size_t ReportCount(size_t frameLength) { return (frameLength + kReportDataSize - 1) / kReportDataSize; }

void PackReport(const uint8_t* frame, size_t frameLength, size_t index, uint8_t* report) {
    std::memset(report, 0, kReportSize);
    const size_t offset = index * kReportDataSize;
    if (offset >= frameLength) return;
    std::memcpy(report + 1, frame + offset, std::min(kReportDataSize, frameLength - offset));
}

FrameDecoder::FrameDecoder(Sink payloadSumSink, Sink fullSumSink, void* context)
    : payloadSink_(payloadSumSink), fullSink_(fullSumSink), context_(context) {}

bool FrameDecoder::Feed(uint8_t b, uint32_t now) {
    switch (state_) {
    case WaitStart:
        // Anything but a start byte here is padding or noise: the rest of the
        // report cannot hold a frame.
        if (b != kFrameStart) return false;
        headerSum_ = kFrameStart;
        state_ = WaitLength;
        return true;

    case WaitLength:
        length_ = b;
        remaining_ = b;
        index_ = 0;
        headerSum_ = static_cast<uint16_t>(headerSum_ + b);
        payloadSum_ = 0;
        receivedChecksum_ = 0;
        deadline_ = now + kFrameDeadlineMs;
        state_ = b == 0 ? WaitStart : ReadPayload;
        return true;

    case ReadPayload:
        buffer_[index_++] = b;
        payloadSum_ += b;
        if (--remaining_ == 0) state_ = ReadChecksumHigh;
        return true;

    case ReadChecksumHigh:
        receivedChecksum_ = static_cast<uint32_t>(b) << 8;
        state_ = ReadChecksumLow;
        return true;

    case ReadChecksumLow:
        receivedChecksum_ = (receivedChecksum_ | b) & kChecksumMask;
        payloadSum_ &= kChecksumMask;
        // Back to idle before delivering, so a sink sees a consistent decoder.
        state_ = WaitStart;
        if (receivedChecksum_ == payloadSum_) {
            if (payloadSink_) payloadSink_(context_, buffer_, length_);
        } else if (receivedChecksum_ == ((headerSum_ + payloadSum_) & kChecksumMask)) {
            if (fullSink_) fullSink_(context_, buffer_, length_);
        }
        // A further frame may follow in the same report.
        return true;
    }
    state_ = WaitStart;
    return false;
}

void FrameDecoder::CheckTimeout(uint32_t now) {
    // Compare through the signed difference so that a deadline straddling the
    // 32-bit wrap of the tick count neither expires at once nor never.
    if (state_ != WaitStart && static_cast<int32_t>(now - deadline_) > 0) state_ = WaitStart;
}
