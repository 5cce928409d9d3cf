/*
 * Collects benchmark rows and renders them, in the order they were added, as a Markdown table that
 * sets each figure against its floor.
 */
#include "bench/BenchTable.h"

#include <cmath>
#include <cstdio>

void BenchTable::Add(BenchRow row) { rows_.push_back(std::move(row)); }

std::string FormatFigure(double value) {
    char text[64];
    const double magnitude = std::fabs(value);
    if (magnitude >= 100 || magnitude == 0)
        std::snprintf(text, sizeof text, "%.0f", value);
    else if (magnitude >= 10)
        std::snprintf(text, sizeof text, "%.1f", value);
    else if (magnitude >= 0.1)
        std::snprintf(text, sizeof text, "%.2f", value);
    else
        std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

std::string BenchTable::Markdown() const {
    std::string out = "| Section | Measured | Figure | Floor | Ratio | Floor made of |\n";
    out += "|---|---|---:|---:|---:|---|\n";
    for (const BenchRow& row : rows_) {
        const std::string figure = FormatFigure(row.measured) + " " + row.unit;
        // A floor of zero or less counts as none: floor and ratio become dashes, which also avoids
        // dividing by zero.
        const std::string floor = row.floor > 0 ? FormatFigure(row.floor) + " " + row.unit : "—";
        std::string ratio = "—";
        if (row.floor > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", row.measured / row.floor);
            ratio = text;
        }
        out += "| " + row.section + " | " + row.what + " | " + figure + " | " + floor + " | " + ratio + " | " +
               row.floorNote + " |\n";
    }
    return out;
}
