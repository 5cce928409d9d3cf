/*
 * Bounded copies and reads of text fields, in which the limit is tested before the character is
 * looked at, so nothing past the limit is read.
 */
#include "common/FixedText.h"

#include <cstring>
#include <cwchar>

void CopyWideText(wchar_t* destination, size_t capacity, const wchar_t* source, size_t maxChars) {
    // Without this, capacity - 1 would wrap round to the largest size_t and the terminator would
    // be written outside the field.
    if (capacity == 0) return;
    const size_t limit = maxChars < capacity - 1 ? maxChars : capacity - 1;
    size_t i = 0;
    if (source) {
        for (; i < limit && source[i] != L'\0'; ++i) destination[i] = source[i];
    }
    destination[i] = L'\0';
}

void CopyNarrowToWide(wchar_t* destination, const char* source, size_t count) {
    size_t i = 0;
    for (; i < count && source[i] != 0; ++i)
        destination[i] = static_cast<wchar_t>(static_cast<unsigned char>(source[i]));
    destination[i] = 0;
}

std::wstring FieldText(const wchar_t* text, size_t capacity) { return std::wstring(text, wcsnlen(text, capacity)); }

std::wstring WidenedFieldText(const char* text, size_t capacity) {
    const size_t length = strnlen(text, capacity);
    std::wstring wide(length, L'\0');
    // Going through unsigned char keeps bytes from 0x80 up positive: 0xE9 becomes character 0xE9
    // even where char is signed.
    for (size_t i = 0; i < length; ++i) wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return wide;
}

std::string NarrowFieldText(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }
