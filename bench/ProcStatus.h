// One "<key>: <n> kB" line of /proc/self/status (VmRSS, VmHWM, ...).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The value in kB, or -1 when the key is not there.
inline long StatusKb(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') value = std::atol(line + keyLength + 1);
    std::fclose(f);
    return value;
}
