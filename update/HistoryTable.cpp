/*
 * Turns history records into table rows. SelectHistory filters the records and reverses their
 * order, and HistoryRowTexts formats one record into cells that line up with HistoryColumns.
 * Device and file texts pass through Cell, which replaces what cannot be printed.
 */
#include "update/HistoryTable.h"

#include <cstdio>

#include "common/PrintableText.h"

namespace {

// A text from a device or a file as a cell: "-" when empty.
std::string Cell(const std::string& text) { return text.empty() ? "-" : Printable(text); }

// "2026-12-15T13:36:23.123Z" as "2026-12-15 13:36:23".
std::string ShortTime(const std::string& stamp) {
    // The first 19 characters run up to the seconds, with the 'T' at index 10. A shorter stamp is
    // shown as it is.
    if (stamp.size() < 19) return Cell(stamp);
    std::string out = stamp.substr(0, 19);
    out[10] = ' ';
    return Cell(out);
}

std::string Duration(long long ms) {
    // Rounds to the nearest second before splitting, so 59,600 ms becomes 60 s and prints as
    // "1m00s", not "60s".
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
    static const std::vector<std::string> columns = {"STARTED (UTC)", "FROM",    "RUN",   "SERIAL",  "DEVICE",
                                                     "BEFORE",        "FLASHED", "AFTER", "OUTCOME", "SETTINGS R/W/NOT",
                                                     "TIME"};
    return columns;
}

std::vector<std::string> HistoryRowTexts(const HistoryRecord& r) {
    // An interruption hides the code, and code -1 shows the words alone; other codes stand before
    // the words, as in "0 " and the outcome.
    const std::string outcome = r.interrupted  ? "interrupted"
                                : r.code == -1 ? Cell(r.outcome)
                                               : std::to_string(r.code) + " " + Cell(r.outcome);
    // Must keep the order of HistoryColumns; DeviceName in HistoryBrowser.cpp also picks the
    // serial by its position.
    return {ShortTime(r.start),
            Cell(r.frontEnd),
            Cell(r.kind),
            Cell(r.serial),
            Cell(r.model),
            Cell(r.firmwareBefore),
            Cell(r.image),
            Cell(r.firmwareAfter),
            outcome,
            std::to_string(r.settingsRead) + "/" + std::to_string(r.settingsWritten) + "/" +
                std::to_string(r.settingsNotWritten),
            Duration(r.durationMs)};
}
