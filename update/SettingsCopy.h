// The saved copy of a device's settings: written before the device is
// flashed, read back to write the settings to the device again after an
// update that could not. Plain text, one line per stored entry, closed by a
// checksum over everything before it (docs/settings-copy.md). No windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SettingsCopy {
    static constexpr int kFormatVersion = 1;

    struct Entry {
        int id = 0;
        int index = 0;               // 0 for a plain record
        std::vector<uint8_t> bytes;  // the stored bytes the write frame carries
    };

    uint16_t productId = 0;
    std::string serial;            // as the device list shows it
    std::string firmware;          // what the device ran when the copy was taken
    std::string image;             // what it was going to be flashed with
    std::string created;           // UTC, ISO 8601 with milliseconds
    bool writtenBack = false;      // every entry has been written back
    std::vector<int> notReceived;  // records asked for that never arrived
    std::vector<Entry> entries;
};

// The file's text, and the copy read from one. Parse refuses (false, with a
// reason a person can read) a text that is not a copy of this format, has a
// bad checksum or a line out of range.
std::string FormatSettingsCopy(const SettingsCopy& copy);
bool ParseSettingsCopy(const std::string& text, SettingsCopy& copy, std::string& error);

// The checksum line's value: CRC-32 as zlib computes it (IEEE 802.3,
// reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF).
uint32_t SettingsCopyCrc32(const char* data, size_t length);

// The folder that holds the copies of every device, newest last by name.
class SettingsCopyStore {
public:
    // Copies kept per device; older ones are removed when a new one is saved.
    static constexpr size_t kKeptCopies = 10;
    // Larger files are refused unread.
    static constexpr size_t kMaxFileBytes = 1 << 20;

    explicit SettingsCopyStore(std::string folder);
    // $XDG_STATE_HOME/mrq03-configure, else ~/.local/state/mrq03-configure.
    static SettingsCopyStore ForUser();

    const std::string& Folder() const { return folder_; }

    // Writes a new copy: temporary file, flushed to disk, renamed into place,
    // readable by the user alone. `path` names the file written.
    bool Save(const SettingsCopy& copy, std::string& path, std::string& error) const;
    // Replaces an existing copy the same way (to mark it written back).
    bool Rewrite(const std::string& path, const SettingsCopy& copy, std::string& error) const;
    bool Load(const std::string& path, SettingsCopy& copy, std::string& error) const;

    enum class Lookup { None, Found, Damaged };
    // The newest copy of this device that was not written back. Damaged:
    // the newest file of the device could not be read (`error` says why).
    Lookup FindPending(uint16_t productId, const std::string& serial, std::string& path, SettingsCopy& copy,
                       std::string& error) const;

    // The newest readable copy of every device of one product, whether
    // written back or not, oldest device first (files that cannot be read
    // are passed over).
    struct Stored {
        std::string path;
        SettingsCopy copy;
    };
    std::vector<Stored> NewestCopiesOfProduct(uint16_t productId) const;

    // The start of the file names of one device's copies: the serial is
    // reduced to characters that are safe in a file name.
    static std::string FilePrefix(uint16_t productId, const std::string& serial);

private:
    std::vector<std::string> CopiesOf(uint16_t productId, const std::string& serial) const;
    std::vector<std::string> NamesStartingWith(const std::string& prefix) const;
    bool WriteAtomically(const std::string& path, const std::string& text, std::string& error) const;
    void Prune(uint16_t productId, const std::string& serial) const;

    std::string folder_;
};

// "2026-12-15T13:36:23.123Z" for now.
std::string UtcTimestamp();
