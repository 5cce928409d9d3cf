// UTF-8 of a wide text of a device record (FieldText) or of the product
// table, as the listing, the saved copies and the history name a device.
#pragma once

#include <wx/string.h>

#include <string>

inline std::string Utf8Field(const std::wstring& text) { return std::string(wxString(text).utf8_str()); }
