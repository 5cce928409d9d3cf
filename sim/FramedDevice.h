// A simulated device that speaks the link's framing. It reassembles the
// host's frames from the reports written to it, acknowledges every
// payload-sum frame with the one-byte 0xFF frame (unless told otherwise),
// hands each good frame to OnFrame, keeps a record of what it received, and
// sends frames of its own.
//
// Devices with behaviour (application firmware, bootloader) derive from it
// and override OnFrame, answering with SendFrame.
//
// Threads: the host's writes arrive on whichever thread wrote them. Frames
// are decoded and OnFrame is called under the device's receive lock, so a
// device sees its frames one at a time, in order. OnFrame may call SendFrame,
// SendReport and the bus (Plug, Unplug, After); it runs inside the host's
// hid_write, so it should not block for long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/Frame.h"
#include "sim/SimBus.h"

namespace sim {

class FramedDevice : public SimDevice {
public:
    // How the device acknowledges the payload-sum frames it receives.
    struct AckPolicy {
        bool withhold = false;  // acknowledge nothing
        uint32_t fromCopy = 1;  // acknowledge a payload only from its k-th consecutive copy on
        uint32_t repeat = 1;    // acknowledgement frames sent per acknowledged frame (2: twice)
    };

    struct SendOptions {
        bool corruptChecksum = false;      // the frame fails both checksum tests
        uint32_t continuationDelayMs = 0;  // pause (on the calling thread) before each report after the first
    };

    struct ReceivedFrame {
        std::vector<uint8_t> payload;
        ChecksumMode mode;
        std::chrono::steady_clock::time_point at;  // when its last byte arrived
    };

    FramedDevice(uint16_t vendorId, uint16_t productId, std::wstring serial, std::wstring product,
                 bool hasSerial = true, bool hasProduct = true);

    void SetAckPolicy(const AckPolicy& policy);
    AckPolicy GetAckPolicy() const;

    // Payload-sum frames whose payload begins with `prefix` are lost as if in
    // transit, every copy: not acknowledged, not recorded as received, not
    // handed to OnFrame. Empty (the default): nothing is lost. May be
    // changed at any time.
    void SetLostPrefix(std::vector<uint8_t> prefix);
    // The payloads lost that way so far, in order.
    std::vector<std::vector<uint8_t>> LostFrames() const;

    // Sends one frame (N taken as one byte), 64 frame bytes per report; a
    // frame of more than 60 payload bytes spans several reports.
    void SendFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode, const SendOptions& options);
    void SendFrame(const std::vector<uint8_t>& payload, ChecksumMode mode, const SendOptions& options);
    void SendFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode);
    void SendFrame(const std::vector<uint8_t>& payload, ChecksumMode mode);
    // Raw reports (several frames in one report, stray bytes) stay available.
    using SimDevice::SendReport;

    // Every good frame received, in order (acknowledged or not).
    std::vector<ReceivedFrame> ReceivedFrames() const;
    size_t ReceivedCount() const;
    // Waits until at least `count` frames have been received; false on time-out.
    bool WaitForFrames(size_t count, uint32_t timeoutMs) const;
    void ClearReceived();
    // Acknowledgement frames sent so far.
    uint64_t AcksSent() const;

protected:
    // A good frame arrived (after its acknowledgement, if any, was sent).
    virtual void OnFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode);

private:
    void OnReport(const uint8_t* data, size_t length) final;
    void HandleFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode);
    static void PayloadSumSink(void* self, const uint8_t* payload, uint32_t n);
    static void FullSumSink(void* self, const uint8_t* payload, uint32_t n);

    std::mutex receiveMutex_;  // decoder, copy counting, OnFrame
    FrameDecoder decoder_;
    std::vector<uint8_t> lastPayload_;
    ChecksumMode lastMode_ = PayloadSum;
    uint32_t copies_ = 0;

    mutable std::mutex stateMutex_;  // everything below
    mutable std::condition_variable received_;
    AckPolicy policy_;
    std::vector<uint8_t> lostPrefix_;
    std::vector<std::vector<uint8_t>> lost_;
    std::vector<ReceivedFrame> frames_;
    uint64_t acksSent_ = 0;
};

}  // namespace sim
