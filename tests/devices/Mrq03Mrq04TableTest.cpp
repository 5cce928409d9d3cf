// The record tables of mrq03, mrq04, mrq04_92 and mrq04_93: each row they
// change or add, received -> stored -> write frame, per class; every other
// record against mrq01 with the same bytes; entry counts, highest ids,
// bootloader constants, accepted images and the direct value.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/RecordCodec.h"
#include "devices/SettingsDevice.h"
#include "devices/VersionText.h"
#include "devices/mrq01.h"
#include "package/Catalogue.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/SimBus.h"
#include "tests/support/DeviceTestSupport.h"

using namespace devicetest;

namespace {

// The classes under test, in this order everywhere below.
constexpr size_t kClasses = 4;
// A class is known below by its position here: 0 is mrq03, 1 mrq04, 2 mrq04_92 and 3 mrq04_93. The
// devices, the expected frames and the other per-class tables share this index, so a change of
// order has to be made in all of them.
const uint16_t kProducts[kClasses] = {7, 8, 9, 10};
const char* const kClassNames[kClasses] = {"mrq03", "mrq04", "mrq04_92", "mrq04_93"};

// Sets of classes, one bit each in the order above.
constexpr unsigned k03 = 1, k04 = 2, k92 = 4, k93 = 8;
// The bits add up to 2 + 4 + 8 = 14 for the family and 15 with mrq03; membership of class c is
// tested with 1u << c.
constexpr unsigned kFamily = k04 | k92 | k93;
constexpr unsigned kAll = k03 | kFamily;

// Braced byte lists reject an int variable as a narrowing conversion, so ids and indexes held in
// an int go through this cast.
uint8_t B(int v) { return static_cast<uint8_t>(v); }

// One device object per class (and an mrq01 to compare with), each with a
// link that never finds its device: the tests work on the store and the
// frames alone.
class ClassTableTest : public ::testing::Test {
protected:
    // The devices are built once and shared by the tests of the suite, so whatever a test leaves
    // in them has to be undone in SetUp or TearDown. The bus is emptied first, before any device
    // object is made.
    static void SetUpTestSuite() {
        sim::Bus::Instance().Reset();
        for (size_t i = 0; i < kClasses; ++i) {
            // The factory returns the base type, while the tests need the store and frame methods
            // of SettingsDevice; the cast gives null if the factory made something else, and the
            // assertion then stops the setup.
            mrq_device* made =
                CreateDevice(kProducts[i], nullptr, linktest::MakeRecord(kProducts[i], L"99999999", 99999999), false);
            devices[i] = dynamic_cast<SettingsDevice*>(made);
            ASSERT_NE(devices[i], nullptr) << kProducts[i];
        }
        // The reference is constructed directly instead of through the factory, and its serial
        // number differs from the one the four devices share.
        reference = new mrq01(nullptr, linktest::MakeRecord(4, L"99999998", 99999998), false);
    }
    // The pointers are static and outlive the suite run, so they are set back to null after the
    // delete; a repeated run then starts from the same state as the first.
    static void TearDownTestSuite() {
        for (auto*& d : devices) {
            delete d;
            d = nullptr;
        }
        delete reference;
        reference = nullptr;
    }
    // Each test starts with a fresh store on the shared devices. The label recorder is a member of
    // the fixture, so it is a new object for each test and has to be attached again.
    void SetUp() override {
        for (SettingsDevice* d : devices) {
            d->CreateStore();
            d->SetInfoView(&labels);
        }
        reference->CreateStore();
        for (SettingsDevice* d : devices) d->ForgetFirmwareName();
        reference->ForgetFirmwareName();
    }
    // The recorder is destroyed with the fixture while the devices live on, so it is detached
    // here; otherwise they would hold a pointer to a dead object until the next SetUp.
    void TearDown() override {
        for (SettingsDevice* d : devices) d->SetInfoView(nullptr);
    }

    static void Receive(SettingsDevice* device, const Bytes& record) { ReceiveExact(device, record); }
    static Bytes FrameOf(SettingsDevice* device, int id, int index = 0) { return WriteFrameOf(device, id, index); }
    // An empty result means the class has no such entry, whereas an entry that exists but was
    // never filled comes back at its full size. The tests rely on that difference.
    static Bytes Stored(SettingsDevice* device, int id, int index = 0) {
        const uint8_t* entry = device->StoredEntry(id, index);
        return entry ? Bytes(entry, entry + device->StoredEntrySize(id)) : Bytes();
    }

    static inline std::array<SettingsDevice*, kClasses> devices{};
    static inline mrq01* reference = nullptr;
    LabelRecorder labels;
};

// ---- the rows the classes change or add ----

struct ClassCase {
    std::string what;
    Bytes received;  // the whole record, id first
    int id;
    int index;
    std::array<Bytes, kClasses> frames;  // expected write frame per class; empty: ignored
    unsigned notMarked = 0;              // classes that store it without marking it

    // The same frame for the classes of `classes`, ignored by the others.
    ClassCase(std::string w, Bytes r, int i, int x, unsigned classes, const Bytes& frame)
        : what(std::move(w)), received(std::move(r)), id(i), index(x) {
        // Classes outside the mask keep their empty frame, which the test reads as "ignored". A
        // mask of 0 therefore describes a record that none of the four classes takes.
        Also(classes, frame);
    }
    // Adds the frame for further classes and returns the case for chaining. A mask of k04 | k93 is
    // 10, which fills frames[1] and frames[3]; a class named a second time gets the later frame.
    ClassCase& Also(unsigned classes, const Bytes& frame) {
        for (size_t c = 0; c < kClasses; ++c)
            if (classes & (1u << c)) frames[c] = frame;
        return *this;
    }
    // Replaces the mask, so a second call does not add to the first. The classes named here still
    // need a frame, because they store the record and can build its frame without marking it.
    ClassCase& NotMarkedBy(unsigned classes) {
        notMarked = classes;
        return *this;
    }
};

// The fields take 3 + 2 + 4 + 60 = 69 bytes. The short case for record 156 further down uses 68
// and has to follow any change of this size.
const Bytes k156Fields = Cat({{0x11, 0x22, 0x33}, {0x12, 0x34}, {0x01, 0x02, 0x03, 0x04}, Ramp(60, 0x40)});
// Record 164: u8, u8, u16 BE, three u32 BE, two bit bytes.
const Bytes k164Fields = Cat({{0xA1, 0xA2}, {0x12, 0x34}, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});

// An expected frame starts with 1 and the id for a plain record, or with 2, the id and the index
// for an indexed one; the field bytes follow. The received record has no such first byte.
std::vector<ClassCase> BuildCases() {
    std::vector<ClassCase> t;
    // The class set is 0, so all four classes must leave these records alone although mrq01
    // handles them.
    for (int id : {5, 22, 23, 48, 139, 145})
        t.push_back({"mrq01 record " + std::to_string(id) + " is not handled", Cat({{B(id)}, Ramp(60)}), id, 0, 0, {}});
    t.push_back({"28 entry 1 big-endian, frame 5", {28, 1, 0x12, 0x34}, 28, 1, kAll, {2, 28, 1, 0x12, 0x34}});
    t.push_back({"28 entry 4", {28, 4, 0xAB, 0xCD}, 28, 4, kAll, {2, 28, 4, 0xAB, 0xCD}});
    // Record 28 has five entries, 0 to 4, so 5 is the first index that must be refused.
    t.push_back({"28 entry 5 out of range", {28, 5, 0x12, 0x34}, 28, 5, 0, {}});
    t.push_back({"127 is never taken from the device", {127, 0x77}, 127, 0, 0, {}});

    // Entry 0 exists even where record 58 has a single entry, so all four classes take it; the
    // next two cases separate the classes with four entries from those with one.
    t.push_back({"58 entry 0", Cat({{58, 0}, Ramp(50)}), 58, 0, kAll, Cat({{2, 58, 0}, Ramp(50)})});
    t.push_back({"58 entry 1: one entry on mrq04 and mrq04_93", Cat({{58, 1}, Ramp(50)}), 58, 1, k03 | k92,
                 Cat({{2, 58, 1}, Ramp(50)})});
    t.push_back({"58 entry 3", Cat({{58, 3}, Ramp(50, 9)}), 58, 3, k03 | k92, Cat({{2, 58, 3}, Ramp(50, 9)})});

    t.push_back({"156 entry 0", Cat({{156, 0}, k156Fields}), 156, 0, kAll, Cat({{2, 156, 0}, k156Fields})});
    t.push_back({"156 entry 2", Cat({{156, 2}, k156Fields}), 156, 2, kAll, Cat({{2, 156, 2}, k156Fields})});
    t.push_back({"156 entry 3: three entries on mrq03", Cat({{156, 3}, k156Fields}), 156, 3, kFamily,
                 Cat({{2, 156, 3}, k156Fields})});
    t.push_back({"156 entry 4 out of range", Cat({{156, 4}, k156Fields}), 156, 4, 0, {}});
    // Index 5 is the last one on the classes with six entries. The last byte is masked with 0x03,
    // so 0xFF is written back as 0x03 while the two bytes before it pass unchanged.
    t.push_back(
        {"157 entry 5, bits 2-7 not kept", {157, 5, 0x81, 0x82, 0xFF}, 157, 5, kAll, {2, 157, 5, 0x81, 0x82, 0x03}});
    t.push_back({"157 entry 6: six entries on mrq03 and mrq04_92",
                 {157, 6, 1, 2, 0x02},
                 157,
                 6,
                 k04 | k93,
                 {2, 157, 6, 1, 2, 0x02}});
    t.push_back({"157 entry 7 out of range", {157, 7, 1, 2, 3}, 157, 7, 0, {}});
    t.push_back({"158 u8", {158, 0xA5}, 158, 0, kAll, {1, 158, 0xA5}});
    t.push_back({"160 is not a record of theirs", {160, 1, 2, 3, 4}, 160, 0, 0, {}});
    // The bytes go out in the order they came in, so this case checks the round trip and not the
    // value held in the store.
    t.push_back({"161 u32 little-endian", {161, 1, 2, 3, 4}, 161, 0, kAll, {1, 161, 1, 2, 3, 4}});
    t.push_back({"162 bits 2-7 not kept", {162, 0xFF}, 162, 0, kAll, {1, 162, 0x03}});
    // Read-only affects the mark alone: mrq03 stores the value and can still build the frame, but
    // the entry never becomes pending.
    t.push_back(ClassCase("163 u16, read-only on mrq03", {163, 0x34, 0x12}, 163, 0, kAll, {1, 163, 0x34, 0x12})
                    .NotMarkedBy(k03));
    t.push_back(ClassCase("165 u8, read-only on mrq03", {165, 0x5A}, 165, 0, kAll, {1, 165, 0x5A}).NotMarkedBy(k03));

    // Record 159: per class.
    t.push_back(ClassCase("159 mrq03 upper bounds", {159, 10, 11, 11, 11}, 159, 0, k03, {1, 159, 10, 11, 11, 11}));
    // The first number may be at most 10 on mrq03 and at most 11 on the family. One number out of
    // range rejects the whole record, so mrq03 has no frame here.
    t.push_back(ClassCase("159 first number 11: out of range on mrq03 only", {159, 11, 0, 0, 0, 0}, 159, 0, k04 | k93,
                          {1, 159, 11, 0, 0, 0, 0})
                    .Also(k92, {1, 159, 11, 0, 0, 0, 0}));
    // The same six bytes give three results: mrq03 uses four numbers and disregards the fifth,
    // mrq04 and mrq04_93 write all five, and mrq04_92 writes 0 in place of the received 5.
    t.push_back(ClassCase("159 five numbers below 12", {159, 1, 2, 3, 4, 5}, 159, 0, k03, {1, 159, 1, 2, 3, 4})
                    .Also(k04 | k93, {1, 159, 1, 2, 3, 4, 5})
                    .Also(k92, {1, 159, 1, 2, 3, 4, 0x00}));
    // The family rejects the record because of the 12, and that includes mrq04_92, which checks
    // the fifth number although it writes 0 for it. mrq03 does not look at that byte and accepts
    // the first four.
    t.push_back(ClassCase("159 fifth number 12", {159, 1, 2, 3, 4, 12}, 159, 0, k03, {1, 159, 1, 2, 3, 4}));
    // The fourth number is checked by all four classes, so 12 is refused everywhere.
    t.push_back({"159 fourth number 12", {159, 0, 0, 0, 12, 0}, 159, 0, 0, {}});
    // Four numbers are a whole record on mrq03 but one byte short for the family, including
    // mrq04_92.
    t.push_back(ClassCase("159 with four numbers", {159, 10, 11, 11, 11}, 159, 0, k03, {1, 159, 10, 11, 11, 11}));
    t.push_back(ClassCase("159 all five at 11", {159, 10, 11, 11, 11, 11}, 159, 0, k03, {1, 159, 10, 11, 11, 11})
                    .Also(k04 | k93, {1, 159, 10, 11, 11, 11, 11})
                    .Also(k92, {1, 159, 10, 11, 11, 11, 0}));

    // Records of the mrq04 family.
    t.push_back({"164 ends with 0xFF, 0xFF; bits not kept", Cat({{164}, k164Fields, {0xFF, 0xFF}}), 164, 0, k04 | k93,
                 Cat({{1, 164}, k164Fields, {0x03, 0x01}, {0xFF, 0xFF}})});
    // 0x02 and 0x01 lie inside the masks 0x03 and 0x01 and survive, where the case before loses
    // the upper bits of 0xFF. The closing 0xFF, 0xFF is put there by the frame and does not come
    // from the received bytes.
    t.push_back({"164 bits kept", Cat({{164}, k164Fields, {0x02, 0x01}}), 164, 0, k04 | k93,
                 Cat({{1, 164}, k164Fields, {0x02, 0x01}, {0xFF, 0xFF}})});
    // Any non-zero byte is sent as 1. The reduction takes place when the frame is built; the store
    // keeps the byte as received, which Record166KeepsTheByteItReceived checks.
    for (int id : {166, 167}) {
        t.push_back({std::to_string(id) + " sent as 1", {B(id), 0x05}, id, 0, kFamily, {1, B(id), 0x01}});
        t.push_back({std::to_string(id) + " sent as 0", {B(id), 0x00}, id, 0, kFamily, {1, B(id), 0x00}});
    }
    t.push_back({"168 u8", {168, 0xC3}, 168, 0, k04 | k93, {1, 168, 0xC3}});
    t.push_back({"169 flag", {169, 0x40}, 169, 0, k04 | k93, {1, 169, 0x01}});
    // The flag 0x09 is reduced to 1, and the twelve bytes after it return in the same order.
    t.push_back({"170 flag and three u32 BE", Cat({{170, 0x09}, Ramp(12, 0x21)}), 170, 0, kFamily,
                 Cat({{1, 170, 0x01}, Ramp(12, 0x21)})});
    // The text ends at the first 0xFF, so the Q behind it is dropped. The frame always carries 60
    // text bytes, here 3 letters and 57 zeros.
    t.push_back({"171 three letters and 0xFF", Cat({{171}, Ascii("XYZ"), {0xFF}, Ascii("Q")}), 171, 0, k04 | k93,
                 Cat({{1, 171}, Ascii("XYZ"), Repeat(0, 57)})});
    // The text field keeps its last byte for the terminating 0, so of 60 letters 59 remain.
    t.push_back({"171 sixty letters: the last becomes 0", Cat({{171}, Repeat('m', 60)}), 171, 0, k04 | k93,
                 Cat({{1, 171}, Repeat('m', 59), {0}})});
    // The highest record among the four classes is 171, so 172 is the first id past all of them.
    for (int id : {172, 181, 187, 201, 254})
        t.push_back({"above every highest id: " + std::to_string(id), {B(id), 0, 1, 2, 3, 4}, id, 0, 0, {}});
    return t;
}

TEST_F(ClassTableTest, ChangedAndNewRecordsAreStoredAndWrittenPerClass) {
    for (size_t c = 0; c < kClasses; ++c) {
        SettingsDevice* device = devices[c];
        for (const ClassCase& k : BuildCases()) {
            SCOPED_TRACE(std::string(kClassNames[c]) + ": " + k.what);
            // A fresh store for each case lets the pending count be compared with exactly 0 or 1,
            // without marks from the case before.
            device->CreateStore();
            Receive(device, k.received);
            const Bytes& frame = k.frames[c];
            if (frame.empty()) {
                EXPECT_EQ(device->GetPendingCount(), 0);
                EXPECT_FALSE(device->IsRecordMarked(k.id));
                const Bytes stored = Stored(device, k.id, k.index);
                // This holds in both situations: an unknown id or index gives an empty result that
                // equals zero bytes of zeros, and an existing entry must still be all zeros.
                EXPECT_EQ(stored, Bytes(stored.size(), 0)) << "nothing may be stored";
                continue;
            }
            // For record 163 the mask is k03 = 1, so class 0 expects no mark and classes 1 to 3
            // expect one.
            const bool marked = (k.notMarked & (1u << c)) == 0;
            EXPECT_EQ(device->GetPendingCount(), marked ? 1 : 0);
            EXPECT_EQ(device->IsEntryMarked(k.id, k.index), marked);
            EXPECT_EQ(Hex(FrameOf(device, k.id, k.index)), Hex(frame));
        }
    }
}

// The frame alone cannot show the byte order, since bytes copied without conversion would give the
// same frame. Reading the stored value proves that 0x12, 0x34 was taken as 0x1234.
TEST_F(ClassTableTest, BigEndianRecord28IsStoredAsItsValue) {
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        Receive(devices[c], {28, 1, 0x12, 0x34});
        ASSERT_EQ(devices[c]->StoredEntrySize(28), 2u);
        EXPECT_EQ(records::LoadStored(devices[c]->StoredEntry(28, 1), 2), 0x1234u);
    }
}

TEST_F(ClassTableTest, Record166KeepsTheByteItReceived) {
    // Class 0 is left out because mrq03 has no record 166.
    for (size_t c = 1; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        Receive(devices[c], {166, 0x05});
        EXPECT_EQ(Stored(devices[c], 166), Bytes{0x05});
        EXPECT_EQ(Hex(FrameOf(devices[c], 166)), Hex({1, 166, 1}));
    }
}

// The marks are set by hand first, as if the entries were waiting to be written. Receiving a
// read-only record must remove such a mark and not merely avoid setting a new one, while the value
// is still stored.
TEST_F(ClassTableTest, ReadOnlyRecordsOfMrq03ClearAMarkLeftFromBefore) {
    SettingsDevice* device = devices[0];
    device->MarkEntry(163, 0);
    device->MarkEntry(165, 0);
    ASSERT_EQ(device->GetPendingCount(), 2);
    Receive(device, {163, 0x01, 0x02});
    Receive(device, {165, 0x03});
    EXPECT_EQ(device->GetPendingCount(), 0);
    EXPECT_FALSE(device->IsEntryMarked(163, 0));
    EXPECT_EQ(Hex(FrameOf(device, 165)), Hex({1, 165, 0x03}));
}

// A rejected record 159 leaves what an earlier one stored.
TEST_F(ClassTableTest, OutOfRangeRecord159KeepsTheEarlierNumbers) {
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        SettingsDevice* device = devices[c];
        Receive(device, {159, 1, 2, 3, 4, 5});
        const Bytes before = FrameOf(device, 159);
        // The valid record above set a mark; clearing it lets the last check show that the
        // rejected records set none.
        device->ClearMarks();
        // The three rejected records fail in different ways: a third number of 12, a first number
        // of 200, and a record that ends after one number.
        Receive(device, {159, 9, 9, 12, 9, 9});
        Receive(device, {159, 200, 0, 0, 0, 0});
        Receive(device, {159, 9});
        EXPECT_EQ(FrameOf(device, 159), before);
        EXPECT_EQ(device->GetPendingCount(), 0);
    }
}

// Every record these classes do not change behaves exactly as in mrq01:
// the same random records of every unchanged id leave the same marks and
// the same write frames.
TEST_F(ClassTableTest, UnchangedRecordsBehaveAsInMrq01) {
    // These are the six mrq01 records the classes drop, and record 28, whose handling differs and
    // is tested on its own. Record 58 is skipped below only for the classes where it has a single
    // entry.
    const std::set<int> changed = {5, 22, 23, 48, 139, 145, 28};
    // The seed is fixed, so a failing record comes up again on the next run.
    std::mt19937 random(31);
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        SettingsDevice* device = devices[c];
        for (int id = 0; id <= 154; ++id) {
            if (changed.count(id) || (id == 58 && device->EntryCount(58) == 1)) continue;
            ASSERT_EQ(device->EntryCount(id), reference->EntryCount(id)) << id;
            for (size_t length = 1; length <= 100; length += 3) {
                Bytes record(length);
                for (auto& b : record) b = static_cast<uint8_t>(random());
                record[0] = B(id);
                // The index byte is reduced to 0 to 19, so that many records hit a real entry and
                // some fall just outside; a byte of 200 becomes 0, and record 59 with its 16
                // entries still sees 16 to 19.
                if (length > 1 && device->EntryCount(id) != 0) record[1] %= 20;
                device->CreateStore();
                reference->CreateStore();
                Receive(device, record);
                Receive(reference, record);
                ASSERT_EQ(device->GetPendingCount(), reference->GetPendingCount()) << id << " length " << length;
                // A plain record has an entry count of 0 but still has one mark and one frame, at
                // index 0, so at least one round is needed.
                for (int index = 0; index < std::max(1, device->EntryCount(id)); ++index) {
                    ASSERT_EQ(device->IsEntryMarked(id, index), reference->IsEntryMarked(id, index)) << id;
                    ASSERT_EQ(Hex(FrameOf(device, id, index)), Hex(FrameOf(reference, id, index)))
                        << id << " entry " << index << " length " << length;
                }
            }
        }
    }
}

// The ids each class writes: mrq01's without the ones it drops, with its own.
TEST_F(ClassTableTest, EachClassWritesExactlyItsIds) {
    const std::set<int> dropped = {5, 22, 23, 48, 139, 145};
    const std::set<int> common = {156, 157, 158, 159, 161, 162, 163, 165};
    const std::array<std::set<int>, kClasses> own = {std::set<int>{}, std::set<int>{164, 166, 167, 168, 169, 170, 171},
                                                     std::set<int>{166, 167, 170},
                                                     std::set<int>{164, 166, 167, 168, 169, 170, 171}};
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        for (int id = 0; id < 256; ++id) {
            // Up to 154 the expectation comes from mrq01 itself, less the dropped ids; above that
            // it comes from the two sets. Id 155 is in neither and must have no frame. Nothing has
            // been received here, so a frame depends on the id alone and not on stored data.
            bool written = id <= 154 ? !FrameOf(reference, id).empty() && !dropped.count(id)
                                     : common.count(id) || own[c].count(id);
            EXPECT_EQ(!FrameOf(devices[c], id).empty(), written) << id;
        }
    }
}

TEST_F(ClassTableTest, EntryCountsAndBootloaderConstants) {
    struct Expected {
        int entries58, entries156, entries157;
        const char* bootloaderId;
        const wchar_t* bootloaderSerial;
    };
    const Expected expected[kClasses] = {{4, 3, 6, "_MRQ03", L"1.0.0.0.0.0.A"},
                                         {1, 4, 7, "_MRQ04", L"12345678"},
                                         {4, 4, 6, "_MRQ04", L"12345678"},
                                         {1, 4, 7, "_MRQ04", L"12345678"}};
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        SettingsDevice* device = devices[c];
        const Expected& e = expected[c];
        // A count of 0 means "not indexed", which is true of the plain record 159 as well as of
        // ids the class does not have.
        const std::pair<int, int> counts[] = {
            {24, 10}, {28, 5},  {58, e.entries58}, {59, 16}, {144, 4}, {156, e.entries156}, {157, e.entries157},
            {172, 0}, {173, 0}, {181, 0},          {187, 0}, {159, 0}};
        for (auto [id, n] : counts) EXPECT_EQ(device->EntryCount(id), n) << id;
        EXPECT_STREQ(device->BootloaderId(), e.bootloaderId);
        EXPECT_STREQ(device->BootloaderSerial(), e.bootloaderSerial);

        // The two calls refuse with different values: WriteIndexedRecord returns 1 for a plain
        // record or an index past the end, WriteRecord returns 0 for an indexed one. The count
        // itself is the first bad index, for example 6 where the entries are 0 to 5.
        EXPECT_EQ(device->WriteIndexedRecord(159, 0), 1) << "not indexed: nothing sent";
        EXPECT_EQ(device->WriteRecord(156), 0) << "indexed: nothing sent";
        EXPECT_EQ(device->WriteIndexedRecord(157, e.entries157), 1) << "beyond the entries: nothing sent";
    }
}

TEST_F(ClassTableTest, EachClassAcceptsItsOwnImages) {
    const std::array<std::set<std::string>, kClasses> expected = {
        std::set<std::string>{"QF3A.01.051.0000", "QF3E.01.051.0000", "QF3E.01.051.0003", "QF3N.01.018.0000",
                              "QF3N.01.018.0001", "QF3P.01.051.0000", "QF3S.01.051.0000"},
        std::set<std::string>{"QF4W.01.075.0000"}, std::set<std::string>{"QF4E.01.075.0000", "QF4P.01.075.0000"},
        std::set<std::string>{"QF4B.01.075.0000"}};
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        std::set<std::string> accepted;
        // The whole catalogue is offered and the accepted names are compared as a set, so a
        // missing image fails as well as one too many. A new catalogue entry that one of these
        // classes accepts has to be added above.
        for (const CatalogueEntry& entry : firmwareCatalogue) {
            if (devices[c]->AcceptImage(&entry)) accepted.insert(entry.name);
        }
        EXPECT_EQ(accepted, expected[c]);
        EXPECT_FALSE(devices[c]->AcceptImage(nullptr));
    }
    // Names outside the catalogue: character 0 is never looked at.
    struct NameCase {
        size_t cls;
        const char* name;
        bool accepted;
    };
    // The classes do not look at the same characters: mrq03 accepts XX3S, so character 1 may
    // differ there, while mrq04_92 refuses QG4P for that character. ZF4B alone is enough for
    // mrq04_93, and a name that stops before character 3 is refused.
    const NameCase names[] = {{2, "QF4N.01.075.0000", true},
                              {2, "XF4P.01.075.0000", true},
                              {2, "QF4W.01.075.0000", false},
                              {2, "QG4P.01.075.0000", false},
                              {2, "QF4", false},
                              {0, "XX3S.01.051.0000", true},
                              {0, "QF3B.01.051.0000", false},
                              {0, "QF3", false},
                              {1, "ZF4W.01.075.0000", true},
                              {1, "QF4B.01.075.0000", false},
                              {3, "ZF4B", true},
                              {3, "QF5B.01.075.0000", false}};
    for (const NameCase& n : names) {
        CatalogueEntry entry{};
        std::strcpy(entry.name, n.name);
        EXPECT_EQ(devices[n.cls]->AcceptImage(&entry), n.accepted) << kClassNames[n.cls] << " " << n.name;
    }
}

TEST_F(ClassTableTest, DirectValueIsKeptUnencoded) {
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        SettingsDevice* device = devices[c];
        // Record 127 from the device is ignored, so the frame still holds 0 and not 0x99.
        Receive(device, {127, 0x99});
        EXPECT_EQ(Hex(FrameOf(device, 127)), Hex({1, 127, 0}));
        device->SetDirectValue(40);
        EXPECT_EQ(Hex(FrameOf(device, 127)), Hex({1, 127, 40}));
        EXPECT_EQ(device->GetDirectValue(), 40);
        // 0x1A5 is 421, and its low byte is 0xA5, or 165. Setting the value never marks the
        // record, as the pending count at the end shows.
        device->SetDirectValue(0x1A5);  // the low byte
        EXPECT_EQ(device->GetDirectValue(), 0xA5);
        EXPECT_EQ(Hex(FrameOf(device, 127)), Hex({1, 127, 0xA5}));
        EXPECT_EQ(device->GetPendingCount(), 0);
    }
}

TEST_F(ClassTableTest, GpsTextStartsAtPayloadByte1) {
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        // The byte after the id is skipped and the text runs up to the 0. It is observed through
        // the label recorder, so the test needs the one SetUp attached.
        Receive(devices[c], Cat({{65, 0x01}, Ascii("GSD4e_4.1.2"), {0}}));
        EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"GSD4e_4.1.2");
    }
}

// ---- records that end early ----

struct ShortCase {
    const char* what;
    unsigned classes;  // classes that would store the record when whole
    Bytes received;
};

// Each record ends before its last required field byte. The class mask matters for 159: four
// numbers are too few for the family but complete for mrq03, so that row leaves mrq03 out.
const ShortCase kTooShort[] = {
    {"28 entry with one byte", kAll, {28, 1, 0x12}},
    {"156 entry one byte short", kAll, Cat({{156, 1}, Ramp(68)})},
    {"157 entry without its bits", kAll, {157, 1, 1, 2}},
    {"158 without its byte", kAll, {158}},
    {"159 with three numbers", kAll, {159, 1, 2, 3}},
    {"159 with four numbers", kFamily, {159, 1, 2, 3, 4}},
    {"161 with three bytes", kAll, {161, 1, 2, 3}},
    {"162 without its byte", kAll, {162}},
    {"163 with one byte", kAll, {163, 1}},
    {"164 one byte short", k04 | k93, Cat({{164}, Ramp(17)})},
    {"166 without its byte", kFamily, {166}},
    {"170 one byte short", kFamily, Cat({{170}, Ramp(12)})},
    {"171 without any text byte", k04 | k93, {171}},
};

TEST_F(ClassTableTest, RecordsShortOfTheirFieldsAreIgnored) {
    for (size_t c = 0; c < kClasses; ++c) {
        SettingsDevice* device = devices[c];
        for (const ShortCase& k : kTooShort) {
            if ((k.classes & (1u << c)) == 0) continue;
            SCOPED_TRACE(std::string(kClassNames[c]) + ": " + k.what);
            device->CreateStore();
            const int id = k.received[0];
            // The second byte is an index only for indexed records, and a record such as {158} has
            // no second byte at all; both fall back to entry 0.
            const int index = device->EntryCount(id) != 0 && k.received.size() > 1 ? k.received[1] : 0;
            const Bytes before = Stored(device, id, index);
            // Without this check an id unknown to the class would pass the comparison below, with
            // two empty results.
            ASSERT_FALSE(before.empty());
            Receive(device, k.received);
            EXPECT_EQ(device->GetPendingCount(), 0);
            EXPECT_EQ(Stored(device, id, index), before);
        }
    }
}

TEST_F(ClassTableTest, Record171CutByTheEndOfThePayloadEndsThere) {
    for (size_t c : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE(kClassNames[c]);
        SettingsDevice* device = devices[c];
        // The field is filled with Z first, so letters left over from the longer text would show
        // up behind ABC if the shorter one did not clear the rest.
        Receive(device, Cat({{171}, Repeat('Z', 60)}));
        Receive(device, {171, 'A', 'B', 'C'});
        EXPECT_EQ(Hex(FrameOf(device, 171)), Hex(Cat({{1, 171}, Ascii("ABC"), Repeat(0, 57)})));
    }
}

// Every id with every length up to a little past its largest layout, filled
// with random bytes: nothing read or written out of bounds (the address
// sanitizer build checks), and whatever is marked has a frame.
TEST_F(ClassTableTest, RandomRecordsOfEveryIdAndLengthAreHandledSafely) {
    std::mt19937 random(11);
    for (size_t c = 0; c < kClasses; ++c) {
        SettingsDevice* device = devices[c];
        for (int id = 0; id < 256; ++id) {
            for (size_t length = 1; length <= 80; ++length) {
                Bytes record(length);
                for (auto& b : record) b = static_cast<uint8_t>(random());
                record[0] = B(id);
                // Indexes 0 to 9 give both valid and invalid entries, for example 5 to 9 for
                // record 28.
                if (length > 1 && device->EntryCount(id) != 0) record[1] %= 10;
                device->CreateStore();
                Receive(device, record);
                // The scan goes past the largest entry count of 16, so marks are also asked for at
                // indexes that do not exist.
                for (int index = 0; index < 32; ++index) {
                    if (device->IsEntryMarked(id, index)) {
                        EXPECT_FALSE(FrameOf(device, id, index).empty()) << id;
                    }
                }
            }
        }
    }
}

// ---- the simulated firmware's records through each class ----

// Each record the simulated firmware of the product keeps goes through
// HandleRecord, and its write frame carries the bytes the firmware keeps
// (record 164 with its two 0xFF bytes after them).
TEST_F(ClassTableTest, EverySimulatedRecordComesBackAsTheFirmwareKeepsIt) {
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        SettingsDevice* device = devices[c];
        const sim::SettingsLayout* layout = sim::SettingsLayoutForProduct(kProducts[c]);
        ASSERT_NE(layout, nullptr);
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            // The firmware object serves only as a source of settings here; its entries are turned
            // into records by hand and handed to the device without a link.
            sim::AppFirmwareDevice firmware(kProducts[c], L"1", L"", *layout, seed);
            // The store is renewed once per seed and not per record, so marks pile up across the
            // ids; the checks below therefore look at the single entry and not at the pending
            // count.
            device->CreateStore();
            for (const auto& [id, entries] : firmware.GetSettings()) {
                // The classes never take the direct value from the device, so its frame could not
                // match what the firmware keeps.
                if (id == 127) continue;
                const bool indexed = layout->Find(id)->entries != 0;
                ASSERT_EQ(device->EntryCount(id), indexed ? static_cast<int>(entries.size()) : 0) << id;
                for (size_t index = 0; index < entries.size(); ++index) {
                    // The firmware keeps the field bytes alone, so the id, and for indexed records
                    // the index, are put in front to form the record as the device would receive
                    // it.
                    Bytes record = {B(id)};
                    if (indexed) record.push_back(B(index));
                    record.insert(record.end(), entries[index].begin(), entries[index].end());
                    Receive(device, record);
                    const bool readOnly = c == 0 && (id == 163 || id == 165);
                    ASSERT_EQ(device->IsEntryMarked(id, static_cast<int>(index)), !readOnly) << "id " << id;
                    Bytes expected = Cat({indexed ? Bytes{2, B(id), B(index)} : Bytes{1, B(id)}, entries[index]});
                    // The firmware keeps record 164 without the two closing bytes, so the written
                    // frame is longer than the kept entry by exactly these two.
                    if (id == 164) expected = Cat({expected, {0xFF, 0xFF}});
                    ASSERT_EQ(Hex(FrameOf(device, id, static_cast<int>(index))), Hex(expected))
                        << "seed " << seed << " id " << id << " entry " << index;
                }
            }
        }
    }
}

}  // namespace
