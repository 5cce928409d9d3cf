/*
 * Carries out a device's requests to open, write and close files on the host. HandleRequest checks
 * a payload's lengths, passes its fields to Open or to the FileTable, and sends the reply through
 * the sink. Open validates name and mode, opens the file and registers it in the table; later
 * writes and closes must carry the handle this gives. The table's slots are guarded by one mutex,
 * and the table from Process is shared by whoever asks for it.
 */
#include "devices/FileService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace files {

namespace {

// Bytes 00 00 01 02 give 258. Widening before the shift keeps a first byte of 0x80 or more from
// overflowing int.
uint32_t LoadBigEndian(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

void StoreBigEndian(uint32_t value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// The handle bytes fill positions 2 to 5 and the result 6 to 9: handle 1 with result 5 ends the
// frame as 00 00 00 01 00 00 00 05.
void Answer(const AnswerSink& sink, uint8_t subCode, const uint8_t handle[4], uint32_t result) {
    uint8_t answer[kAnswerLength] = {kAnswerCode, subCode};
    std::memcpy(answer + 2, handle, 4);
    StoreBigEndian(result, answer + 6);
    if (sink) sink(answer, sizeof answer);
}

// open(2) flags of an fopen mode already checked by IsFopenMode.
int OpenFlags(const uint8_t* mode, size_t length) {
    // The plus may stand second or third, so "r+b" and "rb+" both open for reading and writing.
    const bool update = std::memchr(mode, '+', length) != nullptr;
    switch (mode[0]) {
    case 'r':
        return update ? O_RDWR : O_RDONLY;
    case 'w':
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    default:
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;  // 'a'
    }
}

}  // namespace

// Accepts a single path component only, because Open appends the name to its directory unchanged.
bool IsBareFileName(const uint8_t* name, size_t length) {
    if (name == nullptr || length == 0 || length > kMaxNameLength) return false;
    // Hidden names, "." and "..".
    if (name[0] == '.') return false;
    for (size_t i = 0; i < length; ++i) {
        switch (name[i]) {
        case 0x00:  // would cut the name short
        case '/':
        case '\\':
        case ':':
            return false;
        default:
            break;
        }
    }
    return true;
}

// A letter, then at most one '+' and one 'b' in either order: "ab+" passes, "r++" and "rbb" do
// not. OpenFlags and fdopen rely on this.
bool IsFopenMode(const uint8_t* mode, size_t length) {
    if (mode == nullptr || length == 0 || length > 3) return false;
    if (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a') return false;
    bool plus = false;
    bool binary = false;
    for (size_t i = 1; i < length; ++i) {
        if (mode[i] == '+' && !plus) {
            plus = true;
        } else if (mode[i] == 'b' && !binary) {
            binary = true;
        } else {
            return false;
        }
    }
    return true;
}

// ---- the table ----

FileTable::~FileTable() { CloseAll(); }

FileTable& FileTable::Process() {
    static FileTable table;
    return table;
}

// The caller holds mutex_ and uses the returned slot only while holding it. Handle 0 is refused
// because it stands for a failed open.
FileTable::Slot* FileTable::FindLocked(uint32_t handle) {
    if (handle == 0) return nullptr;
    for (Slot& slot : slots_) {
        if (slot.file != nullptr && slot.handle == handle) return &slot;
    }
    return nullptr;
}

bool FileTable::InUseLocked(uint32_t handle) const {
    for (const Slot& slot : slots_) {
        if (slot.file != nullptr && slot.handle == handle) return true;
    }
    return false;
}

// Takes over the file only when it returns a handle; on 0 the caller still has to close it.
uint32_t FileTable::Add(std::FILE* file, const std::string& name) {
    if (file == nullptr) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.file != nullptr) continue;
        // Never 0, and never a handle still open (after the counter wraps).
        do {
            ++counter_;
        } while (counter_ == 0 || InUseLocked(counter_));
        slot.file = file;
        const size_t n = std::min(name.size(), kMaxNameLength);
        std::memcpy(slot.name, name.data(), n);
        slot.name[n] = 0;
        slot.bytesWritten = 0;
        slot.handle = counter_;
        return counter_;
    }
    return 0;
}

uint32_t FileTable::Write(uint32_t handle, const uint8_t* data, size_t length) {
    // Held through the write, so that a Close on another thread cannot end the stream in the
    // middle of it.
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = FindLocked(handle);
    if (slot == nullptr) return 0;
    // The file is unbuffered: what fwrite reports has gone to the file.
    // The flush makes sure of it should that ever change.
    const size_t written = length == 0 ? 0 : std::fwrite(data, 1, length, slot->file);
    // Clearing the error state keeps one failed flush from marking the stream for later writes.
    if (std::fflush(slot->file) != 0) std::clearerr(slot->file);
    slot->bytesWritten += static_cast<uint32_t>(written);
    return static_cast<uint32_t>(written);
}

// The slot is freed even when fclose reports an error, since the stream is unusable afterwards.
// Closing the same handle again yields kCloseFailed.
uint32_t FileTable::Close(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = FindLocked(handle);
    if (slot == nullptr) return kCloseFailed;
    const int result = std::fclose(slot->file);
    *slot = Slot();
    return result == 0 ? 0 : kCloseFailed;
}

size_t FileTable::OpenCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const Slot& slot : slots_) count += slot.file != nullptr ? 1 : 0;
    return count;
}

// Locks through OpenCount, so it must not be called with mutex_ held. The answer can be outdated
// by the time Add runs.
bool FileTable::HasFreeSlot() const { return OpenCount() < kSlots; }

void FileTable::CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.file != nullptr) std::fclose(slot.file);
        slot = Slot();
    }
}

// ---- the service ----

FileService::FileService(FileTable& table, std::string directory) : table_(table), directory_(std::move(directory)) {}

// Returns 0 on every failure, with the descriptor or stream closed again.
uint32_t FileService::Open(const uint8_t* name, size_t nameLength, const uint8_t* mode, size_t modeLength) {
    if (!IsBareFileName(name, nameLength) || !IsFopenMode(mode, modeLength)) return 0;
    if (!table_.HasFreeSlot()) return 0;  // nothing is created for a full table

    const std::string bare(reinterpret_cast<const char*>(name), nameLength);
    const std::string path = directory_.empty() ? bare : directory_ + "/" + bare;
    // Never through a symbolic link; non-blocking so that a FIFO cannot
    // hold the program in open().
    const int fd = ::open(path.c_str(), OpenFlags(mode, modeLength) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    struct stat info;
    // Tests the opened descriptor rather than the path, so the check applies to the very file that
    // will be written. Directories, FIFOs and device nodes are turned away.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return 0;
    }
    // Non-blocking mode was needed for open() alone; the stream then works with ordinary blocking
    // calls.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    const std::string modeText(reinterpret_cast<const char*>(mode), modeLength);
    // From here fclose also closes the descriptor; only when fdopen fails must it be closed
    // directly.
    std::FILE* file = ::fdopen(fd, modeText.c_str());
    if (file == nullptr) {
        ::close(fd);
        return 0;
    }
    // Has to come before any other operation on the stream. Without a buffer, Write can report
    // what really reached the file.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const uint32_t handle = table_.Add(file, bare);
    // Another thread may have taken the last slot since the HasFreeSlot test.
    if (handle == 0) std::fclose(file);
    return handle;
}

// False means a short payload or an unknown sub-code, and nothing is sent. A well-formed request
// that fails is still answered and returns true.
bool FileService::HandleRequest(const uint8_t* payload, size_t length, const AnswerSink& answer) {
    if (payload == nullptr || length < 1) return false;
    const uint8_t subCode = payload[0];
    switch (subCode) {
    case kOpen: {
        // sub-code, n, n name bytes, m, m mode bytes
        if (length < 2) return false;
        const size_t nameLength = payload[1];
        // With a five-byte name the mode length is at byte 7 and the mode starts at byte 8, so a
        // one-letter mode needs 9 bytes in all.
        const size_t modeAt = 2 + nameLength;
        if (length < modeAt + 1) return false;
        const size_t modeLength = payload[modeAt];
        if (length < modeAt + 1 + modeLength) return false;
        const uint32_t handle = Open(payload + 2, nameLength, payload + modeAt + 1, modeLength);
        uint8_t handleBytes[4];
        StoreBigEndian(handle, handleBytes);
        // The result is 0 either way; a refused open shows as handle 0.
        Answer(answer, kOpen, handleBytes, 0);
        return true;
    }
    case kWrite: {
        // sub-code, handle (4), L, L data bytes
        if (length < 6) return false;
        const size_t dataLength = payload[5];
        if (length < 6 + dataLength) return false;
        // An unknown handle writes nothing and is answered with a count of 0.
        const uint32_t written = table_.Write(LoadBigEndian(payload + 1), payload + 6, dataLength);
        Answer(answer, kWrite, payload + 1, written);
        return true;
    }
    case kClose: {
        if (length < 5) return false;
        Answer(answer, kClose, payload + 1, table_.Close(LoadBigEndian(payload + 1)));
        return true;
    }
    default:
        return false;
    }
}

}  // namespace files
