#include "common/Utf8Field.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
    std::wstring text;
    std::string utf8;
};

TEST(Utf8Field, EncodesEachCodePointAndReplacesWhatIsNoCharacter) {
    const Utf8Case cases[] = {
        {L"", ""},
        {L"MRQ-03 Bastion", "MRQ-03 Bastion"},
        {L"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},                   // two bytes
        {L"\u20ac 5", "\xE2\x82\xAC 5"},                           // three bytes
        {std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80"},   // four bytes
        {std::wstring(1, wchar_t(0x10FFFF)), "\xF4\x8F\xBF\xBF"},  // the last code point
        {std::wstring(1, wchar_t(0xD800)) + L"a",
         "\xEF\xBF\xBD"
         "a"},                                                 // a lone surrogate
        {std::wstring(1, wchar_t(0x110000)), "\xEF\xBF\xBD"},  // beyond Unicode
        {std::wstring(1, wchar_t(-1)), "\xEF\xBF\xBD"},
        {std::wstring(1, L'\0') + L"x", std::string("\0x", 2)},  // a NUL is kept
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8Field(c.text), c.utf8) << c.utf8;
}

}  // namespace
