/*
 * Converts wide text to UTF-8 one character at a time, replacing any value that has no UTF-8 form
 * before encoding it.
 */
#include "common/Utf8Field.h"

#include <type_traits>

namespace {

// Expects a value already checked by Utf8Field. The lead byte carries the length, each following
// byte six bits: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string Utf8Field(const std::wstring& text) {
    std::string out;
    // One byte per character is exact for ASCII only; the string grows by itself for longer
    // sequences.
    out.reserve(text.size());
    for (const wchar_t w : text) {
        // wchar_t is UTF-32 here; a value outside Unicode's scalar values
        // has no UTF-8 form.
        const auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w));
        const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        AppendUtf8(out, scalar ? c : char32_t{0xFFFD});
    }
    return out;
}
