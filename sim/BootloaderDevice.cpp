/*
 * Simulates a device in bootloader mode that receives a firmware image as text lines. OnFrame
 * sorts frames into handshakes, answered with the identity text, and lines, which HandleLine
 * passes to the checker and Reply answers with a verdict. An accepted termination line completes
 * the transfer, and Finish then takes the device off the bus. mutex_ guards the progress and the
 * scripted replies and is released before a frame is sent; changed_ wakes the threads waiting for
 * progress.
 */
#include "platform/Clock.h"
#include "sim/BootloaderDevice.h"

#include "common/DeviceRecord.h"

#include <chrono>
#include <cstring>

namespace sim {

namespace {

const uint8_t kHandshake[] = {0xFC, 'F', 'W', '_'};
// Starts with the same four bytes as the handshake, so only the frame length tells a handshake
// from a line.
const uint8_t kLinePrefix[] = {0xFC, 'F', 'W', '_', 'S', 'R', 'E'};

// Polls by rescheduling itself until the host has read every report or the deadline has passed.
// The captured shared pointer keeps the device alive between checks, and `then` runs only after
// the unplugging.
void LeaveWhenRead(const std::shared_ptr<SimDevice>& device, const std::function<void()>& then, uint64_t deadlineUs) {
    if (device->UnreadReports() == 0 || platform::NowUs() >= deadlineUs) {
        Bus::Instance().Unplug(device);
        if (then) then();
        return;
    }
    Bus::Instance().After(2, [device, then, deadlineUs] { LeaveWhenRead(device, then, deadlineUs); });
}

}  // namespace

bool BootloaderIdentityFor(uint16_t productId, BootloaderIdentity& identity) {
    switch (productId) {
    case 4:
        identity = {"_MRQ01", L"1.0.0.0.0.0.A", '3'};
        return true;
    case 7:
        identity = {"_MRQ03", L"1.0.0.0.0.0.A", '3'};
        return true;
    case 8:
    case 9:
    case 10:
        identity = {"_MRQ04", L"12345678", '2'};
        return true;
    case 11:
    case 12:
        identity = {"_R7_BOOT_V", L"12345678", '2'};
        return true;
    default:
        // An unknown product still gets a usable identity; only the return value tells it apart.
        // IdentityOf relies on this when it ignores the result.
        identity = {"_MRQ01", L"1.0.0.0.0.0.A", '3'};
        return false;
    }
}

void LeaveBusOnceRead(const std::shared_ptr<SimDevice>& device, std::function<void()> then, uint32_t maxWaitMs) {
    // The deadline is fixed once here, so the repeated checks cannot extend the wait.
    const uint64_t deadlineUs = platform::DeadlineAfterMs(maxWaitMs);
    Bus::Instance().After(0, [device, then, deadlineUs] { LeaveWhenRead(device, then, deadlineUs); });
}

static BootloaderIdentity IdentityOf(uint16_t productId) {
    BootloaderIdentity identity;
    BootloaderIdentityFor(productId, identity);
    return identity;
}

BootloaderDevice::BootloaderDevice(uint16_t productId, std::wstring product)
    : BootloaderDevice(productId, std::move(product), IdentityOf(productId)) {}

// The base class takes the serial before `identity` is moved into identity_, and check_ reads
// identity_, so identity_ has to be declared ahead of check_.
BootloaderDevice::BootloaderDevice(uint16_t productId, std::wstring product, BootloaderIdentity identity)
    : FramedDevice(DEVICE_VENDOR_ID, productId, identity.serial, std::move(product)),
      identity_(std::move(identity)),
      check_(identity_.dataType) {
    // A bootloader acknowledges nothing: its answers are the line verdicts.
    AckPolicy policy;
    policy.withhold = true;
    SetAckPolicy(policy);
}

void BootloaderDevice::SetLineReply(uint32_t lineNumber, BootReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines are numbered from 1, and the numbering restarts when the device is plugged in or a
    // handshake follows lines.
    lineReplies_[lineNumber] = reply;
}

void BootloaderDevice::SetDefaultReply(BootReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    defaultReply_ = reply;
}

void BootloaderDevice::SetTerminationReply(BootReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    terminationReply_ = reply;
}

void BootloaderDevice::SetIgnoredHandshakes(uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignoredHandshakes_ = count;
}

void BootloaderDevice::SetIdentitySuffix(std::string suffix) {
    std::lock_guard<std::mutex> lock(mutex_);
    identitySuffix_ = std::move(suffix);
}

void BootloaderDevice::SetOnFinished(std::function<void(const std::string&)> onFinished) {
    std::lock_guard<std::mutex> lock(mutex_);
    onFinished_ = std::move(onFinished);
}

BootloaderDevice::Transfer BootloaderDevice::GetTransfer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfer_;
}

std::vector<std::string> BootloaderDevice::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool BootloaderDevice::WaitFinished(uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return platform::TheClock().WaitUntil(lock, changed_, platform::DeadlineAfterMs(timeoutMs),
                                          [&] { return transfer_.finished; });
}

bool BootloaderDevice::WaitForLines(uint32_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts every received line, including those judged invalid.
    return platform::TheClock().WaitUntil(lock, changed_, platform::DeadlineAfterMs(timeoutMs),
                                          [&] { return transfer_.lines >= count; });
}

void BootloaderDevice::OnPlugged() {
    // Only the progress is cleared; scripted replies and the number of handshakes to ignore
    // survive replugging.
    std::lock_guard<std::mutex> lock(mutex_);
    transfer_ = Transfer();
    lines_.clear();
    check_.Reset();
}

void BootloaderDevice::OnFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode) {
    if (mode != FullSum) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++transfer_.otherFrames;
        return;
    }
    if (n == sizeof kHandshake && std::memcmp(payload, kHandshake, n) == 0) {
        bool answer;
        std::vector<uint8_t> reply;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Handshakes repeated before the first line keep adding up, which lets the ignore
            // count run out.
            if (transfer_.lines > 0) {
                // A handshake after lines: the host starts over.
                transfer_ = Transfer();
                lines_.clear();
                check_.Reset();
            }
            ++transfer_.handshakes;
            // With 2 to ignore, the third handshake is the first one answered.
            answer = transfer_.handshakes > ignoredHandshakes_;
            reply.assign(identity_.id.begin(), identity_.id.end());
            reply.insert(reply.end(), identitySuffix_.begin(), identitySuffix_.end());
        }
        if (answer) SendFrame(reply, FullSum);
        return;
    }
    if (n >= sizeof kLinePrefix && std::memcmp(payload, kLinePrefix, sizeof kLinePrefix) == 0) {
        // The record may be empty, when the frame consists of the prefix alone.
        HandleLine(payload + sizeof kLinePrefix, n - static_cast<uint32_t>(sizeof kLinePrefix));
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++transfer_.otherFrames;
}

void BootloaderDevice::HandleLine(const uint8_t* record, uint32_t n) {
    // The line ends in carriage returns (the host sends CR LF as CR CR).
    uint32_t end = n;
    while (end > 0 && (record[end - 1] == '\r' || record[end - 1] == '\n')) --end;
    // "abc" CR CR has n = 5 and end = 3, so the line end is present. The test end < n also keeps
    // an empty record from being read at n - 1. A line whose last byte is LF counts as having no
    // line end.
    const bool hasLineEnd = end < n && record[n - 1] == '\r';
    const std::string text(reinterpret_cast<const char*>(record), end);

    BootReply reply;
    bool finishes = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t number = ++transfer_.lines;
        lines_.push_back(text);
        // A line without its line end never reaches the checker, so it does not advance the
        // checker's state.
        std::string problem = hasLineEnd ? check_.Check(text) : "line end missing";
        const bool valid = problem.empty();
        if (valid) {
            ++transfer_.validLines;
        } else {
            ++transfer_.invalidLines;
            if (transfer_.firstProblem.empty())
                transfer_.firstProblem = "line " + std::to_string(number) + ": " + problem;
        }
        transfer_.header = check_.HeaderText();
        transfer_.dataBytes = check_.DataBytes();
        const bool termination = valid && check_.Terminated();
        // A reply scripted for this line number wins over everything, even the error for an
        // invalid line.
        auto own = lineReplies_.find(number);
        if (own != lineReplies_.end())
            reply = own->second;
        else if (!valid)
            reply = BootReply::Error;
        else if (termination)
            reply = terminationReply_;
        else
            reply = defaultReply_;
        // The verdict decides as well: a termination line answered with NextLine, Error, Silent or
        // DropOff leaves the transfer unfinished.
        finishes = termination && (reply == BootReply::Ok || reply == BootReply::SendNo);
        if (finishes) {
            transfer_.finished = true;
            // Set under the same lock as `finished`, so a thread woken by WaitFinished finds the
            // name in place.
            transfer_.firmwareName = FirmwareNameFromHeader(check_.HeaderText());
        }
    }
    changed_.notify_all();
    Reply(reply);
    if (finishes) Finish();
}

void BootloaderDevice::Reply(BootReply reply) {
    const char* text = nullptr;
    switch (reply) {
    case BootReply::Ok:
        text = "_OK_";
        break;
    case BootReply::SendNo:
        text = "_SNO_";
        break;
    case BootReply::NextLine:
        text = "_NL_";
        break;
    case BootReply::Error:
        text = "_ER_";
        break;
    case BootReply::Silent:
        return;
    case BootReply::DropOff:
        // The device vanishes instead of answering, so the host sees no verdict for this line.
        Bus::Instance().Unplug(shared_from_this());
        return;
    }
    // The length leaves out the terminating NUL, so only the visible characters are sent.
    SendFrame(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)), FullSum);
}

void BootloaderDevice::Finish() {
    std::function<void(const std::string&)> onFinished;
    std::string name;
    {
        // Callback and name are copied under the lock, so the later call uses these copies and
        // needs neither the lock nor the device's state.
        std::lock_guard<std::mutex> lock(mutex_);
        onFinished = onFinished_;
        name = transfer_.firmwareName;
    }
    // Leaving waits for the host to read its reports, as unplugging at once could lose the final
    // verdict.
    LeaveBusOnceRead(shared_from_this(), [onFinished, name] {
        if (onFinished) onFinished(name);
    });
}

}  // namespace sim
