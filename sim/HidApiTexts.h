// What both simulated hidapi implementations (the in-process bus and the
// device server's client) hand out the same way as hidapi does: enumeration
// lists and their release, and wide texts copied into the caller's buffer.
#pragma once

#include <cstddef>
#include <string>

struct hid_device_info;

namespace sim {

// A malloc'd copy, as hidapi's enumeration holds its texts.
wchar_t* DuplicateWide(const std::wstring& text);
// hidapi's string getters: at most maxlen - 1 characters and the
// terminator; -1 without room.
int CopyWideString(const std::wstring& text, wchar_t* out, size_t maxlen);
// hid_free_enumeration.
void FreeDeviceInfoList(hid_device_info* list);

}  // namespace sim
