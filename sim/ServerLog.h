// The device server's event log (mrq_simd --log FILE): one line per event,
// appended and flushed as it happens, for tests that check from outside
// which program did what to a device and when:
//   <ms since server start> <client pid> <event> <product id> <serial> [<hex>]
// Events: opened, closed, write (with the written report's data bytes, the
// report id left out, trailing zero bytes trimmed but at least one byte
// kept, as lowercase hex without spaces) and lost (the handle's device left
// the bus). A serial is written as the trace writes it (other characters
// than printable ASCII as '?'), "-" when it is empty.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace sim::server {

class ServerLog {
public:
    // No path: every event is dropped. False from Open when the file cannot
    // be opened for appending.
    ServerLog();
    ~ServerLog();
    bool Open(const std::string& path);

    void Event(pid_t client, const char* event, uint16_t productId, const std::wstring& serial,
               const uint8_t* data = nullptr, size_t length = 0);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    const std::chrono::steady_clock::time_point start_;
};

// The serial as the log and the trace write it.
std::string PrintableSerial(const std::wstring& serial);

}  // namespace sim::server
