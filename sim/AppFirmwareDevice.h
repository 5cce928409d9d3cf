// A simulated device running its application firmware: it answers the
// information requests with its device-information records, the access
// commands (optionally locked with a password), every settings record
// request with its stored settings in its platform's layout, and stores the
// settings the host writes, recording every write frame. Its settings are
// generated from a seed, so that tests can make many different devices.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sim/FramedDevice.h"

namespace sim {

// How the firmware keeps one field of a settings record; each kind is
// generated in a form the host stores and writes back unchanged.
enum class SimFieldKind : uint8_t {
    Raw,            // any bytes
    Text,           // up to `size` characters (no 0x00 / 0xFF), then 0x00 and 0xFF fill
    ShortText,      // as Text with at most `arg` characters
    ZeroText,       // up to size - 1 characters, zero filled
    Str,            // up to `size` non-zero bytes, zero filled
    Bits,           // one byte, only the bits of `arg` used
    Flag,           // one byte, 0 or 1
    Zero,           // always zero
    Below,          // one byte, a number below `arg`
    Fixed,          // one byte, always `arg`
    EntryCounters,  // one byte: high nibble the record's entry count, low nibble the entry's index + 1
};

struct SimField {
    SimFieldKind kind;
    uint8_t size;
    uint8_t arg;
};

struct SimRecordLayout {
    uint8_t id;
    uint8_t entries;  // 0: a plain record
    std::vector<SimField> fields;

    size_t EntrySize() const;
};

struct SettingsLayout {
    std::vector<SimRecordLayout> records;
    const SimRecordLayout* Find(int id) const;
};

// The settings records of product id 4.
const SettingsLayout& Mrq01SettingsLayout();
// The settings records of product ids 7 (mrq03), 8 and 10 (mrq04, mrq04_93:
// the same records) and 9 (mrq04_92).
const SettingsLayout& Mrq03SettingsLayout();
const SettingsLayout& Mrq04SettingsLayout();
const SettingsLayout& Mrq04_92SettingsLayout();
// The settings records of product ids 11 (mrq05_94) and 12 (mrq05_D2).
const SettingsLayout& Mrq05_94SettingsLayout();
const SettingsLayout& Mrq05_D2SettingsLayout();
// The layout a product id's firmware keeps, or null.
const SettingsLayout* SettingsLayoutForProduct(uint16_t productId);

class AppFirmwareDevice : public FramedDevice {
public:
    // Settings: per record id, its entries (one for a plain record), each
    // the bytes the firmware sends after the id (and the entry index).
    using Settings = std::map<int, std::vector<std::vector<uint8_t>>>;

    AppFirmwareDevice(uint16_t productId, std::wstring serial, std::wstring product, const SettingsLayout& layout,
                      uint32_t seed, std::string firmwareName = "QF1A.01.047.0000");

    // The running firmware name, sent as the fifth text field of record 0.
    void SetFirmwareName(const std::string& name);
    std::string FirmwareName() const;

    // Settings as generated from the seed (also the state after construction).
    void ResetToFactorySettings();
    Settings GetSettings() const;
    // Replaces one stored entry (its bytes after id and index).
    void SetEntry(int id, int index, std::vector<uint8_t> bytes);

    // Every settings write frame received ([0x01, id, ...] and [0x02, id, index, ...]).
    std::vector<std::vector<uint8_t>> ReceivedWrites() const;
    void ClearReceivedWrites();
    // Takes a settings write frame as if it had arrived over the link.
    void ApplyWrite(const std::vector<uint8_t>& payload);

    // The payload (after the record id) of a device-information record
    // (0, 61, 63, 64, 65, 77).
    void SetInfoRecord(uint8_t recordId, std::vector<uint8_t> payload);
    // When a received payload equals `request`, answer with `frames` (each a
    // whole payload, record id first) instead; an empty list answers nothing.
    void SetAnswer(std::vector<uint8_t> request, std::vector<std::vector<uint8_t>> frames);
    // The next `count` requests for settings record `id` ([0x03, id]) are
    // acknowledged but not answered (UINT32_MAX: none ever is); later ones
    // are answered again. Comes before a scripted answer; 0 turns it off.
    void SetRecordSilence(int id, uint32_t count);
    // The settings records whose request the firmware has answered (every
    // entry of the record sent), since it was made.
    std::set<int> AnsweredRecords() const;
    // How often each settings record was asked for.
    std::map<int, uint32_t> RecordRequests() const;

    // Empty: no password, access always open. Otherwise locked until the
    // password arrives, and again after the end-of-access command.
    void SetPassword(const std::string& password);
    bool IsLocked() const;
    // The direct value last set with command 0x29.
    uint8_t DirectValue() const;

    // Called (on the host's writing thread, after the acknowledgement) when
    // the host asks the firmware to restart into its bootloader (0xFC).
    // Default: nothing. Set it before the device is in use.
    std::function<void()> onEnterBootloader;
    // Called (on the host's writing thread, outside the device's lock) with
    // every payload-sum frame after the firmware has answered it; the
    // frames it returns are sent next. Default: none. Set it before use.
    std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& payload)> afterFrame;

protected:
    void OnFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode) override;

private:
    void GenerateInfoRecords(std::mt19937& random);
    std::vector<std::vector<uint8_t>> AnswerLocked(const uint8_t* payload, uint32_t n, bool& enterBootloader);
    std::vector<uint8_t> Record0Locked() const;
    void StoreWriteLocked(const uint8_t* payload, uint32_t n);
    static void PasswordBytes(const std::string& password, uint8_t out[16]);

    const SettingsLayout& layout_;
    const uint32_t seed_;

    mutable std::mutex mutex_;  // everything below
    std::string firmwareName_;
    Settings settings_;
    std::map<uint8_t, std::vector<uint8_t>> info_;
    std::map<std::vector<uint8_t>, std::vector<std::vector<uint8_t>>> answers_;
    std::map<int, uint32_t> silentRequests_;  // record id -> requests still to leave unanswered
    std::set<int> answered_;                  // settings records answered
    std::map<int, uint32_t> requests_;        // settings record -> requests received
    std::vector<std::vector<uint8_t>> writes_;
    std::string password_;
    bool locked_ = false;
    uint8_t directValue_ = 0;
};

}  // namespace sim
