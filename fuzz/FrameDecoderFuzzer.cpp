// The frame decoder fed arbitrary report sequences.
//
// Input: a sequence of reports, each a control byte followed by its bytes:
// bits 0-5 + 1 give the report's length (1..64), bits 6-7 how far the tick
// count moves before it (0, 5, 150 or 250 ms). The decoder's deliveries are
// compared with a plain model of the decoding rules, and every delivered
// payload is copied out of the decoder's buffer (an out-of-bounds length
// shows as a sanitizer report). The same input, taken as a payload, must
// also survive encoding, report packing and decoding unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/Frame.h"

namespace {

struct Delivery {
    std::vector<uint8_t> payload;
    ChecksumMode mode;
    bool operator==(const Delivery& other) const { return payload == other.payload && mode == other.mode; }
};

struct Deliveries {
    std::vector<Delivery> list;
    static void PayloadSum(void* self, const uint8_t* payload, uint32_t n) { Add(self, payload, n, ::PayloadSum); }
    static void FullSum(void* self, const uint8_t* payload, uint32_t n) { Add(self, payload, n, ::FullSum); }
    static void Add(void* self, const uint8_t* payload, uint32_t n, ChecksumMode mode) {
        if (n == 0 || n > 255) std::abort();
        static_cast<Deliveries*>(self)->list.push_back({std::vector<uint8_t>(payload, payload + n), mode});
    }
};

// The decoding rules written out once more, as plainly as possible.
class ModelDecoder {
public:
    explicit ModelDecoder(std::vector<Delivery>& out) : out_(out) {}

    bool Feed(uint8_t b, uint32_t now) {
        switch (state_) {
        case 0:
            if (b != kFrameStart) return false;
            state_ = 1;
            return true;
        case 1:
            length_ = b;
            payload_.clear();
            deadline_ = now + 200;
            state_ = b == 0 ? 0 : 2;
            return true;
        case 2:
            payload_.push_back(b);
            if (payload_.size() == length_) state_ = 3;
            return true;
        case 3:
            received_ = static_cast<uint32_t>(b) << 8;
            state_ = 4;
            return true;
        default: {
            received_ = (received_ | b) & 0x7FFF;
            uint32_t sum = 0;
            for (uint8_t p : payload_) sum += p;
            sum &= 0x7FFF;
            if (received_ == sum)
                out_.push_back({payload_, PayloadSum});
            else if (received_ == ((kFrameStart + length_ + sum) & 0x7FFF))
                out_.push_back({payload_, FullSum});
            state_ = 0;
            return true;
        }
        }
    }

    void CheckTimeout(uint32_t now) {
        if (state_ != 0 && static_cast<int32_t>(now - deadline_) > 0) state_ = 0;
    }

private:
    std::vector<Delivery>& out_;
    int state_ = 0;
    uint32_t length_ = 0;
    std::vector<uint8_t> payload_;
    uint32_t received_ = 0;
    uint32_t deadline_ = 0;
};

void CheckReportStream(const uint8_t* data, size_t size) {
    Deliveries real;
    std::vector<Delivery> modelled;
    FrameDecoder decoder(&Deliveries::PayloadSum, &Deliveries::FullSum, &real);
    ModelDecoder model(modelled);
    static const uint32_t kAdvance[4] = {0, 5, 150, 250};
    // Start close to the 32-bit wrap of the tick count.
    uint32_t now = 0xFFFFFF00u;
    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        now += kAdvance[control >> 6];
        const size_t length = std::min<size_t>((control & 0x3F) + 1u, size - at);
        // The report in a buffer of its own size.
        std::vector<uint8_t> report(data + at, data + at + length);
        at += length;
        for (uint8_t b : report)
            if (!decoder.Feed(b, now)) break;
        for (uint8_t b : report)
            if (!model.Feed(b, now)) break;
        decoder.CheckTimeout(now);
        model.CheckTimeout(now);
        if (!(real.list == modelled)) std::abort();
    }
}

void CheckRoundTrip(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const ChecksumMode mode = (data[0] & 1) ? FullSum : PayloadSum;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size - 1, 255));
    const uint8_t* payload = data + 1;
    uint8_t* frame = EncodeFrame(payload, n, mode);
    const size_t frameLength = n + 4;
    Deliveries got;
    FrameDecoder decoder(&Deliveries::PayloadSum, &Deliveries::FullSum, &got);
    uint8_t report[kReportSize];
    for (size_t i = 0; i < ReportCount(frameLength); ++i) {
        PackReport(frame, frameLength, i, report);
        if (report[0] != 0) std::abort();
        // The receiving side sees the 64 data bytes without the report id.
        for (size_t j = 1; j < kReportSize; ++j)
            if (!decoder.Feed(report[j], 1000)) break;
        decoder.CheckTimeout(1000);
    }
    delete[] frame;
    if (got.list.size() != 1) std::abort();
    if (got.list[0].mode != mode) std::abort();
    if (got.list[0].payload != std::vector<uint8_t>(payload, payload + n)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckReportStream(data, size);
    CheckRoundTrip(data, size);
    return 0;
}
