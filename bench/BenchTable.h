// The benchmark's result table: each row a measured figure, the floor that
// the device, the bus or the design's own timers set for it, and their ratio.
#pragma once

#include <string>
#include <vector>

struct BenchRow {
    std::string section;    // "Transfer", "Settings", ...
    std::string what;       // what was measured
    double measured = 0;    // in `unit`
    double floor = 0;       // in `unit`; <= 0: no floor
    std::string unit;       // "ms", "ms/s", "MiB", ...
    std::string floorNote;  // what the floor is made of
};

class BenchTable {
public:
    void Add(BenchRow row);
    const std::vector<BenchRow>& Rows() const { return rows_; }
    // Markdown table (also readable on a terminal).
    std::string Markdown() const;

private:
    std::vector<BenchRow> rows_;
};

// Formats a figure with a precision that suits its size.
std::string FormatFigure(double value);
