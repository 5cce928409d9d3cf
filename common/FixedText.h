// Copies between the fixed-width text fields of DeviceRecord and the
// catalogue and ordinary strings. Every read stops at the field's end as
// well as at its NUL, so a field that lost its terminator is still safe.
#pragma once

#include <cstddef>
#include <string>

// Copies at most maxChars characters of `source` into a NUL-terminated field
// of `capacity` code units (never more than capacity - 1 characters). A null
// source leaves an empty field.
void CopyWideText(wchar_t* destination, size_t capacity, const wchar_t* source, size_t maxChars);

template <size_t N>
void CopyWideText(wchar_t (&field)[N], const wchar_t* source) {
    CopyWideText(field, N, source, N - 1);
}

// Widens at most `count` bytes of `source` (up to its NUL), each byte one
// character, and terminates `destination`, which holds count + 1 units.
void CopyNarrowToWide(wchar_t* destination, const char* source, size_t count);

// The text of a wide field of `capacity` units, up to its NUL.
std::wstring FieldText(const wchar_t* text, size_t capacity);

template <size_t N>
std::wstring FieldText(const wchar_t (&field)[N]) {
    return FieldText(field, N);
}

// The text of a byte field of `capacity` bytes, up to its NUL, each byte
// widened to one character.
std::wstring WidenedFieldText(const char* text, size_t capacity);

// The bytes of a byte field of `capacity` bytes, up to its NUL.
std::string NarrowFieldText(const char* text, size_t capacity);

template <size_t N>
std::string NarrowFieldText(const char (&field)[N]) {
    return NarrowFieldText(field, N);
}
