// The record tables of mrq05_94 and mrq05_D2: every row they change or add,
// received -> stored -> marks -> write frame, per class; the records they
// keep from mrq04 against an mrq04 object with the same bytes; the
// fifth-generation text rule; entry counts, constants, images, module
// feature 6; and truncated records of every id, which must never be read
// past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/FifthGeneration.h"
#include "devices/RecordCodec.h"
#include "devices/VersionText.h"
#include "devices/FifthGeneration.h"
#include "package/Catalogue.h"
#include "sim/SimBus.h"
#include "tests/support/DeviceTestSupport.h"

using namespace devicetest;

namespace {

// Size of the parallel arrays below. Index 0 is mrq05_94 and index 1 is mrq05_D2 everywhere, so a
// new class needs an element at the same position in each array, and BuildCases needs a mask bit
// for it.
constexpr size_t kClasses = 2;
const uint16_t kProducts[kClasses] = {11, 12};
const char* const kClassNames[kClasses] = {"mrq05_94", "mrq05_D2"};
// Bit masks for Case::classes: a row with kBoth (3) is run for either class, a row with k94 or kD2
// for just the one.
constexpr unsigned k94 = 1, kD2 = 2, kBoth = k94 | kD2;
// Per class, in the order above.
const uint8_t kEntries157[kClasses] = {6, 7};
// The one count that differs the other way round: mrq05_D2 has more entries in 157 and 187 but
// just 2 in 181. Rows shared by both classes therefore use indexes 0 and 1 or derive them from
// this count.
const uint8_t kEntries181[kClasses] = {6, 2};
const uint8_t kEntries187[kClasses] = {6, 7};

// Narrows explicitly, because a brace list of uint8_t does not accept a non-constant int such as
// an id or e181 + 1 without a cast.
uint8_t B(int v) { return static_cast<uint8_t>(v); }
// Expected write frame of a record without entries: 1, the id, then the fields. Plain(182, {7, 3})
// gives 01 B6 07 03.
Bytes Plain(int id, const Bytes& fields) { return Cat({{1, B(id)}, fields}); }
// Expected write frame of one entry of an indexed record: 2, the id, the entry index, then the
// fields.
Bytes Entry(int id, int index, const Bytes& fields) { return Cat({{2, B(id), B(index)}, fields}); }

using Marks = std::set<std::pair<int, int>>;

// One object per class and an mrq04 to compare with, each with a link that
// never finds its device: the tests work on the store and the frames.
class FifthGenerationTableTest : public ::testing::Test {
protected:
    // The objects are built once and shared by the tests of this suite, so SetUp has to bring them
    // back to a known state.
    static void SetUpTestSuite() {
        sim::Bus::Instance().Reset();
        // Taken before the first object exists; TearDownTestSuite waits for the thread count to
        // come back down to this number.
        threadsBefore = ThreadCount();
        for (size_t i = 0; i < kClasses; ++i) {
            mrq_device* made =
                CreateDevice(kProducts[i], nullptr, linktest::MakeRecord(kProducts[i], L"99999999", 99999999), false);
            // The cast doubles as a check that the factory picks a fifth-generation class for the
            // product number; any other class gives null and fails the assertion.
            devices[i] = dynamic_cast<FifthGenerationDevice*>(made);
            ASSERT_NE(devices[i], nullptr) << kProducts[i];
        }
        // Product 8 is the mrq04 that the kept rows are compared with. It is held as a
        // SettingsDevice, the type that the receive and frame helpers take.
        reference = dynamic_cast<SettingsDevice*>(
            CreateDevice(8, nullptr, linktest::MakeRecord(8, L"99999998", 99999998), false));
        ASSERT_NE(reference, nullptr);
    }
    // Also runs when the setup stopped at an assertion; deleting a pointer that is still null does
    // nothing.
    static void TearDownTestSuite() {
        for (auto*& d : devices) {
            delete d;
            d = nullptr;
        }
        delete reference;
        reference = nullptr;
        // Link threads may need a while to end after the delete, so the count is polled with a
        // limit instead of being compared at once.
        EXPECT_TRUE(linktest::PumpUntil([] { return ThreadCount() <= threadsBefore; }, 20000))
            << "a link thread outlives its object";
    }
    // Gives each test an empty store and a recorder of its own. The firmware name is cleared as
    // well, because some tests send a record 0 that carries one.
    void SetUp() override {
        for (auto* d : devices) {
            d->CreateStore();
            d->SetInfoView(&labels);
        }
        reference->CreateStore();
        for (auto* d : devices) d->ForgetFirmwareName();
        reference->ForgetFirmwareName();
    }
    // The recorder is a member of the fixture, which is destroyed after each test, while the
    // devices live on. Without this they would keep a pointer to a dead object.
    void TearDown() override {
        for (auto* d : devices) d->SetInfoView(nullptr);
    }

    static void Receive(SettingsDevice* device, const Bytes& record) { ReceiveExact(device, record); }
    static Bytes FrameOf(SettingsDevice* device, int id, int index = 0) { return WriteFrameOf(device, id, index); }
    // Collects the pending entries by asking for each pair of id 0..254 and index 0..31. The
    // largest entry count in these tables is 16, so the index range leaves room; a mark outside
    // the scan shows up only as a difference in GetPendingCount.
    static Marks MarksOf(SettingsDevice* device) {
        Marks marks;
        for (int id = 0; id < 255; ++id)
            for (int index = 0; index < 32; ++index)
                if (device->IsEntryMarked(id, index)) marks.insert({id, index});
        return marks;
    }

    static inline FifthGenerationDevice* devices[kClasses] = {};
    static inline SettingsDevice* reference = nullptr;
    static inline size_t threadsBefore = 0;
    LabelRecorder labels;
};

// ---- the rows that change or are new ----

struct Case {
    // Goes into the failure trace, so it should tell one row from the others.
    std::string what;
    // Mask of k94 and kD2; BuildCases drops the row for a class whose bit is missing.
    unsigned classes;
    std::vector<Bytes> received;  // whole records, id first, in this order
    // The entry whose frame is compared, which need not be the one received. Rows about an ignored
    // index look at entry 0 to show that nothing landed there.
    int id;
    int index;
    Bytes frame;  // the write frame of (id, index) afterwards; empty: the class writes none
    Marks marks;  // exactly the entries pending afterwards
};

// Builds the rows for class c, with that class's entry counts filled in, and returns those whose
// mask includes it. The counts are read from the arrays above, so a row such as "157 entry at the
// count" tests index 6 on one class and index 7 on the other.
std::vector<Case> BuildCases(size_t c) {
    const unsigned self = c == 0 ? k94 : kD2;
    const uint8_t e157 = kEntries157[c];
    const uint8_t e181 = kEntries181[c];
    const uint8_t e187 = kEntries187[c];
    std::vector<Case> t;

    // Marking of the indexed records the generation changes.
    t.push_back(
        {"24 entries 0..8 mark entry 0", kBoth, {Cat({{24, 3}, Ramp(40)})}, 24, 3, Entry(24, 3, Ramp(40)), {{24, 0}}});
    t.push_back({"24 entry 9 is stored and marks nothing",
                 kBoth,
                 {Cat({{24, 9}, Ramp(40, 9)})},
                 24,
                 9,
                 Entry(24, 9, Ramp(40, 9)),
                 {}});
    // Record 24 has 10 entries, so index 10 is the first one outside. Entry 0 must still be the 40
    // zeros of a new store.
    t.push_back({"24 entry 10 ignored", kBoth, {Cat({{24, 10}, Ramp(40)})}, 24, 0, Entry(24, 0, Repeat(0, 40)), {}});
    t.push_back({"28 entry 2 stored big-endian, not marked",
                 kBoth,
                 {{28, 2, 0x12, 0x34}},
                 28,
                 2,
                 Entry(28, 2, {0x12, 0x34}),
                 {}});
    // The mark lands on entry 0 although entry 4 was received, so a pending entry does not tell
    // which index changed.
    t.push_back(
        {"28 entry 4 marks (28, 0) only", kBoth, {{28, 4, 0xAB, 0xCD}}, 28, 4, Entry(28, 4, {0xAB, 0xCD}), {{28, 0}}});
    {
        // Entries 0 to 14 are collected first and copied into one case; the sixteenth is then
        // appended for the next case. The pair shows that the mark comes from the last entry and
        // not from the number of records.
        std::vector<Bytes> all;
        for (int i = 0; i < 15; ++i) all.push_back(Cat({{59, B(i)}, Ramp(25, B(i + 1)), {0x05}}));
        t.push_back(
            {"59 entries 0..14 mark nothing", kBoth, all, 59, 14, Entry(59, 14, Cat({Ramp(25, 15), {0x05}})), {}});
        // The byte after the 25 keeps its low four bits: 0xFF comes back as 0x0F, while the 0x05
        // of the earlier entries is unchanged.
        all.push_back(Cat({{59, 15}, Ramp(25, 16), {0xFF}}));
        t.push_back(
            {"59 entry 15 marks (59, 0)", kBoth, all, 59, 15, Entry(59, 15, Cat({Ramp(25, 16), {0x0F}})), {{59, 0}}});
    }
    // An entry is 1 + 24 + 60 = 85 bytes, which is also the length of the zero entry expected by
    // the two rows that follow.
    t.push_back({"144 every entry marks (144, 0)",
                 kBoth,
                 {Cat({{144, 2, 0x11}, Ramp(24, 0x20), Ramp(60, 0x80)})},
                 144,
                 2,
                 Entry(144, 2, Cat({{0x11}, Ramp(24, 0x20), Ramp(60, 0x80)})),
                 {{144, 0}}});
    t.push_back({"144 entry 9 ignored",
                 kBoth,
                 {Cat({{144, 9, 0x11}, Ramp(24), Ramp(60)})},
                 144,
                 0,
                 Entry(144, 0, Repeat(0, 85)),
                 {}});
    // Index 4 is the first one past the four entries; the row before it uses an index well beyond.
    t.push_back({"144 entry 4 ignored",
                 kBoth,
                 {Cat({{144, 4, 0x11}, Ramp(24), Ramp(60)})},
                 144,
                 0,
                 Entry(144, 0, Repeat(0, 85)),
                 {}});

    // 156: low nibble index + 1, high nibble the entries sent.
    const Bytes tail156 = Cat({{0x07, 0x08, 0x01, 0x02, 1, 2, 3, 4}, Ramp(60, 0x40)});
    // 0x22 on index 1: the low nibble 2 is index + 1 and equals the high nibble 2, so this is the
    // last entry sent and the record is marked. The frame carries the low nibble alone, 0x02.
    t.push_back({"156 entry 1 with 0x22: stored, marks (156, 0)",
                 kBoth,
                 {Cat({{156, 1, 0x22}, tail156})},
                 156,
                 1,
                 Entry(156, 1, Cat({{0x02}, tail156})),
                 {{156, 0}}});
    // The high nibble announces three entries and this is the second, so the mark has to wait for
    // the third.
    t.push_back({"156 entry 1 with 0x32: stored, nothing marked",
                 kBoth,
                 {Cat({{156, 1, 0x32}, tail156})},
                 156,
                 1,
                 Entry(156, 1, Cat({{0x02}, tail156})),
                 {}});
    // The low nibble is 3 where index 1 calls for 2. The bytes are stored all the same, and the
    // wrong counter is written back as 0x03; just the mark is withheld.
    t.push_back({"156 entry 1 with 0x23: wrong counter, stored, nothing marked",
                 kBoth,
                 {Cat({{156, 1, 0x23}, tail156})},
                 156,
                 1,
                 Entry(156, 1, Cat({{0x03}, tail156})),
                 {}});
    t.push_back({"156 entry 3 of 4 marks (156, 0)",
                 kBoth,
                 {Cat({{156, 3, 0x44}, tail156})},
                 156,
                 3,
                 Entry(156, 3, Cat({{0x04}, tail156})),
                 {{156, 0}}});
    // 0x55 would pass the nibble rule for index 4, so it is the entry count of 4 that rejects this
    // record.
    t.push_back(
        {"156 entry 4 ignored", kBoth, {Cat({{156, 4, 0x55}, tail156})}, 156, 0, Entry(156, 0, Repeat(0, 69)), {}});

    // 157 marks itself and 159.
    t.push_back({"157 last entry: stored, marks (157, i) and (159, 0)",
                 kBoth,
                 {{157, B(e157 - 1), 9, 8, 0xFF}},
                 157,
                 e157 - 1,
                 Entry(157, e157 - 1, {9, 8, 0x03}),
                 {{157, e157 - 1}, {159, 0}}});
    // Valid indexes end at e157 - 1, so the count itself is already outside: 6 for mrq05_94 and 7
    // for mrq05_D2.
    t.push_back(
        {"157 entry at the count ignored", kBoth, {{157, e157, 9, 8, 0xFF}}, 157, 0, Entry(157, 0, {0, 0, 0}), {}});

    // 159: four numbers below 12; marked in every case.
    t.push_back(
        {"159 in range: stored", kBoth, {{159, 1, 2, 3, 11}}, 159, 0, Plain(159, {1, 2, 3, 11, 0}), {{159, 0}}});
    // One number of 12 rejects the whole record: the valid 1, 2 and 3 are not stored either. The
    // mark is set regardless, so a pending 159 does not prove that new values arrived.
    t.push_back({"159 out of range: not stored, marked",
                 kBoth,
                 {{159, 1, 2, 12, 3}},
                 159,
                 0,
                 Plain(159, {0, 0, 0, 0, 0}),
                 {{159, 0}}});
    t.push_back(
        {"159 without payload: not stored, marked", kBoth, {{159}}, 159, 0, Plain(159, {0, 0, 0, 0, 0}), {{159, 0}}});
    // A short record is not stored in part; the 1 and the 2 are dropped together.
    t.push_back({"159 two numbers only: not stored, marked",
                 kBoth,
                 {{159, 1, 2}},
                 159,
                 0,
                 Plain(159, {0, 0, 0, 0, 0}),
                 {{159, 0}}});
    t.push_back(
        {"159 extra byte is not kept", kBoth, {{159, 4, 5, 6, 7, 8}}, 159, 0, Plain(159, {4, 5, 6, 7, 0}), {{159, 0}}});

    // 58: two 24-byte texts, each keeping 23 characters.
    {
        const Bytes a = Repeat('a', 24);
        const Bytes b = Repeat('b', 24);
        // A frame entry is 24 + 1 + 24 + 1 + 61 = 111 bytes. Each text gives up its last byte for
        // the terminator, and the 0x77 received between the texts comes back as zero.
        const Bytes sent = Cat({Repeat('a', 23), {0, 0}, Repeat('b', 23), {0, 0}, Repeat(0, 61)});
        t.push_back({"58 entry 1: texts of 24 keep 23",
                     kBoth,
                     {Cat({{58, 1}, a, {0x77}, b})},
                     58,
                     1,
                     Entry(58, 1, sent),
                     {{58, 1}}});
        // Neither 0x00 nor 0xFF ends the copy here, unlike in the text records such as 171. Of the
        // 24 bytes the first 23 are kept: 2 letters, the two special bytes and 19 of the 20
        // letters.
        const Bytes shortA = Cat({Ascii("AB"), {0x00, 0xFF}, Repeat(0x41, 20)});
        t.push_back(
            {"58 texts are copied as they are",
             kBoth,
             {Cat({{58, 3}, shortA, {0x77}, b})},
             58,
             3,
             Entry(58, 3,
                   Cat({Ascii("AB"), {0x00, 0xFF}, Repeat(0x41, 19), {0, 0}, Repeat('b', 23), {0, 0}, Repeat(0, 61)})),
             {{58, 3}}});
        // Both texts and the byte between them take 49 bytes after the index. With 48 nothing is
        // stored, not even the first text, which is complete.
        t.push_back({"58 one byte short: ignored",
                     kBoth,
                     {Cat({{58, 1}, a, {0x77}, Repeat('b', 23)})},
                     58,
                     1,
                     Entry(58, 1, Repeat(0, 111)),
                     {}});
        t.push_back(
            {"58 entry 4 ignored", kBoth, {Cat({{58, 4}, a, {0x77}, b})}, 58, 0, Entry(58, 0, Repeat(0, 111)), {}});
    }

    // 127: kept, not pending; 131: always a setting.
    t.push_back({"127 stored, not marked", kBoth, {{127, 0x99}}, 127, 0, Plain(127, {0x99}), {}});
    // 0xFF loses bits 4 and 5 (0x30) and is stored as 0xCF.
    t.push_back({"131 bits 4-5 not kept", kBoth, {{131, 0xFF}}, 131, 0, Plain(131, {0xCF}), {{131, 0}}});
    // Record 0 goes first so that the device already knows a firmware name with N as its fourth
    // character when 131 arrives. The name must change neither the storing nor the marking.
    t.push_back({"131 is a setting on N firmware too",
                 kBoth,
                 {Cat({{0},
                       Ascii("a"),
                       {0},
                       Ascii("b"),
                       {0},
                       Ascii("c"),
                       {0},
                       Ascii("d"),
                       {0},
                       Ascii("QF5N.01.051.0000"),
                       {0}}),
                  {131, 0x41}},
                 131,
                 0,
                 Plain(131, {0x41}),
                 {{131, 0}}});

    // 164 as mrq04; 168, 169, 171 per class.
    t.push_back({"164 as mrq04",
                 kBoth,
                 {Cat({{164, 1, 2, 0x03, 0x04}, Ramp(12, 0x10), {0xFF, 0xFF}})},
                 164,
                 0,
                 Plain(164, Cat({{1, 2, 0x03, 0x04}, Ramp(12, 0x10), {0x03, 0x01, 0xFF, 0xFF}})),
                 {{164, 0}}});
    t.push_back({"168 kept", kD2, {{168, 0x42}}, 168, 0, Plain(168, {0x42}), {{168, 0}}});
    // Not taking a record and not writing it are separate matters: mrq05_94 drops the received
    // 0x42 but still builds a frame, from the zero in its store.
    t.push_back({"168 not taken, still written", k94, {{168, 0x42}}, 168, 0, Plain(168, {0}), {}});
    // A flag is reduced to 0 or 1, so 0x42 is written back as 1.
    t.push_back({"169 kept", kD2, {{169, 0x42}}, 169, 0, Plain(169, {1}), {{169, 0}}});
    t.push_back({"169 not taken, still written", k94, {{169, 0x42}}, 169, 0, Plain(169, {0}), {}});
    // The text ends at the 0x00, the Q behind it is lost, and the 60-byte field is filled with
    // zeros: 3 + 57.
    t.push_back({"171 fifth-generation text",
                 kD2,
                 {Cat({{171}, Ascii("XYZ"), {0x00}, Ascii("Q")})},
                 171,
                 0,
                 Plain(171, Cat({Ascii("XYZ"), Repeat(0, 57)})),
                 {{171, 0}}});
    t.push_back({"171 sixty letters keep 59",
                 kD2,
                 {Cat({{171}, Repeat('m', 60)})},
                 171,
                 0,
                 Plain(171, Cat({Repeat('m', 59), {0}})),
                 {{171, 0}}});
    t.push_back({"171 not taken, written as zeros",
                 k94,
                 {Cat({{171}, Repeat('m', 60)})},
                 171,
                 0,
                 Plain(171, Repeat(0, 60)),
                 {}});

    // New records.
    t.push_back({"172 text[24] keeps 23",
                 kBoth,
                 {Cat({{172, 1}, Repeat('t', 30)})},
                 172,
                 1,
                 Entry(172, 1, Cat({Repeat('t', 23), {0}})),
                 {{172, 1}}});
    // The field is sent with zeros after the text, 2 + 22 bytes, not with the 0xFF filling that
    // records 193 and 196 use.
    t.push_back({"172 stops at 0x00, sent as stored",
                 kBoth,
                 {Cat({{172, 3}, Ascii("AB"), {0}, Ascii("CD")})},
                 172,
                 3,
                 Entry(172, 3, Cat({Ascii("AB"), Repeat(0, 22)})),
                 {{172, 3}}});
    t.push_back(
        {"172 entry 4 ignored", kBoth, {Cat({{172, 4}, Ascii("AB")})}, 172, 0, Entry(172, 0, Repeat(0, 24)), {}});
    // The frame has a 0 where the 0x77 was received, then the u8, then the text. The 0xFF ends the
    // text after five letters, which leaves 55 zeros of the 60.
    t.push_back({"173 byte 1 ignored, u8 and text[60]",
                 kBoth,
                 {Cat({{173, 0, 0x77, 0x42}, Ascii("HELLO"), {0xFF}})},
                 173,
                 0,
                 Entry(173, 0, Cat({{0x00, 0x42}, Ascii("HELLO"), Repeat(0, 55)})),
                 {{173, 0}}});
    t.push_back({"173 sixty letters keep 59",
                 kBoth,
                 {Cat({{173, 2, 0x77, 0x42}, Repeat('z', 60)})},
                 173,
                 2,
                 Entry(173, 2, Cat({{0x00, 0x42}, Repeat('z', 59), {0}})),
                 {{173, 2}}});
    // 0x05 comes back as 1: a flag keeps whether the byte was nonzero, not its value.
    for (int id : {174, 177, 178, 180, 185})
        t.push_back({std::to_string(id) + " flag", kBoth, {{B(id), 0x05}}, id, 0, Plain(id, {1}), {{id, 0}}});
    // 0xA5 has both high and low bits set, so a row wrongly treated as a flag or masked would
    // show.
    for (int id : {179, 186, 188, 189, 191, 194, 195, 198})
        t.push_back({std::to_string(id) + " u8", kBoth, {{B(id), 0xA5}}, id, 0, Plain(id, {0xA5}), {{id, 0}}});

    // 181: the first entry's count sizes the store.
    t.push_back({"181 nothing received", kBoth, {}, 181, 0, Entry(181, 0, {0, 0}), {}});
    // Received as index, count, value. Index 1 is below the count on both classes, whose counts
    // are 6 and 2.
    t.push_back(
        {"181 entry stored with its count", kBoth, {{181, 1, e181, 9}}, 181, 1, Entry(181, 1, {e181, 9}), {{181, 1}}});
    t.push_back({"181 entries not received carry the count",
                 kBoth,
                 {{181, 1, e181, 9}},
                 181,
                 0,
                 Entry(181, 0, {e181, 0}),
                 {{181, 1}}});
    // The second record says 5 (or 1 on mrq05_D2) after the store was sized with 6 (or 2). Its
    // value 7 is dropped, and entry 0 is not marked.
    t.push_back({"181 a different count later is ignored",
                 kBoth,
                 {{181, 1, e181, 9}, {181, 0, B(e181 - 1), 7}},
                 181,
                 0,
                 Entry(181, 0, {e181, 0}),
                 {{181, 1}}});
    // A count of 7 (or 3) is above the class's limit and leaves the store unsized, so the next
    // record may still set it: count 1 with value 4 is taken.
    t.push_back({"181 first count too big: nothing kept",
                 kBoth,
                 {{181, 0, B(e181 + 1), 9}, {181, 0, 1, 4}},
                 181,
                 0,
                 Entry(181, 0, {1, 4}),
                 {{181, 0}}});
    // The index is checked against the received count, not just the class's: with count 1, index 1
    // is outside although the class has more entries.
    t.push_back({"181 index not below the count is ignored",
                 kBoth,
                 {{181, 0, 1, 4}, {181, 1, 1, 5}},
                 181,
                 1,
                 Entry(181, 1, {1, 0}),
                 {{181, 0}}});
    // The rejected index must not size the store on its way out. If it did, the count would be 1
    // and the following record with count 2 would be ignored.
    t.push_back({"181 index not below the entry count sizes nothing",
                 kBoth,
                 {{181, e181, 1, 4}, {181, 0, 2, 6}},
                 181,
                 0,
                 Entry(181, 0, {2, 6}),
                 {{181, 0}}});
    // A count of 0 is accepted as the size, unlike one that is too big. The later count 1 then
    // differs from it and is ignored.
    t.push_back({"181 count 0 takes nothing, ever",
                 kBoth,
                 {{181, 0, 0, 4}, {181, 0, 1, 6}},
                 181,
                 0,
                 Entry(181, 0, {0, 0}),
                 {}});
    t.push_back({"181 short entry ignored", kBoth, {{181, 0, 1}}, 181, 0, Entry(181, 0, {0, 0}), {}});

    // Received as limit, then value; 9 is not below 7, so nothing is stored or marked.
    t.push_back({"182 value 9 at limit 7 ignored", kBoth, {{182, 7, 9}}, 182, 0, Plain(182, {7, 0}), {}});
    t.push_back({"182 value 3 at limit 7 kept", kBoth, {{182, 7, 3}}, 182, 0, Plain(182, {7, 3}), {{182, 0}}});
    // The value is tested against the limit that came with it: 150 is below 200 and is kept. The
    // frame still says 7, so it can hold a value above its own limit.
    t.push_back({"182 limit sent is always 7", kBoth, {{182, 200, 150}}, 182, 0, Plain(182, {7, 150}), {{182, 0}}});
    // The comparison is strict: 5 at limit 5 is refused.
    t.push_back({"182 value equal to the limit ignored", kBoth, {{182, 5, 5}}, 182, 0, Plain(182, {7, 0}), {}});
    t.push_back({"183 not taken, written as zero", kBoth, {{183, 1, 2, 3, 4}}, 183, 0, Plain(183, {0, 0, 0, 0}), {}});
    t.push_back({"184 u32 big-endian", kBoth, {{184, 1, 2, 3, 4}}, 184, 0, Plain(184, {1, 2, 3, 4}), {{184, 0}}});

    // The received count byte is 7 on both classes, but the frame carries the class's own count, 6
    // or 7. The flag 5 is reduced to 1.
    t.push_back(
        {"187 index 2, count 7, flag 5", kBoth, {{187, 2, 7, 5}}, 187, 2, Entry(187, 2, {e187, 1}), {{187, 2}}});
    t.push_back({"187 leaves 188 alone", kBoth, {{187, 2, 7, 5}}, 188, 0, Plain(188, {0}), {{187, 2}}});
    // 6 is refused even on mrq05_94, whose own count is 6; the byte has to be 7 for either class.
    t.push_back({"187 count byte 6 ignored", kBoth, {{187, 2, 6, 5}}, 187, 2, Entry(187, 2, {e187, 0}), {}});
    t.push_back({"187 index 6", kD2, {{187, 6, 7, 1}}, 187, 6, Entry(187, 6, {7, 1}), {{187, 6}}});
    t.push_back({"187 index 6 ignored", k94, {{187, 6, 7, 1}}, 187, 0, Entry(187, 0, {6, 0}), {}});
    t.push_back({"187 index 7 ignored", kD2, {{187, 7, 7, 1}}, 187, 0, Entry(187, 0, {7, 0}), {}});

    t.push_back({"192 u16 big-endian", kBoth, {{192, 0x12, 0x34}}, 192, 0, Plain(192, {0x12, 0x34}), {{192, 0}}});
    // Of the 20 bytes received 16 are kept. The frame adds the terminator and fills up with 0xFF:
    // 16 + 1 + 7 = 24.
    t.push_back({"193 sixteen bytes sent as text[24]",
                 kBoth,
                 {Cat({{193}, Ramp(20, 'A')})},
                 193,
                 0,
                 Plain(193, Cat({Ramp(16, 'A'), {0x00}, Repeat(0xFF, 7)})),
                 {{193, 0}}});
    // The 0x77 bytes behind the terminator do not reach the frame, which has 0xFF in their place:
    // 5 + 1 + 26 = 32.
    t.push_back({"196 bytes stored unchanged, sent as text[32]",
                 kBoth,
                 {Cat({{196}, Ascii("HELLO"), {0x00}, Repeat(0x77, 26)})},
                 196,
                 0,
                 Plain(196, Cat({Ascii("HELLO"), {0x00}, Repeat(0xFF, 26)})),
                 {{196, 0}}});
    // An unsupported value is replaced by 0 and still marked, in contrast to 182, which ignores a
    // bad value altogether.
    t.push_back({"197 value 5 kept as 0", kBoth, {{197, 5}}, 197, 0, Plain(197, {0}), {{197, 0}}});
    t.push_back({"197 value 3 kept as 0", kBoth, {{197, 3}}, 197, 0, Plain(197, {0}), {{197, 0}}});
    t.push_back({"197 value 2 kept", kBoth, {{197, 2}}, 197, 0, Plain(197, {2}), {{197, 0}}});
    t.push_back(
        {"199 bytes unchanged", kBoth, {Cat({{199}, Ramp(32, 0xC0)})}, 199, 0, Plain(199, Ramp(32, 0xC0)), {{199, 0}}});
    for (int id : {200, 201})
        t.push_back({std::to_string(id) + " two u32 BE and two u8",
                     kBoth,
                     {Cat({{B(id)}, Ramp(10)})},
                     id,
                     0,
                     Plain(id, Ramp(10)),
                     {{id, 0}}});

    // Ids without a row in this range, above the highest id, and the file
    // service with a sub-code it does not know.
    for (int id : {175, 176, 190, 202, 203, 254})
        t.push_back({"ignored " + std::to_string(id), kBoth, {{B(id), 1, 2, 3, 4}}, id, 0, {}, {}});
    // An empty frame means that the class has nothing to write for the id, which differs from the
    // zero-filled frames of rows such as 183.
    t.push_back({"79 unknown sub-code", kBoth, {{79, 2, 0, 0, 0, 1}}, 79, 0, {}, {}});

    // Keeps the rows whose mask shares a bit with this class: kBoth (3) & kD2 (2) is nonzero, k94
    // (1) & kD2 is 0. The rows are moved out, so t must not be used afterwards.
    std::vector<Case> mine;
    for (Case& x : t)
        if (x.classes & self) mine.push_back(std::move(x));
    return mine;
}

TEST_F(FifthGenerationTableTest, ChangedAndNewRecordsAreStoredMarkedAndWrittenAsTheirRows) {
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        for (const Case& x : BuildCases(c)) {
            SCOPED_TRACE(x.what);
            // Each row starts from an empty store, otherwise marks and the first count of 181
            // would carry over. The firmware name is cleared for the same reason.
            devices[c]->CreateStore();
            devices[c]->ForgetFirmwareName();
            for (const Bytes& record : x.received) Receive(devices[c], record);
            EXPECT_EQ(Hex(FrameOf(devices[c], x.id, x.index)), Hex(x.frame));
            EXPECT_EQ(MarksOf(devices[c]), x.marks);
            // Catches pending entries outside the range that MarksOf scans.
            EXPECT_EQ(devices[c]->GetPendingCount(), x.marks.size());
        }
    }
}

// Every record whose row the generation keeps: the same bytes give the same
// frame and mark as on mrq04. Texts are compared with a terminator in
// them, where both text rules agree.
TEST_F(FifthGenerationTableTest, RowsKeptFromMrq04BehaveAsOnMrq04) {
    // 25..27 are sent with what follows their terminator, which the two
    // text rules keep differently; the text test covers them.
    const std::set<int> changed = {24, 25, 26, 27, 28, 58, 59, 127, 144, 156, 157, 159, 168, 169, 171};
    // A fixed seed gives the same records in each run, so a failure can be repeated.
    std::mt19937 random(5150);
    int compared = 0;
    for (int id : reference->Table().Ids()) {
        // The walk goes over mrq04's own ids, without the changed ones and those above 171, which
        // the other tests cover.
        if (changed.count(id) || id > 171) continue;
        ASSERT_EQ(reference->EntryCount(id), 0) << id << " is indexed: its marking changes";
        Bytes record = {B(id)};
        for (int i = 0; i < 80; ++i) record.push_back(B(std::uniform_int_distribution<int>(0, 255)(random)));
        // Sets the third payload byte, so a text that starts the payload has at most two
        // characters and ends inside its field.
        record[1 + 2] = 0x00;  // ends every text early
        for (size_t c = 0; c < kClasses; ++c) {
            SCOPED_TRACE(std::string(kClassNames[c]) + " record " + std::to_string(id));
            devices[c]->CreateStore();
            reference->CreateStore();
            Receive(devices[c], record);
            Receive(reference, record);
            EXPECT_EQ(Hex(FrameOf(devices[c], id)), Hex(FrameOf(reference, id)));
            EXPECT_EQ(MarksOf(devices[c]), MarksOf(reference));
            // Comparing the two mark sets alone would also pass if both devices ignored the
            // record; this requires that it was taken.
            EXPECT_EQ(MarksOf(devices[c]), (Marks{{id, 0}}));
        }
        ++compared;
    }
    // Guards against a table or an exclusion list that leaves the loop with little to compare
    // while the test still passes.
    EXPECT_GT(compared, 70);
}

TEST_F(FifthGenerationTableTest, TextsStopAtNulOrFFAndKeepOneByteForTheTerminator) {
    // Pairs of record id and field size in bytes, terminator included.
    const std::pair<int, size_t> texts[] = {{3, 16},  {8, 25},  {32, 4},  {45, 25},
                                            {46, 25}, {49, 48}, {50, 32}, {51, 32}};
    for (size_t c = 0; c < kClasses; ++c) {
        for (auto [id, n] : texts) {
            SCOPED_TRACE(std::string(kClassNames[c]) + " text " + std::to_string(id));
            devices[c]->CreateStore();
            Receive(devices[c], Cat({{B(id)}, Ascii("AB"), {0x00}, Ascii("CD")}));
            // The frame repeats the text and its 0x00 and fills the rest with 0xFF, so the CD
            // behind the terminator is gone. For the 4-byte text of record 32 that is a single
            // 0xFF.
            EXPECT_EQ(Hex(FrameOf(devices[c], id)), Hex(Plain(id, Cat({Ascii("AB"), {0x00}, Repeat(0xFF, n - 3)}))));
            // Sent into the same store, so it also shows that a longer text replaces a shorter
            // one. All n bytes are characters, and the last one gives way to the terminator.
            Receive(devices[c], Cat({{B(id)}, Ramp(n, 0x30)}));
            EXPECT_EQ(Hex(FrameOf(devices[c], id)), Hex(Plain(id, Cat({Ramp(n - 1, 0x30), {0x00}}))));
        }
        // These three are 60-byte fields filled with zeros instead of 0xFF: 2 + 58.
        for (int id : {25, 26, 27}) {
            SCOPED_TRACE(std::string(kClassNames[c]) + " text " + std::to_string(id));
            Receive(devices[c], Cat({{B(id)}, Ascii("XY"), {0x00}, Ascii("Z")}));
            EXPECT_EQ(Hex(FrameOf(devices[c], id)), Hex(Plain(id, Cat({Ascii("XY"), Repeat(0, 58)}))));
        }
        // A text[4] of four characters keeps three.
        Receive(devices[c], {32, 'a', 'b', 'c', 'd'});
        EXPECT_EQ(Hex(FrameOf(devices[c], 32)), Hex({1, 32, 'a', 'b', 'c', 0x00}));
    }
}

TEST_F(FifthGenerationTableTest, EntryCountsPerClass) {
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        const std::pair<int, int> counts[] = {{24, 10},
                                              {28, 5},
                                              {58, 4},
                                              {59, 16},
                                              {144, 4},
                                              {156, 4},
                                              {157, kEntries157[c]},
                                              {172, 4},
                                              {173, 4},
                                              {181, kEntries181[c]},
                                              {187, kEntries187[c]}};
        std::set<int> indexed;
        for (auto [id, n] : counts) {
            EXPECT_EQ(devices[c]->EntryCount(id), n) << id;
            indexed.insert(id);
        }
        // Ids missing from the list must report 0, so giving a record entries without adding it
        // above fails here.
        for (int id = 0; id < 256; ++id)
            if (!indexed.count(id)) {
                EXPECT_EQ(devices[c]->EntryCount(id), 0) << id;
            }
    }
}

TEST_F(FifthGenerationTableTest, DeviceInformationUsesTheFifthGenerationTexts) {
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        // Both classes share one recorder within the test; without clearing, a label left by the
        // first could satisfy the checks of the second.
        labels.labels.clear();
        // Ends after three texts, where the complete record below has the firmware name as its
        // fifth.
        Receive(devices[c], Cat({{0}, Ascii("a"), {0}, Ascii("b"), {0}, Ascii("c"), {0}}));
        EXPECT_EQ(labels.Text(InfoLabel::DeviceFirmware), L"Parse failed");
        Receive(devices[c], Cat({{0},
                                 Ascii("a"),
                                 {0},
                                 Ascii("b"),
                                 {0},
                                 Ascii("c"),
                                 {0},
                                 Ascii("d"),
                                 {0},
                                 Ascii("QF5P.01.051.0000"),
                                 {0}}));
        EXPECT_EQ(labels.Text(InfoLabel::DeviceFirmware), L"QF5P.01.051.0000");

        // Serial: identification bytes 0..5, 14..15, 18..23. Type 'F' with
        // byte 6 not '1': no GPS feature, the label shows "-".
        Receive(devices[c], Cat({{61}, Ascii("ABCDEFGHIJKLMNOPQRSTUVWX")}));
        EXPECT_EQ(labels.Text(InfoLabel::SerialNumber), L"ABCDEFOPSTUVWX");
        Receive(devices[c], Cat({{65, 0x01}, Ascii("GPS 4.1"), {0}}));
        EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"-");
        // Type '6' (flags 0x1F) and byte 6 '1': the text from payload byte 1.
        Receive(devices[c], Cat({{61}, Ascii("ABCDE61HIJKLMNOPQRSTUVWX")}));
        Receive(devices[c], Cat({{65, 0x01}, Ascii("GPS 4.1"), {0}}));
        EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"GPS 4.1");
        // 0xFF directly after the first payload byte ends the text at once, and an empty text is
        // shown as "-".
        Receive(devices[c], Cat({{65, 0x01, 0xFF}, Ascii("GPS")}));
        EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"-");
        Receive(devices[c], {65});  // nothing after the id
        EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"-");
        // None of the information records sent above may leave something to write back.
        EXPECT_EQ(devices[c]->GetPendingCount(), 0);
    }
}

TEST_F(FifthGenerationTableTest, ConstantsImagesAndModuleFeatureSix) {
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        FifthGenerationDevice* d = devices[c];
        EXPECT_STREQ(d->BootloaderId(), "_R7_BOOT_V");
        EXPECT_STREQ(d->BootloaderSerial(), L"12345678");
        std::vector<std::string> accepted;
        // Walks the whole catalogue, so an added image that this class would accept also fails the
        // comparison below.
        for (const CatalogueEntry& entry : firmwareCatalogue)
            if (d->AcceptImage(&entry)) accepted.push_back(entry.name);
        EXPECT_EQ(accepted, (std::vector<std::string>{"QF5P.01.051.0000"}));
        CatalogueEntry other{};
        std::strcpy(other.name, "XF5P.09.999.0001");  // character 0 is not examined
        EXPECT_TRUE(d->AcceptImage(&other));
        // Differs from the accepted catalogue name in the fourth character alone, W for P, which
        // is enough to refuse it.
        std::strcpy(other.name, "QF5W.01.051.0000");
        EXPECT_FALSE(d->AcceptImage(&other));

        // Feature 6 needs flag bit 7, which no module type has.
        for (int type = 0; type < 256; ++type) {
            Bytes id = Ascii("ABCDE61A002111100000000X");
            // Byte 5 of the identification is the type character; the loop puts all 256 values
            // there, printable or not.
            id[5] = B(type);
            Receive(d, Cat({{61}, id}));
            ASSERT_FALSE(d->HasModuleFeature(6)) << type;
        }
        // The direct value is kept unencoded.
        d->SetDirectValue(40);
        EXPECT_EQ(d->GetDirectValue(), 40);
        // Record 127 writes the number as it was set, 40 in and 40 out.
        EXPECT_EQ(Hex(FrameOf(d, 127)), Hex({1, 127, 40}));
    }
}

// Every id, cut after every length up to a little more than its longest
// record: whatever arrives is handled within its bytes (the address
// sanitizer build checks), and a record too short for its fixed fields
// stores nothing.
TEST_F(FifthGenerationTableTest, TruncatedRecordsAreNeverReadPastTheirEnd) {
    std::mt19937 random(77);
    for (size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kClassNames[c]);
        for (int id = 0; id < 256; ++id) {
            Bytes full = {B(id), 1};  // entry index 1 for indexed records
            // Values 1 to 254 leave out 0x00 and 0xFF, the two bytes that end a text. A text
            // therefore runs on to the cut, where a missing length check would show.
            for (int i = 0; i < 130; ++i) full.push_back(B(std::uniform_int_distribution<int>(1, 254)(random)));
            // The file service gets an unknown sub-code: its own tests cover
            // short requests, and an answer would wait for the absent device.
            if (id == 79) full[1] = 2;
            // Runs from the id alone up to 132 bytes: id, index and 130 random bytes.
            for (size_t length = 1; length <= full.size(); ++length) {
                // A new store for each length, since an earlier cut could otherwise decide how the
                // next is handled, as the first count of 181 does.
                devices[c]->CreateStore();
                // Copies just the bytes up to the cut into a vector of their own, so that reading
                // further leaves the allocation instead of finding the rest of full.
                Receive(devices[c], Bytes(full.begin(), full.begin() + length));
            }
        }
        // The zero-length call reads nothing, not even the id.
        devices[c]->CreateStore();
        // 159 is marked even without payload, so if the handler looked at the id despite length 0,
        // the pending count would be 1.
        uint8_t lone = 159;
        devices[c]->HandleRecord(&lone, 0);
        EXPECT_EQ(devices[c]->GetPendingCount(), 0);
        // A null pointer has to be refused whatever length comes with it.
        devices[c]->HandleRecord(nullptr, 5);
        EXPECT_EQ(devices[c]->GetPendingCount(), 0);
    }
    // Fixed-width rows one byte short store nothing.
    for (size_t c = 0; c < kClasses; ++c) {
        devices[c]->CreateStore();
        Receive(devices[c], {184, 1, 2, 3});
        Receive(devices[c], {200, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        // The counter and 67 bytes make 68 of the 69 needed. 0x11 on index 0 is a valid last
        // counter, so the missing byte is the reason that nothing is marked.
        Receive(devices[c], Cat({{156, 0, 0x11}, Ramp(67)}));
        Receive(devices[c], {187, 1, 7});
        // The four short records share one store, so a single check covers them; a failure does
        // not tell which one was taken.
        EXPECT_EQ(devices[c]->GetPendingCount(), 0) << kClassNames[c];
        EXPECT_EQ(Hex(FrameOf(devices[c], 184)), Hex(Plain(184, {0, 0, 0, 0})));
    }
}

}  // namespace
