/*
 * Reads the update history, narrows it by serial and start day, and prints it as a table or as
 * JSON. HistoryCommand does the reading and selecting; the two formatters work on whatever records
 * they are given. Errors and warnings go to the error stream, so the JSON on standard output stays
 * parseable.
 */
#include "cli/HistoryCommand.h"

#include "cli/ExitStatus.h"
#include "cli/TextTable.h"

namespace cli {

std::string HistoryTable(const std::vector<HistoryRecord>& records) {
    std::vector<std::vector<std::string>> rows{HistoryColumns()};
    for (const HistoryRecord& r : records) rows.push_back(HistoryRowTexts(r));
    return Aligned(rows);
}

std::string HistoryJson(const std::vector<HistoryRecord>& records) {
    if (records.empty()) return "[]\n";
    std::string text = "[\n";
    for (size_t i = 0; i < records.size(); ++i) {
        // Reuses the line format of the history, whose last character has to be the newline
        // removed below; the comma must follow the object directly.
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
    const std::vector<HistoryRecord> selected = ::SelectHistory(records, args.serial, args.since);
    // JSON is tested first, so an empty selection prints "[]" there and not the sentence meant for
    // readers.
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
