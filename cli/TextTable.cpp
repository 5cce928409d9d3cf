/*
 * Builds the table in two passes, first measuring each column's widest cell, then padding the
 * cells to it.
 */
#include "cli/TextTable.h"

#include <algorithm>

namespace cli {

namespace {

// Display width of UTF-8 text, one column per code point.
size_t Columns(const std::string& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string Aligned(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            // Rows may differ in length; a column is added when the first row that has it is met.
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], Columns(row[c]));
        }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // The last cell gets no trailing spaces. In a column 5 wide, "ab" gets 5 - 2 + 2 = 5
            // spaces.
            if (c + 1 < row.size()) line += std::string(widths[c] - Columns(row[c]) + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace cli
