#include "cli/HistoryCommand.h"

#include <algorithm>
#include <cstdio>

#include "cli/ExitStatus.h"

namespace cli {

namespace {

// A text from a device or a file, made safe for a terminal: no control
// characters reach it.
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

std::string HistoryTable(const std::vector<HistoryRecord>& records) {
    const std::vector<std::string> header = {"STARTED (UTC)", "FROM",     "RUN",      "SERIAL",   "MODEL",
                                             "BEFORE",        "FLASHED",  "AFTER",    "OUTCOME",  "SETTINGS R/W/NOT",
                                             "TIME"};
    std::vector<std::vector<std::string>> rows{header};
    for (const HistoryRecord& r : records) {
        const std::string outcome = r.interrupted ? "interrupted"
                                    : r.code == -1 ? Printable(r.outcome)
                                                   : std::to_string(r.code) + " " + Printable(r.outcome);
        rows.push_back({ShortTime(r.start), Printable(r.frontEnd), Printable(r.kind), Printable(r.serial),
                        Printable(r.model), Printable(r.firmwareBefore), Printable(r.image),
                        Printable(r.firmwareAfter), outcome,
                        std::to_string(r.settingsRead) + "/" + std::to_string(r.settingsWritten) + "/" +
                            std::to_string(r.settingsNotWritten),
                        Duration(r.durationMs)});
    }
    std::vector<size_t> widths(header.size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

std::string HistoryJson(const std::vector<HistoryRecord>& records) {
    if (records.empty()) return "[]\n";
    std::string text = "[\n";
    for (size_t i = 0; i < records.size(); ++i) {
        std::string object = FormatHistoryLine(records[i]);
        object.pop_back();  // its newline
        text += "  " + object + (i + 1 < records.size() ? ",\n" : "\n");
    }
    return text + "]\n";
}

int HistoryCommand(CliIo& io, const CliArguments& args, const UpdateHistory& history) {
    std::vector<HistoryRecord> records;
    std::vector<std::string> warnings;
    std::string error;
    if (!history.Read(records, warnings, error)) {
        io.err << "mrq03-cli: " << error << std::endl;
        return kExitFileError;
    }
    for (const std::string& warning : warnings) io.err << "mrq03-cli: warning: " << warning << std::endl;
    const std::vector<HistoryRecord> selected = SelectHistory(records, args.serial, args.since);
    if (args.json)
        io.out << HistoryJson(selected);
    else if (selected.empty())
        io.out << "no updates recorded" << (args.serial.empty() && args.since.empty() ? "" : " that match") << "\n";
    else
        io.out << HistoryTable(selected);
    io.out << std::flush;
    return kExitSuccess;
}

}  // namespace cli
