// Link frames: 0xBE, length N, N payload bytes, a 15-bit checksum (high, low),
// carried in 65-byte HID reports (report id 0, 64 frame bytes each).
#pragma once

#include <cstddef>
#include <cstdint>

enum ChecksumMode : uint8_t { PayloadSum = 0, FullSum = 1 };

constexpr uint8_t kFrameStart = 0xBE;
constexpr size_t kReportSize = 65;      // as handed to hid_write
constexpr size_t kReportDataSize = 64;  // frame bytes per report

// Returns a new[]-allocated array of N + 4 bytes; N is taken as one byte.
uint8_t* EncodeFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode);

// Number of 65-byte reports an encoded frame of `frameLength` bytes needs.
size_t ReportCount(size_t frameLength);
// Fills `report` (65 bytes) with chunk `index` of the frame: report id 0,
// up to 64 frame bytes, zero padding.
void PackReport(const uint8_t* frame, size_t frameLength, size_t index, uint8_t* report);

// Byte-at-a-time receive state machine; one per link.
class FrameDecoder {
public:
    using Sink = void (*)(void* context, const uint8_t* payload, uint32_t n);

    enum State : uint8_t { WaitStart = 0, WaitLength = 1, ReadPayload = 2, ReadChecksumHigh = 3, ReadChecksumLow = 4 };

    FrameDecoder(Sink payloadSumSink, Sink fullSumSink, void* context);

    // Feeds one received byte; false: ignore the rest of this report.
    // `now` is the millisecond tick count used for the frame deadline.
    bool Feed(uint8_t b, uint32_t now);
    // Abandons a partly received frame whose 200 ms deadline has passed.
    void CheckTimeout(uint32_t now);
    // Forgets a partly received frame (the connection it came over is gone).
    void Reset() { state_ = WaitStart; }
    State GetState() const { return state_; }

private:
    Sink payloadSink_;
    Sink fullSink_;
    void* context_;
    State state_ = WaitStart;
    uint8_t buffer_[255] = {};
    uint8_t length_ = 0;
    uint8_t remaining_ = 0;
    uint8_t index_ = 0;
    uint16_t headerSum_ = 0;
    uint32_t payloadSum_ = 0;
    uint32_t receivedChecksum_ = 0;
    uint32_t deadline_ = 0;
};
