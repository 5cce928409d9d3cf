// `mrq03-cli history`: the update history as a table or a JSON array,
// newest first, for one serial and from a day on when asked.
#pragma once

#include <string>
#include <vector>

#include "cli/CliArguments.h"
#include "cli/CliMain.h"
#include "update/UpdateHistory.h"

namespace cli {

// The records the command prints, newest first: those of `serial` (all when
// empty) started on `since` ("YYYY-MM-DD", UTC) or later (all when empty).
std::vector<HistoryRecord> SelectHistory(const std::vector<HistoryRecord>& oldestFirst, const std::string& serial,
                                         const std::string& since);

std::string HistoryTable(const std::vector<HistoryRecord>& records);
std::string HistoryJson(const std::vector<HistoryRecord>& records);

// Reads `history`, prints the selection; damaged lines are warned about on
// standard error, an unreadable file is kExitFileError.
int HistoryCommand(CliIo& io, const CliArguments& args, const UpdateHistory& history);

}  // namespace cli
