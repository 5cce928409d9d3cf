/*
 * Turns device events into text lines and appends them to one file. Event formats its line before
 * taking the mutex and holds it only for the write and flush, so lines from several threads do not
 * mix. Until Open has succeeded, events are dropped.
 */
#include "sim/ServerLog.h"

namespace sim::server {

std::string PrintableSerial(const std::wstring& serial) {
    if (serial.empty()) return "-";
    std::string out;
    // The space counts as unprintable too, so a serial stays one field of the space-separated
    // line: "A 1" becomes "A?1".
    for (wchar_t c : serial) out += (c > 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

ServerLog::ServerLog() : start_(std::chrono::steady_clock::now()) {}

ServerLog::~ServerLog() {
    if (file_) std::fclose(file_);
}

bool ServerLog::Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
}

void ServerLog::Event(pid_t client, const char* event, uint16_t productId, const std::wstring& serial,
                      const uint8_t* data, size_t length) {
    if (!file_) return;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    std::string line = std::to_string(ms) + " " + std::to_string(client) + " " + event + " " +
                       std::to_string(productId) + " " + PrintableSerial(serial);
    if (data) {
        while (length > 1 && data[length - 1] == 0) --length;
        static const char kDigits[] = "0123456789abcdef";
        line += ' ';
        for (size_t i = 0; i < length; ++i) {
            line += kDigits[data[i] >> 4];
            line += kDigits[data[i] & 0x0F];
        }
        if (length == 0) line += "00";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(file_, "%s\n", line.c_str());
    std::fflush(file_);
}

}  // namespace sim::server
