// The file service's requests and answers as bytes, and a file's contents,
// for the tests that drive the service directly or over the link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace filetest {

using Bytes = std::vector<uint8_t>;

// Copies the characters without a terminator; the requests carry lengths instead.
inline Bytes Str(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Most significant byte first: 0x01020304 becomes 01 02 03 04. Answer uses it for the result as
// well.
inline Bytes HandleBytes(uint32_t h) {
    return {static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8),
            static_cast<uint8_t>(h)};
}

// Layout is 0, name length, name, mode length, mode. Each length is a single byte, so both parts
// must stay within 255 bytes.
inline Bytes OpenRequest(const Bytes& name, const Bytes& mode) {
    Bytes r = {0, static_cast<uint8_t>(name.size())};
    r.insert(r.end(), name.begin(), name.end());
    r.push_back(static_cast<uint8_t>(mode.size()));
    r.insert(r.end(), mode.begin(), mode.end());
    return r;
}
inline Bytes OpenRequest(const std::string& name, const std::string& mode) { return OpenRequest(Str(name), Str(mode)); }

// Layout is 1, the four handle bytes, the data length in one byte, then the data, which may have
// at most 255 bytes.
inline Bytes WriteRequest(uint32_t handle, const Bytes& data) {
    Bytes r = {1};
    Bytes h = HandleBytes(handle);
    r.insert(r.end(), h.begin(), h.end());
    r.push_back(static_cast<uint8_t>(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

inline Bytes CloseRequest(uint32_t handle) {
    Bytes r = {3};
    Bytes h = HandleBytes(handle);
    r.insert(r.end(), h.begin(), h.end());
    return r;
}

// The answer record 0x30: sub-command, handle, result.
inline Bytes Answer(uint8_t sub, uint32_t handle, uint32_t result) {
    // With the two four-byte numbers the answer has 10 bytes.
    Bytes a = {0x30, sub};
    Bytes h = HandleBytes(handle);
    Bytes v = HandleBytes(result);
    a.insert(a.end(), h.begin(), h.end());
    a.insert(a.end(), v.begin(), v.end());
    return a;
}

// Reads bytes 2 to 5, the inverse of HandleBytes. An answer too short to hold them gives 0, which
// looks the same as a handle of 0.
inline uint32_t HandleOf(const Bytes& answer) {
    return answer.size() < 6
               ? 0
               : (uint32_t{answer[2]} << 24) | (uint32_t{answer[3]} << 16) | (uint32_t{answer[4]} << 8) | answer[5];
}

// Binary mode keeps line ends unchanged. A file that cannot be opened gives an empty string, just
// like an empty file.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace filetest
