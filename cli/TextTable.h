// The console's tables: rows of UTF-8 cells, each column as wide as its
// widest cell (one column per code point), two spaces between columns.
#pragma once

#include <string>
#include <vector>

namespace cli {

std::string Aligned(const std::vector<std::vector<std::string>>& rows);

}  // namespace cli
