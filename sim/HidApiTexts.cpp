/*
 * Copies and frees the C texts of hidapi's interface, using malloc and free throughout so that a
 * list's release matches how DuplicateWide made its texts.
 */
#include "sim/HidApiTexts.h"

#include <hidapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

namespace sim {

wchar_t* DuplicateWide(const std::wstring& text) {
    auto* out = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (out) std::wmemcpy(out, text.c_str(), text.size() + 1);
    return out;
}

int CopyWideString(const std::wstring& text, wchar_t* out, size_t maxlen) {
    if (!out || maxlen == 0) return -1;
    // One place is kept for the terminator: with maxlen 4, "abcdef" is cut to "abc" and the call
    // still returns 0.
    const size_t n = std::min(text.size(), maxlen - 1);
    std::wmemcpy(out, text.c_str(), n);
    out[n] = 0;
    return 0;
}

void FreeDeviceInfoList(hid_device_info* list) {
    while (list) {
        // Fetched first, because the node is freed below.
        hid_device_info* next = list->next;
        std::free(list->path);
        std::free(list->serial_number);
        std::free(list->manufacturer_string);
        std::free(list->product_string);
        std::free(list);
        list = next;
    }
}

}  // namespace sim
