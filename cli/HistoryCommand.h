// `mrq03-cli history`: the update history as a table or a JSON array,
// newest first, for one serial and from a day on when asked.
#pragma once

#include <string>
#include <vector>

#include "cli/CliArguments.h"
#include "cli/CliMain.h"
#include "update/HistoryTable.h"
#include "update/UpdateHistory.h"

namespace cli {

// The selected records (SelectHistory, update/HistoryTable.h) as a padded
// text table under the column titles.
std::string HistoryTable(const std::vector<HistoryRecord>& records);
std::string HistoryJson(const std::vector<HistoryRecord>& records);

// Reads `history`, prints the selection; damaged lines are warned about on
// standard error, an unreadable file is kExitFileError.
int HistoryCommand(CliIo& io, const CliArguments& args, const UpdateHistory& history);

}  // namespace cli
