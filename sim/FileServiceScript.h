// A simulated fifth-generation device's use of the host file service
// (record 79): a script of requests that the device sends one after the
// other, each once the host has answered the one before. The script starts
// when the device has answered a trigger request of the host (by default
// the information request 0x2B, the last of the update dialog's sequence).
//
// Script: steps separated by ';', words by spaces.
//   open NAME MODE     [79, 0, n, name, m, mode]            (answered)
//   write HANDLE DATA  [79, 1, handle BE, L, data]          (answered)
//   close HANDLE       [79, 3, handle BE]                   (answered)
//   raw HEX...         [79, the bytes], e.g. "raw 01 00 00" (not waited for)
// NAME, MODE and DATA take %XX for any byte ("a%00b", "..%2Fx") and ''
// for the empty word. HANDLE is a number, '@' for the handle of the latest
// open, or '@N' for the handle of the N-th open (from 1).
// Example: files="open log.txt w; write @ hello%0A; close @; open ../x w"
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class AppFirmwareDevice;

class FileServiceScript : public std::enable_shared_from_this<FileServiceScript> {
public:
    struct Step {
        uint8_t subCode = 0;                      // 0 open, 1 write, 3 close; 0xFF raw
        std::vector<std::vector<uint8_t>> words;  // open: name, mode; write: data; raw: the bytes
        std::string handle;                       // write, close: the HANDLE word
    };

    // Null, with a message in `error`, when the script is malformed.
    static std::shared_ptr<FileServiceScript> Parse(const std::string& text, std::string* error = nullptr);

    // Lets `device` run the script after it has answered `trigger` (once).
    // The device keeps the script alive. The script must be held by a
    // shared_ptr (as Parse returns it).
    void AttachTo(AppFirmwareDevice& device, uint8_t trigger = 0x2B);

    // What the device does with a frame of the host; the requests to send.
    std::vector<std::vector<uint8_t>> OnHostFrame(const std::vector<uint8_t>& payload);

    // Every answer [0x30, ...] the host sent, in order.
    std::vector<std::vector<uint8_t>> Answers() const;
    // Every request the device sent, in order.
    std::vector<std::vector<uint8_t>> Requests() const;
    // All steps sent and the last one answered.
    bool Finished() const;
    bool WaitFinished(uint32_t timeoutMs) const;

    const std::vector<Step>& Steps() const { return steps_; }

private:
    std::vector<std::vector<uint8_t>> SendReadyLocked();
    std::vector<uint8_t> BuildLocked(const Step& step) const;
    uint32_t HandleLocked(const std::string& word) const;

    std::vector<Step> steps_;
    uint8_t trigger_ = 0x2B;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool started_ = false;
    bool waiting_ = false;
    size_t next_ = 0;
    std::vector<uint32_t> openHandles_;
    std::vector<std::vector<uint8_t>> answers_;
    std::vector<std::vector<uint8_t>> requests_;
};

}  // namespace sim
