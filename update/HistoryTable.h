// The update history as a table: which records, in which order, and the
// texts of each row's columns. The console pads them into a text table, the
// window fills a list with them. No windows.
#pragma once

#include <string>
#include <vector>

#include "update/UpdateHistory.h"

// The records shown, newest first: those of `serial` (all when empty)
// started on `since` ("YYYY-MM-DD", UTC) or later (all when empty).
std::vector<HistoryRecord> SelectHistory(const std::vector<HistoryRecord>& oldestFirst, const std::string& serial = "",
                                         const std::string& since = "");

// The column titles, and one record's texts in the same order. A text from
// a device or a file has its control characters replaced, so none reaches a
// terminal or a list; an empty one is "-".
const std::vector<std::string>& HistoryColumns();
std::vector<std::string> HistoryRowTexts(const HistoryRecord& record);
