// Texts from a device or a file, made safe to show on a terminal or in a
// table: control characters (and DEL) become '?', so that what a device
// sends cannot move a cursor or end a line.
#pragma once

#include <string>

inline std::string Printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}
