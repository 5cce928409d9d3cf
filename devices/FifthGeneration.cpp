#include "devices/FifthGeneration.h"

#include <cstring>

#include "common/Protocol.h"
#include "devices/RecordCodec.h"
#include "devices/mrq04.h"

using namespace records;

namespace {

constexpr size_t kRecord58TextLength = 24;  // the last of the 24 bytes becomes NUL
constexpr size_t kRecord58FieldSize = 25;
constexpr uint8_t kRecord159Values = 4;
constexpr uint8_t kRecord159Limit = 12;
constexpr uint8_t kRecord187CountByte = 7;
constexpr uint8_t kRecord197Limit = 3;

// Record 182: [limit, value]; the value counts only below the limit.
bool ValueBelowLimit(const uint8_t* payload, size_t length) { return length >= 2 && payload[1] < payload[0]; }

// Record 187: [index, count, flag]; an entry counts only with count byte 7.
bool CountByteIsSeven(const uint8_t* payload, size_t length) {
    return length >= 2 && payload[1] == kRecord187CountByte;
}

DeviceProfile BuildProfile() {
    DeviceProfile p = Mrq04Profile();
    p.highestId = 201;
    p.textRule = TextRule::StopAtNulOrFF;
    p.gpsLabel = GpsLabelRule::GpsText;
    p.serialLabel = SerialLabelRule::SerialText;
    p.variantNModuleRecord = false;  // 131 is always a settings record
    p.fifthGeneration = true;
    p.versionFailText = L"Parse failed";
    p.indexedWritePauseMs = 0;
    p.directValue = DirectValueCodec::Raw;
    return p;
}

}  // namespace

const DeviceProfile& FifthGenerationProfile() {
    static const DeviceProfile profile = BuildProfile();
    return profile;
}

RecordTable FifthGenerationTable(const FifthGenerationCounts& counts) {
    RecordTable t = Mrq04Table();
    // Two texts of 24 bytes with a byte between them; each is written in a
    // 25-byte field, and 61 zero bytes close the frame (see HandleRecord58).
    t.Set(Indexed(58, 4, {Bytes(1, 24), Gap(1), Bytes(26, 24), Gap(1), Gap(61)}));
    // Kept as received, not pending; written as kept.
    t.Set(Plain(127, {U8(0)}).Marking(MarkRule::NotMarked));
    // Byte 1 carries two counters; only the low one is kept (HandleRecord156).
    t.Set(Indexed(156, 4, {Bits(1, 0x0F), U8(2), U8(3), U16BE(4), U32BE(6), Bytes(10, 60)}));
    t.SetEntries(157, counts.entries157);
    // Four numbers and a zero byte (HandleRecord159).
    t.Set(Plain(159, {U8(0), U8(1), U8(2), U8(3)}).Frame(7));

    t.Set(Indexed(172, 4, {RawText(1, 24, 24)}));
    t.Set(Indexed(173, 4, {Gap(1), U8(2), RawText(3, 60, 60)}));
    for (int id : {174, 177, 178, 180, 185}) t.Set(Plain(id, {Flag(0)}));
    for (int id : {179, 186, 188, 189, 191, 194, 195, 198}) t.Set(Plain(id, {U8(0)}));
    // Count and value; received and written through the class (HandleRecord181).
    t.Set(Indexed(181, counts.entries181, {U8(1), U8(2)}));
    t.Set(Plain(182, {Fill(1, 7), U8(1)}).Checked(ValueBelowLimit));
    // Written from a field that nothing sets.
    t.Set(Plain(183, {U32BE(0)}).IgnoredWhenReceived());
    t.Set(Plain(184, {U32BE(0)}));
    t.Set(Indexed(187, counts.entries187, {Fill(1, counts.entries187), Flag(2)}).Checked(CountByteIsSeven));
    t.Set(Plain(192, {U16BE(0)}));
    t.Set(Plain(193, {BytesAsText(0, 16, 24)}));
    t.Set(Plain(196, {BytesAsText(0, 32, 32)}));
    t.Set(Plain(197, {U8(0)}));  // values of 3 or more are kept as 0 (HandleRecord197)
    t.Set(Plain(199, {Bytes(0, 32)}));
    for (int id : {200, 201}) t.Set(Plain(id, {U32BE(0), U32BE(4), U8(8), U8(9)}));
    if (!counts.takes168To171) {
        for (int id : {168, 169, 171}) {
            Record ignored = *t.Find(id);
            t.Set(ignored.IgnoredWhenReceived());
        }
    }
    return t;
}

const FifthGenerationCounts& FifthGenerationClassOf(DeviceClassId deviceClass) {
    static const FifthGenerationCounts kMrq05_94{6, 6, 6, false};
    static const FifthGenerationCounts kMrq05_D2{7, 2, 7, true};
    return deviceClass == DeviceClassId::Mrq05_94 ? kMrq05_94 : kMrq05_D2;
}

const RecordTable& FifthGenerationTableOf(DeviceClassId deviceClass) {
    static const RecordTable mrq05_94 = FifthGenerationTable(FifthGenerationClassOf(DeviceClassId::Mrq05_94));
    static const RecordTable mrq05_D2 = FifthGenerationTable(FifthGenerationClassOf(DeviceClassId::Mrq05_D2));
    return deviceClass == DeviceClassId::Mrq05_94 ? mrq05_94 : mrq05_D2;
}

// ---- the device ----

FifthGenerationDevice::FifthGenerationDevice(wxEvtHandler* owner, const DeviceRecord& record, bool bootloaderMode,
                                             DeviceClassId deviceClass)
    : SettingsDevice(owner, record, bootloaderMode, deviceClass, FifthGenerationProfile(),
                     FifthGenerationTableOf(deviceClass)),
      counts_(FifthGenerationClassOf(deviceClass)),
      files_(files::FileTable::Process()) {}

void FifthGenerationDevice::CreateStore() {
    has181_ = false;
    count181_ = 0;
    values181_.clear();
    SettingsDevice::CreateStore();
}

bool FifthGenerationDevice::StoreEntry(int id, const uint8_t* payload, size_t length, int index) {
    const Record* r = Table().Find(id);
    uint8_t* entry = MutableEntry(id, index);
    return r != nullptr && entry != nullptr && DecodeEntry(*r, payload, length, Profile().textRule, entry);
}

bool FifthGenerationDevice::HandleClassRecord(const uint8_t* data, int length) {
    const uint8_t* payload = data + 1;
    const size_t n = static_cast<size_t>(length) - 1;
    switch (data[0]) {
    case protocol::kFileServiceRecord:
        files_.HandleRequest(payload, n, [this](const uint8_t* answer, size_t answerLength) {
            SendWithAck(answer, static_cast<uint32_t>(answerLength));
        });
        return true;
    case 58:
        HandleRecord58(payload, n);
        return true;
    case 156:
        HandleRecord156(payload, n);
        return true;
    case 159:
        HandleRecord159(payload, n);
        return true;
    case 181:
        HandleRecord181(payload, n);
        return true;
    case 197:
        HandleRecord197(payload, n);
        return true;
    default:
        return false;
    }
}

void FifthGenerationDevice::HandleRecord58(const uint8_t* payload, size_t length) {
    if (length < 1 || payload[0] >= EntryCount(58)) return;
    const int index = payload[0];
    if (!StoreEntry(58, payload, length, index)) return;
    // Each text keeps at most 23 characters: its 24th byte becomes NUL.
    uint8_t* entry = MutableEntry(58, index);
    entry[kRecord58TextLength - 1] = 0;
    entry[kRecord58FieldSize + kRecord58TextLength - 1] = 0;
    MarkEntry(58, index);
}

void FifthGenerationDevice::HandleRecord156(const uint8_t* payload, size_t length) {
    if (length < 1 || payload[0] >= EntryCount(156)) return;
    const int index = payload[0];
    if (!StoreEntry(156, payload, length, index)) return;
    // Low nibble: this entry's number (index + 1); high nibble: how many
    // entries the device sends. Only the last entry marks, and only entry 0.
    const uint8_t counters = payload[1];
    if ((counters & 0x0F) != index + 1) return;
    if ((counters >> 4) == index + 1) MarkEntry(156, 0);
}

void FifthGenerationDevice::HandleRecord159(const uint8_t* payload, size_t length) {
    // Stored only when all four numbers arrived and each is in range;
    // marked in every case.
    bool take = length >= kRecord159Values;
    for (size_t i = 0; take && i < kRecord159Values; ++i) take = payload[i] < kRecord159Limit;
    if (take) std::memcpy(MutableEntry(159, 0), payload, kRecord159Values);
    MarkEntry(159, 0);
}

void FifthGenerationDevice::HandleRecord181(const uint8_t* payload, size_t length) {
    if (length < 3) return;
    const uint8_t index = payload[0];
    const uint8_t count = payload[1];
    const uint8_t value = payload[2];
    if (!has181_) {
        // The first entry sizes the store: at most as many values as entries.
        if (count > counts_.entries181 || index >= counts_.entries181) return;
        has181_ = true;
        count181_ = count;
        values181_.assign(count, 0);
    }
    if (count != count181_ || index >= count181_) return;
    values181_[index] = value;
    MarkEntry(181, index);
}

void FifthGenerationDevice::HandleRecord197(const uint8_t* payload, size_t length) {
    if (length < 1) return;
    MutableEntry(197, 0)[0] = payload[0] < kRecord197Limit ? payload[0] : 0;
    MarkEntry(197, 0);
}

size_t FifthGenerationDevice::ComposeClassFrame(int id, int index, uint8_t* frame) {
    if (id != 181 || index < 0 || index >= counts_.entries181) return 0;
    std::memset(frame, 0, kMaxFrame);
    frame[0] = protocol::kWriteIndexedRecord;
    frame[1] = 181;
    frame[2] = static_cast<uint8_t>(index);
    frame[3] = count181_;
    frame[4] = index < count181_ ? values181_[index] : 0;
    return 5;
}

void FifthGenerationDevice::MarkStored(const Record& record, int index) {
    switch (record.id) {
    case 24:  // entries 0..8 mark entry 0; entry 9 marks nothing
        if (index <= 8) MarkEntry(24, 0);
        return;
    case 28:  // the last entry marks entry 0
        if (index == 4) MarkEntry(28, 0);
        return;
    case 59:
        if (index == 15) MarkEntry(59, 0);
        return;
    case 144:
        MarkEntry(144, 0);
        return;
    case 157:
        MarkEntry(157, index);
        MarkEntry(159, 0);
        return;
    default:
        SettingsDevice::MarkStored(record, index);
        return;
    }
}
