#include "update/HistoryTable.h"

#include <cstdio>

namespace {

// A text from a device or a file, made safe to show: no control characters.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    return out.empty() ? "-" : out;
}

// "2026-12-15T13:36:23.123Z" as "2026-12-15 13:36:23".
std::string ShortTime(const std::string& stamp) {
    if (stamp.size() < 19) return Printable(stamp);
    std::string out = stamp.substr(0, 19);
    out[10] = ' ';
    return Printable(out);
}

std::string Duration(long long ms) {
    const long long seconds = (ms + 500) / 1000;
    char text[32];
    if (seconds >= 60)
        std::snprintf(text, sizeof text, "%lldm%02llds", seconds / 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%llds", seconds);
    return text;
}

}  // namespace

std::vector<HistoryRecord> SelectHistory(const std::vector<HistoryRecord>& oldestFirst, const std::string& serial,
                                         const std::string& since) {
    std::vector<HistoryRecord> selected;
    for (auto it = oldestFirst.rbegin(); it != oldestFirst.rend(); ++it) {
        if (!serial.empty() && it->serial != serial) continue;
        // ISO 8601 stamps in UTC sort as text; the day alone sorts before
        // every time of that day.
        if (!since.empty() && it->start < since) continue;
        selected.push_back(*it);
    }
    return selected;
}

const std::vector<std::string>& HistoryColumns() {
    static const std::vector<std::string> columns = {"STARTED (UTC)", "FROM",    "RUN",   "SERIAL",  "MODEL",
                                                     "BEFORE",        "FLASHED", "AFTER", "OUTCOME", "SETTINGS R/W/NOT",
                                                     "TIME"};
    return columns;
}

std::vector<std::string> HistoryRowTexts(const HistoryRecord& r) {
    const std::string outcome = r.interrupted  ? "interrupted"
                                : r.code == -1 ? Printable(r.outcome)
                                               : std::to_string(r.code) + " " + Printable(r.outcome);
    return {ShortTime(r.start),
            Printable(r.frontEnd),
            Printable(r.kind),
            Printable(r.serial),
            Printable(r.model),
            Printable(r.firmwareBefore),
            Printable(r.image),
            Printable(r.firmwareAfter),
            outcome,
            std::to_string(r.settingsRead) + "/" + std::to_string(r.settingsWritten) + "/" +
                std::to_string(r.settingsNotWritten),
            Duration(r.durationMs)};
}
