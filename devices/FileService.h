// The host file service of the fifth-generation devices (record 79): the
// device asks the host to open a file by a bare name, write to it and close
// it again; each request is answered with a 10-byte command
// [0x30, sub-code, handle (u32 BE), result (u32 BE)] (the bytes are in
// common/Protocol.h).
//
// The files live in one directory (the program's working directory) and
// only bare names are taken: no directory part, no drive, no "." or "..",
// no hidden names, no NUL inside the name. Only the fopen modes of the C
// language are taken (r, w or a, then at most one '+' and one 'b'); a mode
// the C library would interpret any other way is refused before it reaches
// the file system. Only regular files are opened, never through a symbolic
// link. What a write reports as written has reached the file before the
// answer goes out.
//
// Open files are kept in a FileTable of ten slots. The program keeps one
// table for the whole process, which hands out every handle, so two device
// objects never hand out the same handle while it is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "common/Protocol.h"

namespace files {

constexpr uint8_t kAnswerCode = protocol::kFileAnswer;
constexpr size_t kAnswerLength = protocol::kFileAnswerLength;
constexpr uint8_t kOpen = protocol::kFileOpen;
constexpr uint8_t kWrite = protocol::kFileWrite;
constexpr uint8_t kClose = protocol::kFileClose;
constexpr size_t kSlots = 10;
constexpr size_t kMaxNameLength = 255;
// The close answer for a handle that is not open.
constexpr uint32_t kCloseFailed = 0xFFFFFFFFu;

// A bare file name for the service's directory: not empty, at most 255
// bytes, no NUL, '/', '\\' or ':', not starting with '.' (which also
// refuses "." and "..").
bool IsBareFileName(const uint8_t* name, size_t length);
// One of the fifteen fopen modes: r, w or a, then optionally '+' and 'b'
// in either order.
bool IsFopenMode(const uint8_t* mode, size_t length);

// Ten slots of open files and the handle counter. Handles are never 0 and
// never one that a slot still holds.
class FileTable {
public:
    FileTable() = default;
    ~FileTable();  // closes what is still open
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    // The table the device objects of this process share.
    static FileTable& Process();

    // Takes `file` into the first free slot: its new handle, or 0 when every
    // slot is taken (the file is then left to the caller).
    uint32_t Add(std::FILE* file, const std::string& name);
    // Writes to the file with this handle and flushes it: the bytes written,
    // 0 for handle 0 or an unknown handle.
    uint32_t Write(uint32_t handle, const uint8_t* data, size_t length);
    // Closes the file with this handle and frees its slot: 0, or
    // kCloseFailed for handle 0, an unknown handle or a failed close.
    uint32_t Close(uint32_t handle);

    size_t OpenCount() const;
    bool HasFreeSlot() const;
    // Closes every open file (for tests and fuzzers that reuse a table).
    void CloseAll();

private:
    struct Slot {
        std::FILE* file = nullptr;
        char name[kMaxNameLength + 1] = {};
        uint32_t bytesWritten = 0;
        uint32_t handle = 0;
    };
    Slot* FindLocked(uint32_t handle);
    bool InUseLocked(uint32_t handle) const;

    mutable std::mutex mutex_;
    Slot slots_[kSlots];
    uint32_t counter_ = 0;  // last handle handed out
};

// Receives each 10-byte answer (sent to the device).
using AnswerSink = std::function<void(const uint8_t* answer, size_t length)>;

class FileService {
public:
    // Files are opened in `directory`; empty means the working directory.
    explicit FileService(FileTable& table = FileTable::Process(), std::string directory = std::string());

    // One request: the payload of record 79 after the record id (byte 0 is
    // the sub-code). A known sub-code whose request is complete is
    // answered through `answer`; anything else is ignored. True when an
    // answer was given.
    bool HandleRequest(const uint8_t* payload, size_t length, const AnswerSink& answer);

    const std::string& Directory() const { return directory_; }

private:
    uint32_t Open(const uint8_t* name, size_t nameLength, const uint8_t* mode, size_t modeLength);

    FileTable& table_;
    std::string directory_;
};

}  // namespace files
