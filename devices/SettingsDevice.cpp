/*
 * Keeps a copy of a device's settings records in memory, fills it from incoming records and turns
 * it back into write frames. HandleRecord offers a record first to the class hook, then to the
 * device-information handler, and last to the table-driven decoder, which fills store_, sets the
 * received bit and applies the mark rule. Writing runs the other way: ComposeWriteFrame encodes a
 * stored entry, SendWithAck sends it, and WriteMarkedEntries drops the mark once the write has
 * succeeded. The store has to be sized before the link starts, and the link stopped before the
 * members are destroyed.
 */
#include "devices/SettingsDevice.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/FixedText.h"
#include "devices/RecordCodec.h"
#include "package/Catalogue.h"
#include "package/ImageNames.h"
#include "platform/Win32Compat.h"

using records::Record;

namespace {

constexpr int kRecordCount = 255;  // ids of the pending bitmap
constexpr int kEntryBits = 32;     // entries per bitmap word
constexpr size_t kImeiMax = 16;
constexpr size_t kLabelTextMax = 20;
constexpr size_t kGsd4Window = 20;
constexpr size_t kGpsTextMax = 20;
constexpr int kRecord3 = 3;
constexpr int kDirectValueRecord = 127;

using protocol::AccessCommand;

// [0x2C, sub-command]
constexpr uint8_t Access(AccessCommand command) { return static_cast<uint8_t>(command); }

// The buffer is zero-filled and one element longer than count. The result is built from a C
// string, so it ends at the first zero byte: a padded field shows without its padding.
wxString WideText(const uint8_t* bytes, size_t count) {
    std::wstring wide(count + 1, L'\0');
    ::CopyNarrowToWide(&wide[0], reinterpret_cast<const char*>(bytes), count);
    return wxString(wide.c_str());
}

// Keeps code points up to 0xFF as one byte and replaces the rest by '?': U+00E9 stays 0xE9, U+20AC
// becomes 0x3F. One character thus takes exactly one byte of the field.
uint8_t NarrowCharacter(wxUniChar c) {
    const auto value = c.GetValue();
    return value <= 0xFF ? static_cast<uint8_t>(value) : static_cast<uint8_t>('?');
}

}  // namespace

// Looks the product row up once and delegates, so the bootloader values and the accepted images
// come from the same row.
SettingsDevice::SettingsDevice(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode,
                               DeviceClassId deviceClass, const DeviceProfile& profile,
                               const records::RecordTable& table)
    : SettingsDevice(owner, record, bootloaderMode, ProductOfClass(deviceClass), profile, table) {}

// product, profile and table are held by reference and must outlive the object. infoView_ becomes
// null when the owner is null or is no DeviceInfoView; ShowLabel then does nothing.
SettingsDevice::SettingsDevice(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode,
                               const Product& product, const DeviceProfile& profile, const records::RecordTable& table)
    : mrq_device(owner, record, product.bootloaderId, product.bootloaderSerial),
      product_(product),
      profile_(profile),
      table_(table),
      infoView_(dynamic_cast<DeviceInfoView*>(owner)) {
    // Sizes the store before StartLink, since records may arrive as soon as the link runs. A plain
    // record has entries 0 but still needs room for one: 4 entries of 6 bytes take 24 bytes, a
    // plain record of 6 bytes takes 6.
    for (int id : table_.Ids()) {
        const Record* r = table_.Find(id);
        store_[id].assign(std::max<size_t>(1, r->entries) * r->EntrySize(), 0);
    }
    StartLink(bootloaderMode);
    // Called from a constructor, this runs SettingsDevice's own CreateStore even when a derived
    // class overrides it.
    CreateStore();
}

// The link first: its frames may still reach the class's records.
SettingsDevice::~SettingsDevice() { StopLink(); }

// Zeroes the bytes but keeps the vectors' sizes, so pointers from StoredEntry stay valid. The
// identification, module information and access state are left as they are.
void SettingsDevice::CreateStore() {
    ClearMarks();
    for (auto& entries : store_) std::fill(entries.begin(), entries.end(), 0);
    // Without this, RecordReceived would go on reporting records that arrived before the store was
    // cleared.
    std::fill(std::begin(receivedEntries_), std::end(receivedEntries_), 0u);
}

// Mirrors the choices of HandleRecord and HandleInformationRecord: an id reported as held here
// must be one that those store, or a reader would wait for a record that never counts as received.
// A change to the cases there needs the same change here.
bool SettingsDevice::HoldsRecord(int id) {
    const Record* r = table_.Find(id);
    if (r == nullptr || r->ignoredWhenReceived || id > profile_.highestId) return false;
    // Device-information records share the id space; they are no settings.
    switch (id) {
    case protocol::kFirmwareNameRecord:
    case protocol::kIdentificationRecord:
    case protocol::kImeiRecord:
    case protocol::kGsmRecord:
    case protocol::kGpsRecord:
    case protocol::kAccessRecord:
    case protocol::kModuleRecord:
    case protocol::kDiscardedRecord:
        return false;
    case protocol::kVariantNModuleRecord:
        // The same id is a module record on variant N, if the profile says so, and a settings
        // record otherwise. The condition must match the one in HandleInformationRecord.
        return !(profile_.variantNModuleRecord && IsVariantN());
    default:
        return true;
    }
}

bool SettingsDevice::RecordReceived(int id) const {
    const Record* r = table_.Find(id);
    if (r == nullptr) return false;
    const int entries = std::max<int>(1, r->entries);
    // Builds a mask with one bit per entry: 3 entries give binary 111, a plain record gives 1.
    // Shifting a 32-bit value by 32 is undefined, so 32 or more entries use the full mask, and
    // entries past index 31 are not tracked.
    const uint32_t all = entries >= kEntryBits ? ~0u : (1u << entries) - 1u;
    return (receivedEntries_[id] & all) == all;
}

int SettingsDevice::EntryCount(int id) const { return table_.EntryCount(id); }

uint8_t* SettingsDevice::MutableEntry(int id, int index) { return const_cast<uint8_t*>(StoredEntry(id, index)); }

// The one place that turns id and index into an address. Find rejects ids without a table row
// before store_ is indexed, and a plain record accepts index 0 only. The pointer refers into the
// store itself, which is how MutableEntry lets callers change it.
const uint8_t* SettingsDevice::StoredEntry(int id, int index) const {
    const Record* r = table_.Find(id);
    if (r == nullptr || index < 0 || index >= std::max<int>(1, r->entries)) return nullptr;
    const size_t size = r->EntrySize();
    if (store_[id].size() < (index + 1) * size) return nullptr;
    return store_[id].data() + index * size;
}

size_t SettingsDevice::StoredEntrySize(int id) const {
    const Record* r = table_.Find(id);
    return r ? r->EntrySize() : 0;
}

// ---- incoming records ----

int SettingsDevice::HandleRecord(const uint8_t* data, int length) {
    if (data == nullptr || length < 1) return 0;
    const int id = data[0];
    // Ids above the profile's highest are dropped before the class hook sees them.
    if (id > profile_.highestId) return 0;
    // The class hook comes first so that a derived class can take over an id that the information
    // handler or the table would otherwise claim.
    if (HandleClassRecord(data, length)) {
        // The class keeps these whole; any answer is the record.
        receivedEntries_[id] = ~0u;
        return 0;
    }
    // Information records must be taken out before the table lookup, because they share the id
    // space with settings.
    if (HandleInformationRecord(data, static_cast<size_t>(length))) return 0;

    const Record* r = table_.Find(id);
    if (r == nullptr || r->ignoredWhenReceived) return 0;
    const uint8_t* payload = data + 1;
    const size_t payloadLength = static_cast<size_t>(length) - 1;
    int index = 0;
    // An indexed record carries its entry index in the first payload byte. It is checked against
    // the entry count here, and the payload is then passed on whole, index byte included.
    if (r->IsIndexed()) {
        if (payloadLength < 1 || payload[0] >= r->entries) return 0;
        index = payload[0];
    }
    uint8_t* entry = MutableEntry(id, index);
    // A record that fails to decode leaves neither a received bit nor a changed mark, so
    // RecordReceived still shows it as missing.
    if (entry == nullptr || !records::DecodeEntry(*r, payload, payloadLength, profile_.textRule, entry)) return 0;
    // The bound keeps the shift within the 32 bits of the word; later entries are stored but not
    // recorded as received.
    if (index < kEntryBits) receivedEntries_[id] |= 1u << index;
    MarkStored(*r, index);
    return 0;
}

// The table row decides what arrival means for the pending set: Mark queues the entry for writing,
// Unmark takes it off, NotMarked leaves its mark as it was. Overrides are called after the entry's
// bytes are in the store.
void SettingsDevice::MarkStored(const Record& record, int index) {
    switch (record.mark) {
    case records::MarkRule::Mark:
        MarkEntry(record.id, index);
        break;
    case records::MarkRule::NotMarked:
        break;
    case records::MarkRule::Unmark:
        UnmarkEntry(record.id, index);
        break;
    }
}

// Returns true when the record is dealt with, even if it was too short to keep, and false to let
// HandleRecord treat it as a settings record. The length must be at least 1, which HandleRecord
// checks; otherwise n would wrap around.
bool SettingsDevice::HandleInformationRecord(const uint8_t* data, size_t length) {
    const uint8_t* payload = data + 1;
    const size_t n = length - 1;
    switch (data[0]) {
    case protocol::kFirmwareNameRecord: {
        // A record 0 whose name field is empty keeps no name either.
        char text[kVersionTextSize] = {};
        if (StoreFirmwareName(data, length) && CopyFirmwareName(text)) {
            ShowLabel(InfoLabel::DeviceFirmware, WideText(reinterpret_cast<uint8_t*>(text), kVersionTextSize - 1));
        } else {
            ShowLabel(InfoLabel::DeviceFirmware, wxString(profile_.versionFailText));
        }
        return true;
    }
    case protocol::kIdentificationRecord:
        if (n < kIdentificationSize) return true;  // too short: nothing kept
        std::memcpy(identification_, payload, kIdentificationSize);
        if (profile_.serialLabel == SerialLabelRule::SerialText) {
            ShowLabel(InfoLabel::SerialNumber, SerialText(identification_));
        } else {
            // Joins identification bytes 0..5 and 16..23 into 14 characters. SerialText picks
            // 0..5, 14..15 and 18..23 instead, so the two rules can show different serials for the
            // same record.
            uint8_t serial[14];
            std::memcpy(serial, identification_, 6);
            std::memcpy(serial + 6, identification_ + 16, 8);
            ShowLabel(InfoLabel::SerialNumber, WideText(serial, sizeof serial));
        }
        return true;
    case protocol::kImeiRecord:
        ShowLabel(InfoLabel::Imei, WideText(payload, std::min(n, kImeiMax)));
        return true;
    case protocol::kGsmRecord: {
        wxString text = WideText(payload, std::min(n, kLabelTextMax));
        // The text is cut to 20 bytes before the replacement, so "REVISION02" becomes "Rev 02",
        // while a word cut off at the limit stays as it is.
        text.Replace("REVISION", "Rev ");
        ShowLabel(InfoLabel::GsmFirmware, text);
        return true;
    }
    case protocol::kGpsRecord: {
        if (profile_.gpsLabel == GpsLabelRule::GpsText) {
            ShowLabel(InfoLabel::GpsFirmware, GpsText(payload, n));
            return true;
        }
        // By default the text starts after the first payload byte. When the GSD4 pattern begins
        // within the first 20 offsets and the profile asks for it, three bytes are skipped
        // instead.
        size_t start = 1;
        static const uint8_t kGsd4[4] = {'G', 'S', 'D', '4'};
        if (profile_.gpsLabel == GpsLabelRule::SkipGsd4Header && FindPattern(payload, n, kGsd4, 4, kGsd4Window) >= 0)
            start = 3;
        // Testing start against n first keeps the unsigned subtraction from wrapping. With n = 10
        // and start = 3, 7 bytes are shown; with n = 1 and start = 1, the label is empty.
        const size_t count = start < n ? std::min(n - start, kLabelTextMax) : 0;
        ShowLabel(InfoLabel::GpsFirmware, WideText(payload + std::min(start, n), count));
        return true;
    }
    case protocol::kAccessRecord:
        // An empty record leaves the state alone; an answer other than kAccessOpenAnswer counts as
        // locked.
        if (n >= 1)
            accessState_ = payload[0] == protocol::kAccessOpenAnswer ? protocol::kAccessOpen : protocol::kAccessLocked;
        return true;
    case protocol::kModuleRecord: {
        if (n < kModuleRecordSize) return true;  // too short: nothing kept
        moduleInfo_.Assign(payload);
        char text[32];
        ModuleVersionText(text, sizeof text);
        ShowLabel(InfoLabel::SrdFirmware, wxString(text));
        return true;
    }
    case protocol::kDiscardedRecord:
        return true;
    case protocol::kVariantNModuleRecord:
        // Returning false sends the record on to the table decoder, so a device that is not
        // variant N keeps it as an ordinary setting.
        if (!profile_.variantNModuleRecord || !IsVariantN()) return false;  // a settings record
        if (n >= 6) ShowVariantNModuleText(payload);
        return true;
    default:
        return false;
    }
}

// ---- pending set ----

void SettingsDevice::MarkEntry(int id, int index) {
    // Ids 0..254 and indexes 0..31 have a bit; a mark outside that range is ignored silently.
    if (id < 0 || id >= kRecordCount || index < 0 || index >= kEntryBits) return;
    const uint32_t bit = 1u << index;
    // The counter moves only when the bit really changes, so marking an entry twice counts it
    // once. UnmarkEntry keeps the same rule, and code that writes the bitmap directly would break
    // it.
    if ((pendingBitmap_[id] & bit) == 0) {
        pendingBitmap_[id] |= bit;
        ++pendingCounter_;
    }
}

void SettingsDevice::UnmarkEntry(int id, int index) {
    if (id < 0 || id >= kRecordCount || index < 0 || index >= kEntryBits) return;
    const uint32_t bit = 1u << index;
    if ((pendingBitmap_[id] & bit) != 0) {
        pendingBitmap_[id] &= ~bit;
        if (pendingCounter_ != 0) --pendingCounter_;
    }
}

bool SettingsDevice::IsEntryMarked(int id, int index) {
    if (id < 0 || id >= kRecordCount || index < 0 || index >= kEntryBits) return false;
    return (pendingBitmap_[id] & (1u << index)) != 0;
}

bool SettingsDevice::IsRecordMarked(int id) {
    if (id < 0 || id >= kRecordCount) return false;
    return pendingBitmap_[id] != 0;
}

uint8_t SettingsDevice::GetPendingCount() { return pendingCounter_; }

bool SettingsDevice::HasPendingEntries() { return pendingCounter_ != 0; }

// Bitmap and counter must be cleared together, since HasPendingEntries looks only at the counter.
void SettingsDevice::ClearMarks() {
    std::memset(pendingBitmap_, 0, sizeof pendingBitmap_);
    pendingCounter_ = 0;
}

// Adds to the marks already set rather than replacing them; call ClearMarks first for a set of
// exactly these entries.
void SettingsDevice::MarkAllSettings() {
    for (int id : settings_entries::MarkAllIds()) MarkEntry(id, 0);
}

// ---- writing ----

size_t SettingsDevice::ComposeWriteFrame(int id, int index, uint8_t* frame) {
    // The class hook's frame wins. Its 0 means "not mine" and falls through to the table, so a
    // hook cannot use 0 to suppress a record that has a table row.
    if (const size_t special = ComposeClassFrame(id, index, frame)) return special;
    const Record* r = table_.Find(id);
    uint8_t* entry = MutableEntry(id, index);
    if (r == nullptr || entry == nullptr) return 0;
    return records::EncodeEntry(*r, static_cast<uint8_t>(index), entry, frame);
}

std::vector<SettingsEntry> SettingsDevice::SettingsEntries() {
    return settings_entries::WriteBackEntries([this](int id) { return EntryCount(id); });
}

// Composes the complete frame and cuts off the header, whose length follows from the frame's first
// byte. Records framed by the class hook thus come out in the same form as table records.
std::vector<uint8_t> SettingsDevice::EntryBytes(int id, int index) {
    uint8_t frame[records::kMaxFrame];
    const size_t length = ComposeWriteFrame(id, index, frame);
    if (length == 0) return {};
    const size_t header = records::WriteHeaderLength(frame[0]);
    if (length <= header) return {};
    return std::vector<uint8_t>(frame + header, frame + length);
}

size_t SettingsDevice::ComposeEntryFrame(int id, int index, const std::vector<uint8_t>& bytes, uint8_t* frame) {
    // The header is the class's own; only the fields come from `bytes`.
    const size_t length = ComposeWriteFrame(id, index, frame);
    if (length == 0) return 0;
    const size_t header = records::WriteHeaderLength(frame[0]);
    // The saved bytes must match the entry's present size exactly. If the composed frame is 10
    // bytes with a 2-byte header, only a vector of 8 bytes is accepted.
    if (length <= header || length - header != bytes.size()) return 0;
    std::copy(bytes.begin(), bytes.end(), frame + header);
    return length;
}

int SettingsDevice::WriteEntryBytes(int id, int index, const std::vector<uint8_t>& bytes) {
    uint8_t frame[records::kMaxFrame];
    const size_t length = ComposeEntryFrame(id, index, bytes, frame);
    if (length == 0) return 1;
    return SendWithAck(frame, static_cast<uint32_t>(length));
}

// Returns 0 both after an acknowledged write and when there is nothing to send, so a walk over
// many ids does not stop at an indexed record or one the class does not write. WriteIndexedRecord
// returns 1 in such cases.
int SettingsDevice::WriteRecord(int id) {
    if (EntryCount(id) != 0) return 0;  // indexed: written entry by entry
    uint8_t frame[records::kMaxFrame];
    const size_t length = ComposeWriteFrame(id, 0, frame);
    if (length == 0) return 0;
    return SendWithAck(frame, static_cast<uint32_t>(length));
}

int SettingsDevice::WriteIndexedRecord(int id, int index) {
    if (EntryCount(id) == 0 || index < 0 || index >= EntryCount(id)) return 1;
    uint8_t frame[records::kMaxFrame];
    const size_t length = ComposeWriteFrame(id, index, frame);
    if (length == 0) return 1;
    return SendWithAck(frame, static_cast<uint32_t>(length));
}

// With count above 0 only the marked entries are sent; otherwise the plain record is written
// whether marked or not. A failure returns at once and leaves the failed entry and the later ones
// marked. With count 4, marks on 1 and 3 and a failure at 3, entry 1 is unmarked, 3 stays pending
// and the result is -1.
int SettingsDevice::WriteMarkedEntries(int id, int count) {
    if (count > 0) {
        for (int index = 0; index < count; ++index) {
            if (IsEntryMarked(id, index)) {
                // The pause precedes each marked entry, the first included; unmarked entries cost
                // no time.
                if (profile_.indexedWritePauseMs != 0) platform::Sleep(profile_.indexedWritePauseMs);
                if (WriteIndexedRecord(id, index) != 0) return -1;
            }
            UnmarkEntry(id, index);
        }
        return 0;
    }
    if (WriteRecord(id) != 0) return -1;
    UnmarkEntry(id, 0);
    return 0;
}

// ---- images, features, access ----

bool SettingsDevice::AcceptImage(const CatalogueEntry* entry) const {
    return entry != nullptr && ImageNameFits(entry->name, product_.accepted);
}

// Without a link each feature is reported as present. With one, the answer rests on
// identification_, which is all zero until an identification record has been kept.
bool SettingsDevice::HasModuleFeature(int feature) {
    if (CurrentLink() == nullptr) return true;
    return ModuleHasFeature(feature, identification_, profile_.fifthGeneration);
}

void SettingsDevice::SetAccessState(uint8_t state) { accessState_ = state; }

uint8_t SettingsDevice::GetAccessState() { return accessState_; }

// The return value tells only how the sending went. The state itself changes when an access record
// reaches HandleInformationRecord, or through SetAccessState.
int SettingsDevice::SendAccessQuery() {
    const uint8_t command[2] = {protocol::kAccess, Access(AccessCommand::Query)};
    return SendWithAck(command, sizeof command);
}

int SettingsDevice::SendAccessEnd() {
    const uint8_t command[2] = {protocol::kAccess, Access(AccessCommand::End)};
    return SendWithAck(command, sizeof command);
}

// Code points above 0xFFFF are split into surrogates first, so they use two of the 16 places:
// U+1F600 becomes D83D DE00 and yields the bytes 3D 00. "abc" gives 61 62 63 and thirteen bytes
// FF; units after the sixteenth are dropped.
void SettingsDevice::EncodePassword(const wxString& password, uint8_t out[16]) {
    std::u16string units;
    for (wxUniChar c : password) {
        uint32_t v = c.GetValue();
        if (v > 0xFFFF) {
            v -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(v));
        }
    }
    for (size_t i = 0; i < 16; ++i) out[i] = i < units.size() ? static_cast<uint8_t>(units[i] & 0xFF) : 0xFF;
}

int SettingsDevice::SendPassword(const wxString& password) {
    // EncodePassword writes 16 bytes whatever the text's length, so kPasswordBytes may not be
    // smaller than 16.
    uint8_t command[2 + protocol::kPasswordBytes] = {protocol::kAccess, Access(AccessCommand::Password)};
    EncodePassword(password, command + 2);
    return SendWithAck(command, sizeof command);
}

int SettingsDevice::ChangePassword(const wxString& oldPassword, const wxString& newPassword) {
    // Cleared before sending so that a state left from earlier cannot pass for the answer. Success
    // is judged by accessState_ having become nonzero when SendWithAck returns, not by that call's
    // own result.
    accessState_ = 0;
    uint8_t command[2 + 2 * protocol::kPasswordBytes] = {protocol::kAccess, Access(AccessCommand::ChangePassword)};
    EncodePassword(oldPassword, command + 2);
    EncodePassword(newPassword, command + 2 + protocol::kPasswordBytes);
    SendWithAck(command, sizeof command);
    return accessState_ != 0 ? 0 : -1;
}

int SettingsDevice::SendSubCommand(uint8_t code) {
    const uint8_t command[2] = {protocol::kSubCommand, code};
    return SendWithAck(command, sizeof command);
}

// ---- record 3 and the direct value ----

wxString SettingsDevice::GetRecord3Text() {
    const uint8_t* field = StoredEntry(kRecord3, 0);
    if (field == nullptr) return wxString();
    return WideText(field, StoredEntrySize(kRecord3));
}

// Changes only the stored copy: the entry is neither marked nor sent. Clearing the field first
// keeps the tail of a longer old text from showing behind a shorter new one.
void SettingsDevice::SetRecord3Text(const wxString& text) {
    uint8_t* field = MutableEntry(kRecord3, 0);
    if (field == nullptr) return;
    const size_t size = StoredEntrySize(kRecord3);
    std::memset(field, 0, size);
    size_t i = 0;
    for (wxUniChar c : text) {
        if (i == size) break;  // a full field keeps no terminator
        field[i++] = NarrowCharacter(c);
    }
}

namespace {
// HalfPlus25 halves the value and adds 25: 60 gives 30 + 25 = 55. The lowest bit is lost, so 61
// also gives 55. Other codecs send the low byte unchanged.
uint8_t EncodeDirect(DirectValueCodec codec, int value) {
    if (codec == DirectValueCodec::HalfPlus25) return static_cast<uint8_t>(((value >> 1) & 0x7F) + 25);
    return static_cast<uint8_t>(value);
}
}  // namespace

// Undoes EncodeDirect: a stored 55 reads as 2 * 55 - 50 = 60, so a value set as 61 comes back as
// 60. The two formulas must be changed together.
uint8_t SettingsDevice::GetDirectValue() {
    const uint8_t* field = StoredEntry(kDirectValueRecord, 0);
    const uint8_t stored = field ? field[0] : 0;
    if (profile_.directValue == DirectValueCodec::HalfPlus25) return static_cast<uint8_t>(2 * stored - 50);
    return stored;
}

void SettingsDevice::SetDirectValue(int value) {
    if (uint8_t* field = MutableEntry(kDirectValueRecord, 0)) field[0] = EncodeDirect(profile_.directValue, value);
}

// Sends the value straight to the device without touching the stored record; SetDirectValue does
// the reverse and changes only the store.
int SettingsDevice::SendDirectValue(int value) {
    const uint8_t command[2] = {protocol::kDirectValue, EncodeDirect(profile_.directValue, value)};
    return SendWithAck(command, sizeof command);
}

// ---- what the device said about itself ----

bool SettingsDevice::ModuleVersionText(char* destination, size_t capacity) const {
    std::string text;
    const bool result = FormatModuleVersion(identification_, moduleInfo_, text);
    if (destination != nullptr && capacity > 0) {
        // One byte is kept for the terminator, so a longer text is cut to capacity - 1 characters.
        // The return value does not tell of the cut.
        const size_t n = std::min(text.size(), capacity - 1);
        std::memcpy(destination, text.data(), n);
        destination[n] = 0;
    }
    return result;
}

int SettingsDevice::FindPattern(const uint8_t* buffer, size_t bufferLength, const uint8_t* pattern,
                                size_t patternLength, size_t count) {
    if (buffer == nullptr || pattern == nullptr || patternLength == 0 || patternLength > bufferLength) return -1;
    // Limits the search both by count and by the last offset at which the whole pattern still
    // fits. For a 4-byte pattern and count 20, a 30-byte buffer is tried at offsets 0..19, a
    // 10-byte one at 0..6. The length check above keeps the subtraction from wrapping.
    const size_t lastStart = std::min(count, bufferLength - patternLength + 1);
    for (size_t i = 0; i < lastStart; ++i) {
        if (std::memcmp(buffer + i, pattern, patternLength) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Needs all kIdentificationSize bytes of the record, as it reads up to byte 23.
wxString SettingsDevice::SerialText(const uint8_t id[kIdentificationSize]) {
    char text[15];
    std::memcpy(text, id, 6);
    std::memcpy(text + 6, id + 14, 2);
    std::memcpy(text + 8, id + 18, 6);
    text[14] = 0;
    wchar_t wide[15];
    ::CopyNarrowToWide(wide, text, 14);
    return wxString(wide);
}

// Gives "-" when there is no text byte, when the first one is 0xFF, or when module feature 0 is
// absent. Otherwise up to 20 bytes are taken, and the zeroed buffer supplies the terminator.
wxString SettingsDevice::GpsText(const uint8_t* payload, size_t length) {
    // The text starts at the payload's second byte.
    if (payload == nullptr || length < 2 || payload[1] == 0xFF || !HasModuleFeature(0)) return wxString("-");
    char text[kGpsTextMax + 1] = {};
    std::memcpy(text, payload + 1, std::min(length - 1, kGpsTextMax));
    wchar_t wide[kGpsTextMax + 1];
    ::CopyNarrowToWide(wide, text, kGpsTextMax);
    return wxString(wide);
}

void SettingsDevice::ShowLabel(InfoLabel which, const wxString& text) {
    if (infoView_ != nullptr) infoView_->SetLabelText(which, text);
}

// Takes six bytes, so the caller checks the length first. The text goes to the same label as that
// of the module record, and the later of the two stays.
void SettingsDevice::ShowVariantNModuleText(const uint8_t bytes[6]) {
    const std::string text = VariantNModuleText(bytes);
    wchar_t wide[16];
    ::CopyNarrowToWide(wide, text.c_str(), text.size());
    ShowLabel(InfoLabel::SrdFirmware, wxString(wide));
}
