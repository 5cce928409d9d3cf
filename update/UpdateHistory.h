// The update history: one record per update, restore or settings save, one
// JSON object per line in history.jsonl in the user's state folder
// (docs/update-history.md). Appended with a single write; lines that cannot
// be read back are skipped with a warning. No windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HistoryRecord {
    std::string start;     // UTC, ISO 8601 with milliseconds
    std::string end;       // UTC, ISO 8601 with milliseconds
    std::string frontEnd;  // "window" or "console"
    std::string kind;      // "update", "restore" or "save"
    int productId = 0;
    std::string name;   // the device's name, the list's "Name" column
    std::string model;  // its product's model code, the list's "Device" column
    std::string serial;
    std::string firmwareBefore;  // what the device ran before the run
    std::string image;           // the image flashed ("" when none)
    std::string firmwareAfter;   // what the device named after the update ("" when it did not)
    int code = 0;                // the run's result code
    std::string outcome;         // its words
    bool interrupted = false;    // stopped by the user (Ctrl-C) before it ended
    long long settingsRead = 0;  // entries in the run's saved copy
    long long settingsWritten = 0;
    long long settingsNotWritten = 0;
    std::string savedCopy;  // the saved copy's file ("" when none)
    long long durationMs = 0;

    bool operator==(const HistoryRecord& other) const;
};

// The record's line, '\n' included. Texts are JSON strings: quotes,
// backslashes and control characters escaped, other characters as UTF-8;
// a byte that is not part of valid UTF-8 is written as U+FFFD.
std::string FormatHistoryLine(const HistoryRecord& record);
// The record's fields as FormatHistoryLine writes them, without the braces
// around them: for documents that carry a record with fields of their own.
void AppendHistoryFields(std::string& out, const HistoryRecord& record);
// Reads one line as FormatHistoryLine writes it (without its '\n'); false
// for anything else.
bool ParseHistoryLine(const std::string& line, HistoryRecord& record);
// A record's model: the product's model code ("" for an unknown product).
std::string ProductModelText(int productId);

class UpdateHistory {
public:
    static constexpr const char* kFileName = "history.jsonl";
    // Records kept: older ones are dropped when the file is trimmed.
    static constexpr size_t kKeptRecords = 10000;
    // An append checks the count only when the file grows past a multiple
    // of this many bytes, not on every append.
    static constexpr size_t kTrimCheckBytes = 256 * 1024;
    // Longer lines are damaged, and never appended; a file larger than the
    // kept records can make is refused unread.
    static constexpr size_t kMaxLineBytes = 16 * 1024;
    static constexpr size_t kMaxFileBytes = 256u << 20;

    explicit UpdateHistory(std::string folder, size_t keptRecords = kKeptRecords,
                           size_t trimCheckBytes = kTrimCheckBytes);
    // In the user's state folder, beside the saved settings copies.
    static UpdateHistory ForUser();

    const std::string& Folder() const { return folder_; }
    std::string Path() const { return folder_ + "/" + kFileName; }

    // Appends the record with one write and flushes it to disk; trims the
    // file when it has grown past a check point. False with `error` when the
    // record could not be written (a failed trim is not an error).
    bool Append(const HistoryRecord& record, std::string& error) const;
    // Every record that reads back, oldest first; one warning per line that
    // does not. A missing file is an empty history. False with `error`
    // when the file cannot be read at all.
    bool Read(std::vector<HistoryRecord>& records, std::vector<std::string>& warnings, std::string& error) const;
    // Rewrites the file with its newest records when it holds more than it
    // keeps (temporary file, flush, rename); lines that do not read back
    // are dropped with the old records.
    bool Trim(std::string& error) const;

private:
    std::string folder_;
    size_t keptRecords_;
    size_t trimCheckBytes_;
    // One write of the line, under the folder's lock; the file's size before it.
    bool AppendLine(const std::string& path, const std::string& line, size_t& before, size_t& written,
                    std::string& error) const;
};
