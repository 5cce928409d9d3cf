/*
 * Gives simulated devices a framed, checksummed link over fixed-size reports. SendFrame encodes a
 * payload and sends it report by report. Incoming reports go through OnReport into the decoder,
 * whose two sinks meet in HandleFrame, where a frame is dropped as lost or else recorded,
 * acknowledged by policy and passed to OnFrame. receiveMutex_ covers decoding and copy counting;
 * stateMutex_ covers the policy, records and counters and is released before anything is sent.
 */
#include "platform/Win32Compat.h"
#include "platform/Clock.h"
#include "sim/FramedDevice.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Win32Compat.h"

namespace sim {

namespace {
constexpr uint8_t kAcknowledgement = 0xFF;
}

// The decoder takes plain function pointers, so `this` goes along as the context that the static
// sinks cast back.
FramedDevice::FramedDevice(uint16_t vendorId, uint16_t productId, std::wstring serial, std::wstring product,
                           bool hasSerial, bool hasProduct)
    : SimDevice(vendorId, productId, std::move(serial), std::move(product), hasSerial, hasProduct),
      decoder_(&FramedDevice::PayloadSumSink, &FramedDevice::FullSumSink, this) {}

void FramedDevice::SetAckPolicy(const AckPolicy& policy) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    policy_ = policy;
}

FramedDevice::AckPolicy FramedDevice::GetAckPolicy() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return policy_;
}

void FramedDevice::SendFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode, const SendOptions& options) {
    // The encoded frame is an array owned by this method and released with delete[] at the end.
    uint8_t* frame = EncodeFrame(payload, n, mode);
    // Four bytes are added to the payload length: 10 bytes make a frame of 14.
    const size_t length = static_cast<uint8_t>(n) + 4u;
    // Flips one bit of the last byte, leaving the length as it was.
    if (options.corruptChecksum) frame[length - 1] ^= 0x01;
    uint8_t report[kReportSize];
    for (size_t i = 0; i < ReportCount(length); ++i) {
        // Waits before continuation reports but not before the first: three reports at 50 ms block
        // the caller for 100 ms in all.
        if (i > 0 && options.continuationDelayMs > 0) platform::Sleep(options.continuationDelayMs);
        PackReport(frame, length, i, report);
        SendReport(report + 1, kReportDataSize);  // the bus takes data bytes, no report id
    }
    delete[] frame;
}

void FramedDevice::SendFrame(const std::vector<uint8_t>& payload, ChecksumMode mode, const SendOptions& options) {
    SendFrame(payload.data(), static_cast<uint32_t>(payload.size()), mode, options);
}

void FramedDevice::SendFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode) {
    SendFrame(payload, n, mode, SendOptions());
}

void FramedDevice::SendFrame(const std::vector<uint8_t>& payload, ChecksumMode mode) {
    SendFrame(payload, mode, SendOptions());
}

// An empty prefix turns the losing off. Frames with the full sum are not matched against it.
void FramedDevice::SetLostPrefix(std::vector<uint8_t> prefix) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    lostPrefix_ = std::move(prefix);
}

// Lost frames are kept apart from the received ones, so ReceivedCount and WaitForFrames do not see
// them.
std::vector<std::vector<uint8_t>> FramedDevice::LostFrames() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return lost_;
}

std::vector<FramedDevice::ReceivedFrame> FramedDevice::ReceivedFrames() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return frames_;
}

size_t FramedDevice::ReceivedCount() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return frames_.size();
}

// Counts frames since the last ClearReceived, repeated copies and acknowledgements included.
bool FramedDevice::WaitForFrames(size_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(stateMutex_);
    return platform::TheClock().WaitUntil(lock, received_, platform::DeadlineAfterMs(timeoutMs),
                                          [&] { return frames_.size() >= count; });
}

// Leaves the copy count alone, so a frame repeated across a clear is still taken as a further
// copy.
void FramedDevice::ClearReceived() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    frames_.clear();
}

uint64_t FramedDevice::AcksSent() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return acksSent_;
}

void FramedDevice::OnFrame(const uint8_t*, uint32_t, ChecksumMode) {}

void FramedDevice::OnReport(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(receiveMutex_);
    // No read loop runs on this side, so a stalled frame is abandoned when
    // the next report arrives rather than decoded on into it.
    decoder_.CheckTimeout(platform::GetTickCount());
    const uint32_t now = platform::GetTickCount();
    for (size_t i = 0; i < length; ++i)
        if (!decoder_.Feed(data[i], now)) break;
    decoder_.CheckTimeout(platform::GetTickCount());
}

void FramedDevice::PayloadSumSink(void* self, const uint8_t* payload, uint32_t n) {
    static_cast<FramedDevice*>(self)->HandleFrame(payload, n, PayloadSum);
}

void FramedDevice::FullSumSink(void* self, const uint8_t* payload, uint32_t n) {
    static_cast<FramedDevice*>(self)->HandleFrame(payload, n, FullSum);
}

// Runs under receiveMutex_.
void FramedDevice::HandleFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode) {
    std::vector<uint8_t> bytes(payload, payload + n);
    if (mode == PayloadSum) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // The size is compared first so that std::equal does not read past a short frame. With the
        // prefix 10 02, the frame 10 02 07 is lost and a lone 10 is not.
        const bool lost = !lostPrefix_.empty() && bytes.size() >= lostPrefix_.size() &&
                          std::equal(lostPrefix_.begin(), lostPrefix_.end(), bytes.begin());
        if (lost) {
            // Never reached the device: no copy counting either.
            lost_.push_back(std::move(bytes));
            return;
        }
    }
    // Counts identical frames in direct succession, with the same checksum mode: A A B A gives 1,
    // 2, 1, 1.
    if (mode == lastMode_ && bytes == lastPayload_) {
        ++copies_;
    } else {
        lastPayload_ = bytes;
        lastMode_ = mode;
        copies_ = 1;
    }

    AckPolicy policy;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Copied so that the lock can go before sending; the acknowledgement loop takes
        // stateMutex_ again, and it is not recursive.
        policy = policy_;
        frames_.push_back({bytes, mode, std::chrono::steady_clock::now()});
    }
    // Waiters are woken before the acknowledgements and OnFrame, so a return from WaitForFrames
    // does not mean that either has happened.
    received_.notify_all();

    // Only payload-sum frames are acknowledged, and never an acknowledgement.
    const bool isAck = n == 1 && payload[0] == kAcknowledgement;
    // With fromCopy 3 the first two copies go unanswered and the third and later ones are
    // acknowledged, `repeat` times each.
    if (mode == PayloadSum && !isAck && !policy.withhold && copies_ >= policy.fromCopy) {
        for (uint32_t i = 0; i < policy.repeat; ++i) {
            SendFrame(&kAcknowledgement, 1, PayloadSum);
            std::lock_guard<std::mutex> lock(stateMutex_);
            ++acksSent_;
        }
    }
    // stateMutex_ is free here, so a handler can use the getters and SetAckPolicy. receiveMutex_
    // is still held, so it must not call OnReport on this device.
    OnFrame(payload, n, mode);
}

}  // namespace sim
