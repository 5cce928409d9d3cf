// The running firmware name taken from the last device-information record
// (record 0) that arrived, shared by every device object and the list probe.
#pragma once

#include <wx/thread.h>

#include <cstddef>
#include <cstdint>

constexpr size_t kVersionTextSize = 17;  // 16 characters and a NUL

// Guarded by g_versionLock; written by probe link threads and the GUI thread.
extern char g_versionText[kVersionTextSize];
extern wxCriticalSection g_versionLock;

// Takes the fifth NUL-terminated text field of record 0 (data[0] is the
// record id) into `out`. Looks at data[1]..data[201] at most and never past
// `length`. A fifth field longer than 16 characters, or one that is not
// terminated within the record, fails and leaves `out` all zero. An empty
// fifth field succeeds with an empty text.
bool ExtractVersionText(const uint8_t* data, size_t length, char out[kVersionTextSize]);

// Replaces g_versionText with the extraction of this record (cleared when it
// fails), under g_versionLock. Returns the extraction's result.
bool StoreVersionText(const uint8_t* data, size_t length);

// Empties g_versionText under g_versionLock.
void ClearVersionText();

// Copies g_versionText (NUL-terminated) under g_versionLock; false while it
// is empty.
bool CopyVersionText(char out[kVersionTextSize]);
