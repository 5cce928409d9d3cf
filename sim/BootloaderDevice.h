// A simulated device sitting in its bootloader. It enumerates under its
// class's bootloader serial, speaks full-sum frames and acknowledges
// nothing. It answers the identification handshake (0xFC "FW_") with its
// class's bootloader id, checks every line frame (0xFC "FW_SRE" + one
// S-record + line end) and answers "_OK_", or "_ER_" for a line that fails
// the checks. Tests can make it answer given lines otherwise, stay silent or
// drop off the bus. After an accepted termination record it leaves the bus
// (once its answer has been read) and reports the firmware name that the
// image's S0 header names.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/BootloaderLineCheck.h"
#include "sim/FramedDevice.h"

namespace sim {

// How the bootloader of a product id identifies itself and enumerates.
struct BootloaderIdentity {
    std::string id;       // "_MRQ01", "_MRQ03", "_MRQ04", "_R7_BOOT_V"
    std::wstring serial;  // "1.0.0.0.0.0.A" or "12345678"
    char dataType;        // '3': S3 data closed by S7; '2': S2 closed by S8
};
// False (and the first generation's identity) for a product id outside the family.
bool BootloaderIdentityFor(uint16_t productId, BootloaderIdentity& identity);

// What the bootloader does with a line.
enum class BootReply {
    Ok,        // "_OK_"
    SendNo,    // "_SNO_" (accepted as well)
    NextLine,  // "_NL_"
    Error,     // "_ER_"
    Silent,    // no answer at all
    DropOff,   // leaves the bus instead of answering
};

class BootloaderDevice : public FramedDevice {
public:
    // What one stay on the bus received (reset whenever it is plugged in).
    struct Transfer {
        uint32_t handshakes = 0;  // 0xFC "FW_" frames
        uint32_t lines = 0;       // line frames
        uint32_t validLines = 0;  // lines that passed every check
        uint32_t invalidLines = 0;
        uint32_t otherFrames = 0;  // anything else, payload-sum frames included
        std::string firstProblem;  // "line 12: bad checksum"; empty while all were valid
        std::string header;        // text of the S0 header
        uint64_t dataBytes = 0;    // data bytes of the valid data records
        bool finished = false;     // a valid termination record was accepted
        std::string firmwareName;  // what the header names, once finished
    };

    // The identity of the product id's class (see BootloaderIdentityFor).
    explicit BootloaderDevice(uint16_t productId, std::wstring product = L"");
    BootloaderDevice(uint16_t productId, std::wstring product, BootloaderIdentity identity);

    const BootloaderIdentity& Identity() const { return identity_; }

    // Behaviour; may be changed at any time. Line numbers count the line
    // frames of one stay on the bus from 1 (the S0 header is line 1).
    void SetLineReply(uint32_t lineNumber, BootReply reply);
    // For valid lines without a reply of their own (default Ok).
    void SetDefaultReply(BootReply reply);
    // For a valid termination record without a reply of its own (default Ok).
    void SetTerminationReply(BootReply reply);
    // The first `count` handshakes go unanswered (UINT32_MAX: all of them).
    void SetIgnoredHandshakes(uint32_t count);
    // Bytes sent after the id in the identification reply.
    void SetIdentitySuffix(std::string suffix);
    // Called, on the bus's timer thread, once the device has left the bus
    // after an accepted termination record, with the new firmware's name.
    void SetOnFinished(std::function<void(const std::string& firmwareName)> onFinished);

    Transfer GetTransfer() const;
    // The records of the line frames received (without prefix and line end).
    std::vector<std::string> Lines() const;
    // Waits until a transfer has finished / `count` lines arrived; false on time-out.
    bool WaitFinished(uint32_t timeoutMs) const;
    bool WaitForLines(uint32_t count, uint32_t timeoutMs) const;

    void OnPlugged() override;

protected:
    void OnFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode) override;

private:
    void HandleLine(const uint8_t* record, uint32_t n);
    void Reply(BootReply reply);
    void Finish();

    const BootloaderIdentity identity_;

    mutable std::mutex mutex_;  // everything below
    mutable std::condition_variable changed_;
    std::map<uint32_t, BootReply> lineReplies_;
    BootReply defaultReply_ = BootReply::Ok;
    BootReply terminationReply_ = BootReply::Ok;
    uint32_t ignoredHandshakes_ = 0;
    std::string identitySuffix_;
    std::function<void(const std::string&)> onFinished_;
    BootloaderLineCheck check_;
    Transfer transfer_;
    std::vector<std::string> lines_;
};

// Lets `device` leave the bus once the host has read what it sent (at most
// after `maxWaitMs`), then calls `then` (may be empty). Returns at once; the
// rest happens on the bus's timer thread.
void LeaveBusOnceRead(const std::shared_ptr<SimDevice>& device, std::function<void()> then, uint32_t maxWaitMs = 2000);

}  // namespace sim
