// UTF-8 of a wide text of a device record (FieldText) or of the product
// table, as the listing, the saved copies and the history name a device.
#pragma once

#include <string>

// A code point that is not one (a surrogate, or above U+10FFFF) is written
// as U+FFFD, so the result is always valid UTF-8.
std::string Utf8Field(const std::wstring& text);
