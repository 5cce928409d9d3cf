// HandleRecord of every device class with arbitrary records, followed by
// writing every marked entry the way the update dialog does.
//
// Input: byte 0 picks the device class (among those the factory has),
// byte 1 holds options (bit 0: mark every setting first, bit 1: an N-variant
// firmware name is current), then records, each a length byte and that many
// bytes, handed over in buffers of exactly their size. The file service's
// record (79) is left to its own target.
//
// The device objects are made once, through the factory, and lose their
// link at once: a write then composes its frame and fails without waiting
// for an acknowledgement, so the walk over every entry stays fast. Each
// input starts with CreateStore, which empties the stores and the marks.
//
// Checked after each input: the pending counter matches the marks in the
// pending bitmap, and the accessors agree with it; every write frame fits
// one link frame and names its record (composed for every record when the
// objects are made, then for the records an input handed over or left
// data in); writing and unmarking every marked entry, visiting each marked
// id and each entry index below the record's entry count, leaves nothing
// pending.
#include <unistd.h>

#include <wx/init.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/RecordCodec.h"
#include "devices/SettingsDevice.h"
#include "devices/VersionText.h"
#include "fuzz/OfflineDevice.h"
#include "sim/SimBus.h"

namespace {

constexpr int kFileServiceRecord = 79;
constexpr int kIds = 256;
constexpr int kIndexes = 32;  // entries the pending bitmap can hold per id

// Touches every text it is shown, so that a text built from bytes beyond
// a record shows up under the sanitizers.
class TextSink : public DeviceInfoView {
public:
    void SetLabelText(InfoLabel, const wxString& text) override { total += text.utf8_string().size(); }
    size_t total = 0;
};

// The pending bitmap the device object keeps.
struct PendingBitmap {
    static const uint32_t* Of(const SettingsDevice& device) { return device.PendingWords(); }
    static constexpr int kWords = SettingsDevice::kPendingWords;

    static bool IsClear(const SettingsDevice& device) {
        static const uint32_t kClear[kWords] = {};
        return std::memcmp(Of(device), kClear, sizeof kClear) == 0;
    }
};

// One device object and where it stores each record: the stores are sized
// when the object is made and only filled afterwards, so their places are
// taken once.
struct Subject {
    SettingsDevice* device;
    SettingsDevice* settings;
    struct Store {
        const uint8_t* bytes = nullptr;
        size_t size = 0;
    };
    Store stores[kIds];

    explicit Subject(SettingsDevice* d) : device(d), settings(d) {
        for (int id = 0; id < kIds; ++id) {
            // The pending bitmap holds 32 entries per record.
            if (d->EntryCount(id) < 0 || d->EntryCount(id) > kIndexes) std::abort();
            if (settings == nullptr) continue;
            stores[id].size = settings->StoredEntrySize(id) * std::max(1, settings->EntryCount(id));
            if (stores[id].size != 0) stores[id].bytes = settings->StoredEntry(id, 0);
        }
    }

    // Whether any stored byte of the record is set.
    bool HoldsData(int id) const {
        const Store& s = stores[id];
        return s.bytes != nullptr && (s.bytes[0] != 0 || std::memcmp(s.bytes, s.bytes + 1, s.size - 1) != 0);
    }
};

// Every write frame the object would compose fits one link frame and names
// its record. A record's frames follow from what is stored for it, and a
// class's own frames from the records of its id, so with `handed` only the
// records this input handed over and those that hold data are composed:
// every other record is empty again, as it was when the fixture composed
// all of them.
void CheckFrames(const Subject& subject, const std::bitset<kIds>* handed) {
    if (subject.settings == nullptr) return;
    uint8_t frame[records::kMaxFrame];
    for (int id = 0; id < kIds; ++id) {
        if (handed != nullptr && !handed->test(id) && !subject.HoldsData(id)) continue;
        const int entries = std::max(1, subject.device->EntryCount(id));
        for (int index = 0; index < entries; ++index) {
            const size_t length = subject.settings->ComposeWriteFrame(id, index, frame);
            if (length == 0) continue;
            if (length > 255 || length < 2) std::abort();
            if (frame[1] != id || (frame[0] != 0x01 && frame[0] != 0x02)) std::abort();
        }
    }
}

struct Fixture {
    wxInitializer wx;
    std::vector<Subject> subjects;
    TextSink view;

    Fixture() {
        // Nothing here may leave files behind in the source tree.
        static char directory[] = "/tmp/mrq-fuzz-records-XXXXXX";
        if (mkdtemp(directory) == nullptr || chdir(directory) != 0) std::abort();
        std::atexit([] { rmdir(directory); });
        sim::Bus::Instance().Reset();
        for (uint16_t productId : {4, 7, 8, 9, 10, 11, 12}) {
            SettingsDevice* device = fuzz::MakeOfflineDevice(productId);
            if (device == nullptr) continue;
            device->SetInfoView(&view);
            device->CreateStore();
            subjects.emplace_back(device);
            CheckFrames(subjects.back(), nullptr);
        }
        if (subjects.empty()) std::abort();
    }
};

Fixture& Get() {
    static Fixture* fixture = new Fixture;
    return *fixture;
}

// The marked entries, counted from the bitmap itself; the accessors must
// agree with it: IsRecordMarked for every id, IsEntryMarked for every mark.
// (Asking IsEntryMarked for each of the 256 x 32 entries cost more than all
// the rest of an input.)
int CountMarks(SettingsDevice& device) {
    const uint32_t* bitmap = PendingBitmap::Of(device);
    int marks = 0;
    for (int id = 0; id < kIds; ++id) {
        const uint32_t word = id < PendingBitmap::kWords ? bitmap[id] : 0;
        if (device.IsRecordMarked(id) != (word != 0)) std::abort();
        if (id >= PendingBitmap::kWords && device.IsEntryMarked(id, 0)) std::abort();
        for (uint32_t bits = word; bits != 0; bits &= bits - 1) {
            if (!device.IsEntryMarked(id, __builtin_ctz(bits))) std::abort();
            ++marks;
        }
    }
    return marks;
}

// The update dialog's write walk, over every id instead of 4..202, passing
// over the records IsRecordMarked calls unmarked (it agreed with the bitmap
// in CountMarks, and a record passed over wrongly keeps its marks, which
// the count after the walk finds). Within a record IsEntryMarked must agree
// with the bitmap for every entry.
void WriteEverythingMarked(SettingsDevice& device) {
    const uint32_t* bitmap = PendingBitmap::Of(device);
    for (int id = 0; id < PendingBitmap::kWords; ++id) {
        if (!device.IsRecordMarked(id)) continue;
        const int n = device.EntryCount(id);
        for (int index = 0; index < std::max(1, n); ++index) {
            const bool marked = ((bitmap[id] >> index) & 1u) != 0;
            if (device.IsEntryMarked(id, index) != marked) std::abort();
            if (!marked) continue;
            if (n == 0)
                device.WriteRecord(id);
            else
                device.WriteIndexedRecord(id, index);
            device.UnmarkEntry(id, index);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Fixture& f = Get();
    const Subject& subject = f.subjects[data[0] % f.subjects.size()];
    SettingsDevice& device = *subject.device;
    const uint8_t options = data[1];

    // What earlier inputs left is gone: no data stored, nothing marked.
    device.CreateStore();
    for (int id = 0; id < kIds; ++id)
        if (subject.HoldsData(id)) std::abort();
    if (device.GetPendingCount() != 0 || !PendingBitmap::IsClear(device)) std::abort();
    device.SetAccessState(0);
    device.ForgetFirmwareName();
    if (options & 1) device.MarkAllSettings();
    if (options & 2) {
        static const uint8_t kNVariant[] = {0,   'a', 0,   'b', 0,   'c', 0,   'd', 0,   'Q', 'F', '1', 'N',
                                            '.', '0', '1', '.', '0', '4', '7', '.', '0', '0', '0', '0', 0};
        device.StoreFirmwareName(kNVariant, sizeof kNVariant);
    }

    std::bitset<kIds> handed;
    size_t at = 2;
    while (at < size) {
        const size_t declared = data[at++];
        const size_t length = std::min(declared, size - at);
        if (length == 0 || data[at] != kFileServiceRecord) {
            if (length != 0) handed.set(data[at]);
            uint8_t* record = new uint8_t[length];
            std::memcpy(record, data + at, length);
            if (device.HandleRecord(record, static_cast<int>(length)) != 0) std::abort();
            delete[] record;
        }
        at += length;
    }

    if (CountMarks(device) != device.GetPendingCount()) std::abort();
    if ((device.GetPendingCount() != 0) != device.HasPendingEntries()) std::abort();
    CheckFrames(subject, &handed);

    // What else the dialog and the probe read from a filled object.
    char module[64];
    device.ModuleVersionText(module, sizeof module);
    if (std::memchr(module, 0, sizeof module) == nullptr) std::abort();
    for (int feature = -1; feature <= 8; ++feature) device.HasModuleFeature(feature);
    f.view.total += device.GetRecord3Text().size();
    device.GetDirectValue();
    device.SetDirectValue(static_cast<int8_t>(data[size - 1]));
    device.SetRecord3Text(wxString::FromUTF8(reinterpret_cast<const char*>(data + 2), std::min<size_t>(size - 2, 40)));
    if (device.GetAccessState() > 3) std::abort();

    WriteEverythingMarked(device);
    if (device.GetPendingCount() != 0 || CountMarks(device) != 0) std::abort();

    // Out-of-range writes are refused, not sent.
    device.WriteRecord(data[size - 1]);
    device.WriteIndexedRecord(data[size - 1], data[1] % 40);
    device.WriteMarkedEntries(data[size - 1], data[1] % 40);
    device.ForgetFirmwareName();
    return 0;
}
