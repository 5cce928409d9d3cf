// Texts in JSON: one string escaper for every JSON the programs write, and
// the UTF-8 check the readers of that JSON share.
#pragma once

#include <cstddef>
#include <string>

// The length of the valid UTF-8 sequence at `at` of `text` (0: none): no
// overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8SequenceLength(const std::string& text, size_t at);

// `text` as a JSON string, quotes included: quotes, backslashes and control
// characters escaped, other characters as UTF-8; a byte that is not part of
// valid UTF-8 is written as U+FFFD.
void AppendJsonString(std::string& out, const std::string& text);
std::string JsonString(const std::string& text);
