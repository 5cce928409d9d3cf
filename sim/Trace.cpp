/*
 * Appends one line to the trace file for each distinct event, product id and serial; without a
 * path it writes nothing.
 */
#include "sim/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace sim {

void TraceEvent(const char* event, uint16_t productId, const std::wstring& serial) {
    static const char* const path = std::getenv("MRQ_SIM_TRACE");
    if (path == nullptr || *path == '\0') return;

    std::string line = std::string(event) + " " + std::to_string(productId) + " ";
    // A space or control character becomes '?', so a serial "A B" is written "A?B" and stays one
    // field.
    for (wchar_t c : serial) line += (c > 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';

    static std::mutex mutex;
    static std::set<std::string> written;  // the list is polled: each line once
    std::lock_guard<std::mutex> lock(mutex);
    if (!written.insert(line).second) return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

}  // namespace sim
