/*
 * Plays the device side of the settings link: a layout table describes each record, a seeded
 * generator fills it with bytes, and host frames then read, overwrite and log it. OnFrame hands a
 * payload to AnswerLocked, which works out the reply frames under mutex_; sending and callbacks
 * follow once the mutex is released. Silences and scripted answers set by a test are consulted
 * before the built-in protocol. The layout fixes both the length of an entry and the write command
 * a record accepts. Methods whose names end in Locked expect the caller to hold mutex_.
 */
#include "sim/AppFirmwareDevice.h"

#include <algorithm>
#include <cstring>

#include "common/DeviceRecord.h"

namespace sim {

namespace {

constexpr uint8_t kWriteRecord = 0x01;
constexpr uint8_t kWriteEntry = 0x02;
constexpr uint8_t kRequestRecord = 0x03;
constexpr uint8_t kSubCommand = 0x20;
constexpr uint8_t kDirectValue = 0x29;
constexpr uint8_t kAccess = 0x2C;
constexpr uint8_t kEnterBootloader = 0xFC;
constexpr uint8_t kAccessRecord = 76;

// Information request code -> the device-information record that answers it.
uint8_t InfoRecordFor(uint8_t code) {
    // 0xFF means that no record answers the code. Zero is a genuine result, the id of record 0, so
    // callers must compare with 0xFF and not test for zero.
    switch (code) {
    case 0x0D:
        return 0;
    case 0x0E:
        return 61;
    case 0x13:
        return 63;
    case 0x0F:
        return 64;
    case 0x10:
        return 65;
    case 0x2B:
        return 77;
    default:
        return 0xFF;
    }
}

// The meaning of `arg` depends on the kind: a mask for Bits, a character limit for ShortText, an
// exclusive upper bound for Below, the value itself for Fixed. The other kinds ignore it, so the
// default 0 suits them.
SimField F(SimFieldKind kind, uint8_t size, uint8_t arg = 0) { return SimField{kind, size, arg}; }
SimField Raw(uint8_t size) { return F(SimFieldKind::Raw, size); }

// Records are added grouped by shape and sorted at the end. Each id may appear only once:
// ResetToFactorySettings appends entries by id, while Find returns the first match, so a duplicate
// would give one record the entries of both.
SettingsLayout BuildMrq01Layout() {
    std::vector<SimRecordLayout> r;
    // An entry count of 0 means that frames carry no index byte; one entry is still generated and
    // stored.
    auto plain = [&](int id, std::vector<SimField> fields) {
        r.push_back({static_cast<uint8_t>(id), 0, std::move(fields)});
    };
    auto indexed = [&](int id, int entries, std::vector<SimField> fields) {
        r.push_back({static_cast<uint8_t>(id), static_cast<uint8_t>(entries), std::move(fields)});
    };
    for (int id : {5,  7,  9,  10, 11, 15, 16, 18,  19,  20,  21,  22,  23,  29,  31,  33,  35,  36,
                   37, 40, 42, 43, 44, 54, 57, 120, 121, 122, 123, 124, 127, 128, 129, 133, 141, 142})
        plain(id, {Raw(1)});
    for (int id : {6, 12, 13, 17, 30, 38, 39, 41, 48, 140, 152}) plain(id, {Raw(2)});
    for (int id : {4, 52, 53, 55, 56, 136, 137}) plain(id, {Raw(4)});
    plain(3, {F(SimFieldKind::Text, 16)});
    for (int id : {8, 45, 46}) plain(id, {F(SimFieldKind::Text, 25)});
    plain(32, {F(SimFieldKind::Text, 4)});
    plain(49, {F(SimFieldKind::Text, 48)});
    for (int id : {50, 51}) plain(id, {F(SimFieldKind::Text, 32)});
    plain(14, {F(SimFieldKind::Bits, 1, 0x7F)});
    indexed(24, 10, {Raw(40)});
    for (int id : {25, 26, 27}) plain(id, {F(SimFieldKind::ZeroText, 60)});
    indexed(28, 5, {Raw(2), F(SimFieldKind::Zero, 14)});
    plain(34, {F(SimFieldKind::Bits, 1, 0x03)});
    indexed(58, 4, {Raw(50)});
    // An entry is 25 + 1 = 26 bytes, the last limited to its low four bits. A request for this
    // record yields 16 frames of 28 payload bytes: id, index, entry.
    indexed(59, 16, {Raw(25), F(SimFieldKind::Bits, 1, 0x0F)});
    plain(131, {F(SimFieldKind::Bits, 1, 0xCF)});
    // At most 16 of the 25 bytes hold characters, so a terminator is always present, at offset 16
    // at the latest.
    for (int id : {134, 135}) plain(id, {F(SimFieldKind::ShortText, 25, 16)});
    for (int id : {138, 139}) plain(id, {F(SimFieldKind::Text, 60)});
    plain(143, {F(SimFieldKind::Flag, 1)});
    // Neighbouring Raw fields draw one byte after another, so this split generates the same 85
    // bytes as a single Raw(85) would.
    indexed(144, 4, {Raw(1), Raw(24), Raw(60)});
    plain(145, {F(SimFieldKind::Bits, 1, 0x03)});
    plain(146, {F(SimFieldKind::Bits, 1, 0x07)});
    for (int id : {151, 153, 154}) plain(id, {F(SimFieldKind::Str, 60)});
    // The order matters beyond lookup: records draw from one random stream in this order, so
    // adding or moving a record changes the generated bytes of those after it for the same seed.
    std::sort(r.begin(), r.end(), [](const SimRecordLayout& a, const SimRecordLayout& b) { return a.id < b.id; });
    return SettingsLayout{std::move(r)};
}

// Both bounds are inclusive. The distribution works on int because the standard does not allow
// uint8_t as its result type.
uint8_t RandomByte(std::mt19937& random, int low, int high) {
    return static_cast<uint8_t>(std::uniform_int_distribution<int>(low, high)(random));
}

// Text characters never include the terminators 0x00 and 0xFF.
void GenerateText(std::mt19937& random, uint8_t* out, size_t size, size_t maxChars, uint8_t pad) {
    // `maxChars` is itself a possible length and must not exceed `size`, as the loop writes that
    // many bytes without a further check.
    const size_t count = std::uniform_int_distribution<size_t>(0, maxChars)(random);
    for (size_t i = 0; i < count; ++i) out[i] = RandomByte(random, 0x01, 0xFE);
    // A text that fills its field has no terminator. Otherwise, with size 25 and 3 characters, the
    // 0x00 goes to offset 3 and the pad to the remaining 21 bytes.
    if (count < size) {
        out[count] = 0x00;
        std::memset(out + count + 1, pad, size - count - 1);
    }
}

// Fields are laid out back to back in layout order. The buffer starts zeroed, so a kind that
// writes less than its field leaves zeros behind, which Zero and Str rely on. `index` matters only
// to EntryCounters.
std::vector<uint8_t> GenerateEntry(std::mt19937& random, const SimRecordLayout& record, int index) {
    std::vector<uint8_t> entry(record.EntrySize(), 0);
    size_t at = 0;
    for (const SimField& f : record.fields) {
        uint8_t* out = entry.data() + at;
        at += f.size;
        switch (f.kind) {
        case SimFieldKind::Raw:
            for (size_t i = 0; i < f.size; ++i) out[i] = RandomByte(random, 0, 255);
            break;
        case SimFieldKind::Text:
            GenerateText(random, out, f.size, f.size, 0xFF);
            break;
        case SimFieldKind::ShortText:
            // Taking the smaller value keeps a limit larger than the field from writing past its
            // end.
            GenerateText(random, out, f.size, std::min(f.arg, f.size), 0xFF);
            break;
        case SimFieldKind::ZeroText:
            // One byte is held back for the terminator, so the field size must be at least 1 or
            // the unsigned subtraction wraps.
            GenerateText(random, out, f.size, f.size - 1u, 0x00);
            break;
        case SimFieldKind::Str: {
            // Unlike Text, this kind may contain 0xFF and may use the whole field; the rest keeps
            // the zeros of the fresh buffer.
            const size_t count = std::uniform_int_distribution<size_t>(0, f.size)(random);
            for (size_t i = 0; i < count; ++i) out[i] = RandomByte(random, 0x01, 0xFF);
            break;
        }
        case SimFieldKind::Bits:
            // With mask 0xCF, a drawn 0xF7 is stored as 0xC7.
            out[0] = RandomByte(random, 0, 255) & f.arg;
            break;
        case SimFieldKind::Flag:
            out[0] = RandomByte(random, 0, 1);
            break;
        case SimFieldKind::Zero:
            break;
        case SimFieldKind::Fixed:
            out[0] = f.arg;
            break;
        case SimFieldKind::EntryCounters:
            // Entry 0 of a five-entry record gets 0x51 and entry 4 gets 0x55. Each nibble wraps at
            // 16.
            out[0] = static_cast<uint8_t>(((record.entries & 0x0F) << 4) | ((index + 1) & 0x0F));
            break;
        case SimFieldKind::Below:
            // The bound is exclusive, so `arg` must be at least 1 for the range to be valid.
            out[0] = RandomByte(random, 0, f.arg - 1);
            break;
        }
    }
    return entry;
}

std::vector<uint8_t> Digits(std::mt19937& random, size_t count) {
    std::vector<uint8_t> digits(count);
    for (auto& d : digits) d = RandomByte(random, '0', '9');
    return digits;
}

// Pass false for `terminate` when more bytes are to follow the text, as the NUL would otherwise
// end up in the middle.
std::vector<uint8_t> Bytes(const char* text, bool terminate = true) {
    std::vector<uint8_t> bytes(text, text + std::strlen(text));
    if (terminate) bytes.push_back(0);
    return bytes;
}

}  // namespace

// Counts only the field bytes; the id and index that precede them in a frame are not included.
size_t SimRecordLayout::EntrySize() const {
    size_t size = 0;
    for (const SimField& f : fields) size += f.size;
    return size;
}

// The result points into `records`, so it stays valid only while that vector is unchanged.
const SimRecordLayout* SettingsLayout::Find(int id) const {
    for (const SimRecordLayout& r : records) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

const SettingsLayout& Mrq01SettingsLayout() {
    // Built on the first call, which the language makes thread-safe, and kept until the program
    // ends. Devices hold a reference to the layout, so it has to last that long.
    static const SettingsLayout layout = BuildMrq01Layout();
    return layout;
}

const SettingsLayout* SettingsLayoutForProduct(uint16_t productId) {
    switch (productId) {
    case 4:
        return &Mrq01SettingsLayout();
    case 7:
        return &Mrq03SettingsLayout();
    case 8:
    case 10:
        return &Mrq04SettingsLayout();
    case 9:
        return &Mrq04_92SettingsLayout();
    case 11:
        return &Mrq05_94SettingsLayout();
    case 12:
        return &Mrq05_D2SettingsLayout();
    default:
        return nullptr;
    }
}

// Only a reference to `layout` is kept, so the layout must outlive the device.
AppFirmwareDevice::AppFirmwareDevice(uint16_t productId, std::wstring serial, std::wstring product,
                                     const SettingsLayout& layout, uint32_t seed, std::string firmwareName)
    : FramedDevice(DEVICE_VENDOR_ID, productId, std::move(serial), std::move(product)),
      layout_(layout),
      seed_(seed),
      firmwareName_(std::move(firmwareName)) {
    ResetToFactorySettings();
}

// A new generator is started from the stored seed each time, so every reset brings back the same
// bytes. The generated information records are replaced too, while password, firmware name,
// scripted answers, silences and logs stay as they are.
void AppFirmwareDevice::ResetToFactorySettings() {
    std::mt19937 random(seed_);
    Settings settings;
    for (const SimRecordLayout& record : layout_.records) {
        auto& entries = settings[record.id];
        // A plain record has 0 entries in the layout but needs one stored entry, hence the minimum
        // of 1.
        for (int i = 0; i < std::max<int>(1, record.entries); ++i) entries.push_back(GenerateEntry(random, record, i));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = std::move(settings);
    // This writes info_ without locking and continues the random stream the settings used, so it
    // must run under the lock and after the settings are generated.
    GenerateInfoRecords(random);
    directValue_ = 0;
}

void AppFirmwareDevice::GenerateInfoRecords(std::mt19937& random) {
    // Identification: serial digits at 0..4 and 16..23, module type 'B'
    // (byte 5), feature bytes 6, 7, 11 and module generation '2' (byte 10).
    std::vector<uint8_t> id = Digits(random, 5);
    // These eleven characters fill bytes 5 to 15, which puts the eight tail digits at 16 and makes
    // the record 24 bytes long.
    for (char c : std::string("B1A00210000")) id.push_back(static_cast<uint8_t>(c));
    std::vector<uint8_t> tail = Digits(random, 8);
    id.insert(id.end(), tail.begin(), tail.end());
    info_[61] = id;

    // Two fixed digits, 13 drawn ones and a NUL give 16 bytes.
    std::vector<uint8_t> imei = Bytes("35", false);
    std::vector<uint8_t> rest = Digits(random, 13);
    imei.insert(imei.end(), rest.begin(), rest.end());
    imei.push_back(0);
    info_[63] = imei;

    info_[64] = Bytes("REVISION 13.00.007");
    std::vector<uint8_t> gps = {0x01, 0x02, 0x03};
    std::vector<uint8_t> gpsText = Bytes("GSD4e_4.1.2-P1");
    gps.insert(gps.end(), gpsText.begin(), gpsText.end());
    info_[65] = gps;

    // Module record: name at 2..5, version text with its NUL at 8..14.
    std::vector<uint8_t> module = {0x00, 0x01, 'L', 'O', 'O', 'M', 0x00, 0x00};
    std::vector<uint8_t> version = Bytes("01.047");
    module.insert(module.end(), version.begin(), version.end());
    // The name part and version take 8 + 7 = 15 bytes; zeros fill the record up to 23.
    module.resize(23, 0);
    info_[77] = module;
}

// Built anew for each request, so a changed firmware name shows in the next answer. The leading 0
// is the record id, which the payloads in info_ do not contain.
std::vector<uint8_t> AppFirmwareDevice::Record0Locked() const {
    std::vector<uint8_t> record = {0};
    for (const char* field : {"WARDEN", "HGW30RS", "HW 1.0", "BOOT 1.2"}) {
        std::vector<uint8_t> bytes = Bytes(field);
        record.insert(record.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> name = Bytes(firmwareName_.c_str());
    record.insert(record.end(), name.begin(), name.end());
    return record;
}

void AppFirmwareDevice::SetFirmwareName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    firmwareName_ = name;
}

std::string AppFirmwareDevice::FirmwareName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmwareName_;
}

AppFirmwareDevice::Settings AppFirmwareDevice::GetSettings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

void AppFirmwareDevice::SetEntry(int id, int index, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = settings_.find(id);
    // An unknown id or an index out of range is ignored silently. The length is not compared with
    // the layout, so a test can store an entry of another size and have it sent as it is.
    if (it != settings_.end() && index >= 0 && static_cast<size_t>(index) < it->second.size())
        it->second[index] = std::move(bytes);
}

std::vector<std::vector<uint8_t>> AppFirmwareDevice::ReceivedWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

// Goes straight to the storing step, so neither scripted answers nor afterFrame see the payload,
// but it does appear in ReceivedWrites.
void AppFirmwareDevice::ApplyWrite(const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    StoreWriteLocked(payload.data(), static_cast<uint32_t>(payload.size()));
}

void AppFirmwareDevice::ClearReceivedWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
}

void AppFirmwareDevice::SetInfoRecord(uint8_t recordId, std::vector<uint8_t> payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    info_[recordId] = std::move(payload);
}

void AppFirmwareDevice::SetAnswer(std::vector<uint8_t> request, std::vector<std::vector<uint8_t>> frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request must match a received payload in full, length included. Setting the same request
    // again replaces its earlier answer.
    answers_[std::move(request)] = std::move(frames);
}

void AppFirmwareDevice::SetRecordSilence(int id, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    silentRequests_[id] = count;
}

std::set<int> AppFirmwareDevice::AnsweredRecords() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

std::map<int, uint32_t> AppFirmwareDevice::RecordRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void AppFirmwareDevice::SetPassword(const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    password_ = password;
    // The new state applies at once: a non-empty password locks the device, an empty one opens it.
    locked_ = !password.empty();
}

bool AppFirmwareDevice::IsLocked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return locked_;
}

uint8_t AppFirmwareDevice::DirectValue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return directValue_;
}

void AppFirmwareDevice::PasswordBytes(const std::string& password, uint8_t out[16]) {
    // The protocol form is 16 bytes: "abc" becomes its three characters and 13 bytes of 0xFF, and
    // characters beyond the sixteenth are dropped.
    for (size_t i = 0; i < 16; ++i) out[i] = i < password.size() ? static_cast<uint8_t>(password[i]) : 0xFF;
}

void AppFirmwareDevice::OnFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode) {
    if (mode != PayloadSum || n == 0) return;
    bool enterBootloader = false;
    std::vector<std::vector<uint8_t>> answers;
    {
        // The lock covers only the working out of the answers. The callbacks below may call
        // methods such as SetEntry, which would deadlock on this non-recursive mutex if it were
        // still held.
        std::lock_guard<std::mutex> lock(mutex_);
        answers = AnswerLocked(payload, n, enterBootloader);
    }
    for (const auto& frame : answers) SendFrame(frame, PayloadSum);
    if (afterFrame) {
        for (const auto& frame : afterFrame(std::vector<uint8_t>(payload, payload + n))) SendFrame(frame, PayloadSum);
    }
    // Comes last so that the answers and the frames from afterFrame are sent before the restart
    // begins.
    if (enterBootloader && onEnterBootloader) onEnterBootloader();
}

std::vector<std::vector<uint8_t>> AppFirmwareDevice::AnswerLocked(const uint8_t* payload, uint32_t n,
                                                                  bool& enterBootloader) {
    if (n >= 2 && payload[0] == kRequestRecord) {
        // Requests are counted before the silence check, so RecordRequests also includes those
        // left unanswered.
        ++requests_[payload[1]];
        auto silent = silentRequests_.find(payload[1]);
        if (silent != silentRequests_.end() && silent->second > 0) {
            if (silent->second != UINT32_MAX) --silent->second;
            return {};
        }
    }
    // A scripted answer replaces the built-in handling entirely: a scripted write is neither
    // stored nor logged, and a scripted 0xFC does not trigger the restart.
    auto scripted = answers_.find(std::vector<uint8_t>(payload, payload + n));
    if (scripted != answers_.end()) return scripted->second;

    std::vector<std::vector<uint8_t>> out;
    const uint8_t code = payload[0];
    switch (code) {
    case kRequestRecord: {
        if (n < 2) break;
        const int id = payload[1];
        const SimRecordLayout* record = layout_.Find(id);
        auto stored = settings_.find(id);
        if (record == nullptr || stored == settings_.end()) break;  // an id the firmware does not keep
        for (size_t index = 0; index < stored->second.size(); ++index) {
            std::vector<uint8_t> frame = {static_cast<uint8_t>(id)};
            if (record->entries != 0) frame.push_back(static_cast<uint8_t>(index));
            frame.insert(frame.end(), stored->second[index].begin(), stored->second[index].end());
            out.push_back(std::move(frame));
        }
        // Silenced and scripted requests return earlier, so they never mark a record as answered.
        answered_.insert(id);
        break;
    }
    case kWriteRecord:
    case kWriteEntry:
        StoreWriteLocked(payload, n);
        break;
    case kDirectValue:
        if (n >= 2) directValue_ = payload[1];
        break;
    case kSubCommand:
        break;
    case kAccess: {
        if (n < 2) break;
        uint8_t expected[16];
        PasswordBytes(password_, expected);
        if (payload[1] == 0xAA) {
            // The second byte reports the state: 0x00 locked, 0xFF open.
            out.push_back({kAccessRecord, static_cast<uint8_t>(locked_ ? 0x00 : 0xFF)});
        } else if (payload[1] == 0x55 && n >= 18) {
            // Two command bytes and 16 password bytes make the minimum of 18. Neither outcome
            // sends an answer; the host learns the result by asking with 0xAA.
            if (!password_.empty() && std::memcmp(payload + 2, expected, 16) == 0) locked_ = false;
        } else if (payload[1] == 0xDD) {
            locked_ = !password_.empty();
        } else if (payload[1] == 0xCC && n >= 34) {
            if (password_.empty() || std::memcmp(payload + 2, expected, 16) == 0) {
                std::string changed;
                // The new password lies in bytes 18 to 33 and ends at the first 0xFF, the padding
                // PasswordBytes uses. All 0xFF therefore means an empty password.
                for (size_t i = 18; i < 34 && payload[i] != 0xFF; ++i) changed += static_cast<char>(payload[i]);
                password_ = changed;
            }
        }
        break;
    }
    case kEnterBootloader:
        // Only a flag is set here because the mutex is held; OnFrame makes the call later.
        if (n == 1) enterBootloader = true;
        break;
    default: {
        const uint8_t recordId = InfoRecordFor(code);
        // Information requests are exactly one byte long; a longer frame or an unknown code gets
        // no answer.
        if (n != 1 || recordId == 0xFF) break;
        if (recordId == 0) {
            out.push_back(Record0Locked());
            break;
        }
        auto info = info_.find(recordId);
        if (info == info_.end()) break;
        std::vector<uint8_t> frame = {recordId};
        frame.insert(frame.end(), info->second.begin(), info->second.end());
        out.push_back(std::move(frame));
        break;
    }
    }
    return out;
}

void AppFirmwareDevice::StoreWriteLocked(const uint8_t* payload, uint32_t n) {
    // Logged before any check, so rejected writes show up in ReceivedWrites as well.
    writes_.emplace_back(payload, payload + n);
    if (n < 2) return;
    const SimRecordLayout* record = layout_.Find(payload[1]);
    auto stored = settings_.find(payload[1]);
    if (record == nullptr || stored == settings_.end()) return;
    const bool indexed = record->entries != 0;
    // An indexed record accepts only 0x02, and a plain record refuses it; a mismatch leaves the
    // stored entry alone.
    if (indexed != (payload[0] == kWriteEntry)) return;
    const size_t header = indexed ? 3 : 2;
    if (n < header) return;
    const size_t index = indexed ? payload[2] : 0;
    if (index >= stored->second.size()) return;
    // The stored entry always gets the layout's length: for the 4-byte record 4 in the mrq01
    // layout, a write carrying AA BB stores AA BB 00 00, and surplus bytes are cut off.
    std::vector<uint8_t> entry(record->EntrySize(), 0);
    std::memcpy(entry.data(), payload + header, std::min<size_t>(entry.size(), n - header));
    stored->second[index] = std::move(entry);
}

}  // namespace sim
