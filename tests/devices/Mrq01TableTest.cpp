// The mrq01 record table: every handled id received -> stored -> write
// frame, the ignored ids, the pending set and the class's own rules.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/RecordCodec.h"
#include "devices/mrq01.h"
#include "package/Catalogue.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/SimBus.h"
#include "tests/devices/Mrq01Fixture.h"

using namespace devicetest;

namespace {

// ---- the whole table ----

struct TableCase {
    std::string what;
    // Starts with the id; for an indexed record the entry number is the second byte.
    Bytes received;  // the whole record, id first
    int id;
    int index;
    Bytes frame;  // expected write frame of (id, index); empty: the record is ignored
};

// The ids come from the simulated firmware's own layout of product id 4
// (sim/AppFirmwareDevice.cpp), not from the table under test.
const sim::SettingsLayout& Firmware() { return sim::Mrq01SettingsLayout(); }

// Information and access records: received, they change the device's
// state rather than its settings (their own tests).
const std::set<int> kNotSettings = {0, 61, 63, 64, 65, 76, 77};

// A plain record the firmware keeps as one field of this kind, or null.
const sim::SimField* SingleField(const sim::SimRecordLayout& record, sim::SimFieldKind kind) {
    // Records with entries or with several fields have no general rule here; BuildTable gives them
    // cases by hand.
    if (record.entries != 0 || record.fields.size() != 1 || record.fields[0].kind != kind) return nullptr;
    return &record.fields[0];
}

// Ids are ints here, and a braced byte list does not accept an int variable without a cast,
// because that would be narrowing.
uint8_t B(int v) { return static_cast<uint8_t>(v); }

// A frame starts with 1 and the id for a plain record, or with 2, the id and the entry number for
// an indexed one; the data follows. Plain raw and text records get their cases from the firmware's
// layout, so a new one is covered by itself. Records that mask bits, end their text differently or
// have entries are listed one by one.
std::vector<TableCase> BuildTable() {
    std::vector<TableCase> t;
    for (const sim::SimRecordLayout& record : Firmware().records) {
        const int id = record.id;
        if (id == 127) continue;  // the direct value: below
        if (const sim::SimField* raw = SingleField(record, sim::SimFieldKind::Raw)) {
            // Raw bytes (numbers of either byte order) come back as they are.
            t.push_back({"raw[" + std::to_string(raw->size) + "] " + std::to_string(id),
                         Cat({{B(id)}, Ramp(raw->size, 0xA1)}), id, 0, Cat({{1, B(id)}, Ramp(raw->size, 0xA1)})});
        }
        if (const sim::SimField* text = SingleField(record, sim::SimFieldKind::Text)) {
            // The field size decides the padding. With 16 bytes, "AB" and 0x00 take three and 13
            // bytes of 0xFF fill the rest; the "CD" after the 0xFF is lost.
            const size_t n = text->size;
            // 0x00 is copied, 0xFF ends the text: stored "AB", sent "AB", 0x00, 0xFF...
            t.push_back({"text[" + std::to_string(n) + "] " + std::to_string(id) + " with 0x00 and 0xFF",
                         Cat({{B(id)}, Ascii("AB"), {0x00, 0xFF}, Ascii("CD")}), id, 0,
                         Cat({{1, B(id)}, Ascii("AB"), {0x00}, Repeat(0xFF, n - 3)})});
            // A text filling its field is sent without terminator; extra bytes are not taken.
            t.push_back({"text[" + std::to_string(n) + "] " + std::to_string(id) + " full",
                         Cat({{B(id)}, Ramp(n + 2, 0x30)}), id, 0, Cat({{1, B(id)}, Ramp(n, 0x30)})});
        }
    }
    // 0xFF & 0x7F is 0x7F: the unused bit is dropped on the way in and does not return in the
    // frame.
    t.push_back({"14 bit 7 not kept", {14, 0xFF}, 14, 0, {1, 14, 0x7F}});
    t.push_back({"14 only bit 7", {14, 0x80}, 14, 0, {1, 14, 0x00}});
    t.push_back({"24 entry 3", Cat({{24, 3}, Ramp(40)}), 24, 3, Cat({{2, 24, 3}, Ramp(40)})});
    t.push_back({"24 entry 9", Cat({{24, 9}, Ramp(40, 7)}), 24, 9, Cat({{2, 24, 9}, Ramp(40, 7)})});
    // Entries count from 0, so with ten entries 9 is the last and 10 the first to be refused.
    t.push_back({"24 entry 10 out of range", Cat({{24, 10}, Ramp(40)}), 24, 10, {}});
    for (int id : {25, 26, 27}) {
        // These texts are padded with 0x00, not 0xFF: 3 letters and 57 zeros fill the 60 bytes.
        // The last byte is kept for the terminator, so at most 59 letters survive.
        t.push_back({std::to_string(id) + " three letters and 0xFF", Cat({{B(id)}, Ascii("XYZ"), {0xFF}, Ascii("Q")}),
                     id, 0, Cat({{1, B(id)}, Ascii("XYZ"), Repeat(0, 57)})});
        t.push_back({std::to_string(id) + " sixty letters: the last becomes 0", Cat({{B(id)}, Repeat('m', 60)}), id, 0,
                     Cat({{1, B(id)}, Repeat('m', 59), {0}})});
    }
    // An entry is 16 bytes. The record brings only two, and the other 14 keep the zeros of the
    // fresh store.
    t.push_back({"28 entry 2", {28, 2, 0x34, 0x12}, 28, 2, Cat({{2, 28, 2, 0x34, 0x12}, Repeat(0, 14)})});
    t.push_back({"28 entry 5 out of range", {28, 5, 0x34, 0x12}, 28, 5, {}});
    t.push_back({"34 bits 2-7 not kept", {34, 0xFF}, 34, 0, {1, 34, 0x03}});
    t.push_back({"58 entry 3", Cat({{58, 3}, Ramp(50)}), 58, 3, Cat({{2, 58, 3}, Ramp(50)})});
    t.push_back({"58 entry 4 out of range", Cat({{58, 4}, Ramp(50)}), 58, 4, {}});
    // An entry is 26 bytes, and only the last is masked: 0xFF & 0x0F is 0x0F.
    t.push_back({"59 entry 15, bits 4-7 not kept", Cat({{59, 15}, Ramp(25), {0xFF}}), 59, 15,
                 Cat({{2, 59, 15}, Ramp(25), {0x0F}})});
    t.push_back({"59 entry 16 out of range", Cat({{59, 16}, Ramp(25), {0xFF}}), 59, 16, {}});
    t.push_back({"127 is never taken from the device", {127, 0x77}, 127, 0, {}});
    t.push_back({"130 has no effect", {130, 1, 2, 3}, 130, 0, {}});
    // 0xFF without bits 4 and 5 (0x30) is 0xCF.
    t.push_back({"131 bits 4-5 not kept", {131, 0xFF}, 131, 0, {1, 131, 0xCF}});
    for (int id : {134, 135})
        t.push_back({std::to_string(id) + " twenty letters", Cat({{B(id)}, Ramp(20, 'A')}), id, 0,
                     Cat({{1, B(id)}, Ramp(16, 'A'), {0x00}, Repeat(0xFF, 8)})});
    // The bytes received after the terminator do not come back: the frame has 5 letters, one 0x00
    // and 54 times 0xFF. A text of all sixty characters goes out without a terminator.
    for (int id : {138, 139}) {
        t.push_back({std::to_string(id) + " sent as text", Cat({{B(id)}, Ascii("HELLO"), {0}, Repeat(0x77, 54)}), id, 0,
                     Cat({{1, B(id)}, Ascii("HELLO"), {0}, Repeat(0xFF, 54)})});
        t.push_back({std::to_string(id) + " sixty characters", Cat({{B(id)}, Repeat('q', 60)}), id, 0,
                     Cat({{1, B(id)}, Repeat('q', 60)})});
    }
    // The byte is not kept as received: 0x05 comes back as 1.
    t.push_back({"143 flag", {143, 0x05}, 143, 0, {1, 143, 1}});
    t.push_back({"143 flag clear", {143, 0x00}, 143, 0, {1, 143, 0}});
    // An entry is 1 + 24 + 60 = 85 bytes. The three parts have different patterns so that a
    // shifted part would show.
    t.push_back({"144 entry 2", Cat({{144, 2, 0x11}, Ramp(24, 0x20), Ramp(60, 0x80)}), 144, 2,
                 Cat({{2, 144, 2, 0x11}, Ramp(24, 0x20), Ramp(60, 0x80)})});
    t.push_back({"144 entry 4 out of range", Cat({{144, 4, 0x11}, Ramp(24), Ramp(60)}), 144, 4, {}});
    t.push_back({"145 bits 2-7 not kept", {145, 0xFF}, 145, 0, {1, 145, 0x03}});
    t.push_back({"146 bits 3-7 not kept", {146, 0xFF}, 146, 0, {1, 146, 0x07}});
    // Here the rest after 0x00 is filled with zeros, unlike 138 and 139, which fill it with 0xFF.
    for (int id : {151, 153, 154}) {
        t.push_back({std::to_string(id) + " sixty non-zero bytes", Cat({{B(id)}, Ramp(60, 0x90)}), id, 0,
                     Cat({{1, B(id)}, Ramp(60, 0x90)})});
        t.push_back({std::to_string(id) + " stops at 0x00", Cat({{B(id)}, Ascii("AB"), {0}, Ascii("CD")}), id, 0,
                     Cat({{1, B(id)}, Ascii("AB"), Repeat(0, 58)})});
    }
    // Every id the firmware does not keep is ignored.
    for (int id = 0; id < 256; ++id) {
        // 130 is left out because it has its own case above, and the information and access
        // records because receiving them does have an effect.
        if (Firmware().Find(id) == nullptr && !kNotSettings.count(id) && id != 130)
            t.push_back({"ignored " + std::to_string(id), {B(id), 1, 2, 3, 4}, id, 0, {}});
    }
    return t;
}

TEST_F(Mrq01Test, EveryRecordOfTheTableIsStoredAndWrittenBackAsItsFrame) {
    for (const TableCase& c : BuildTable()) {
        SCOPED_TRACE(c.what);
        // Starting over for each case keeps the cases independent; the pending count of exactly 1
        // below relies on it.
        device->CreateStore();
        Receive(c.received);
        if (c.frame.empty()) {
            EXPECT_EQ(device->GetPendingCount(), 0);
            EXPECT_FALSE(device->IsRecordMarked(c.id));
            // Entry 0 is looked at even when the case names an index out of range, so data that
            // wrongly landed in the first entry is noticed. An id with no store gives empty Bytes,
            // which passes.
            const Bytes stored = Stored(c.id, 0);
            EXPECT_EQ(stored, Bytes(stored.size(), 0)) << "nothing may be stored";
            continue;
        }
        // Receiving marks exactly the entry it stored, and the frame is then built from the store,
        // not from the received bytes.
        EXPECT_EQ(device->GetPendingCount(), 1);
        EXPECT_TRUE(device->IsEntryMarked(c.id, c.index));
        // Compared as hex text so that a failure prints readable bytes.
        EXPECT_EQ(Hex(FrameOf(c.id, c.index)), Hex(c.frame));
    }
}

// The check runs both ways: each record of the firmware's layout needs a case with a frame, and
// over all 256 ids a frame exists exactly when the firmware knows the id.
TEST_F(Mrq01Test, EveryRecordTheFirmwareKeepsIsCoveredAndNoOtherIsWritten) {
    std::set<int> covered;
    for (const TableCase& c : BuildTable())
        if (!c.frame.empty()) covered.insert(c.id);
    covered.insert(127);  // the direct value: its own test
    for (const sim::SimRecordLayout& record : Firmware().records)
        EXPECT_TRUE(covered.count(record.id)) << int(record.id) << " has no case";
    for (int id = 0; id < 256; ++id) EXPECT_EQ(FrameOf(id, 0).empty(), Firmware().Find(id) == nullptr) << id;
}

TEST_F(Mrq01Test, EntryCountsAndWriteResultsForPlainAndIndexedIds) {
    // Ids without entries count 0, which is how a plain record is told from an indexed one.
    const std::pair<int, int> counts[] = {{24, 10}, {28, 5}, {58, 4}, {59, 16}, {144, 4}, {156, 0}, {157, 0}, {5, 0}};
    for (auto [id, n] : counts) EXPECT_EQ(device->EntryCount(id), n) << id;

    // Neither sends anything (a send to the absent device would fail).
    EXPECT_EQ(device->WriteIndexedRecord(5, 0), 1);
    // Using the wrong kind of write is not a failure. The plain write gives 0 for an indexed id or
    // one that is not a setting, and the indexed write gives 1 for a plain id or an entry out of
    // range; neither is the -1 of a failed send.
    EXPECT_EQ(device->WriteRecord(24), 0);
    EXPECT_EQ(device->WriteRecord(61), 0);
    EXPECT_EQ(device->WriteIndexedRecord(24, 10), 1);
}

// The count must follow real changes only. Marking twice adds one, unmarking twice takes one away,
// and calls outside the range leave it alone.
TEST_F(Mrq01Test, PendingSetCountsEachEntryOnce) {
    device->MarkEntry(5, 0);
    device->MarkEntry(5, 0);
    EXPECT_EQ(device->GetPendingCount(), 1);
    EXPECT_TRUE(device->HasPendingEntries());
    // Index 31 is the highest the set can hold, whatever the record's own size: 24 has just ten
    // entries, yet this mark counts.
    device->MarkEntry(24, 31);
    EXPECT_EQ(device->GetPendingCount(), 2);
    device->UnmarkEntry(5, 0);
    device->UnmarkEntry(5, 0);
    EXPECT_EQ(device->GetPendingCount(), 1);
    EXPECT_FALSE(device->IsEntryMarked(255, 0));
    EXPECT_FALSE(device->IsEntryMarked(4, 32));
    EXPECT_FALSE(device->IsRecordMarked(255));
    // Out-of-range marks change nothing.
    device->MarkEntry(255, 0);
    device->MarkEntry(4, 32);
    device->MarkEntry(-1, 0);
    EXPECT_EQ(device->GetPendingCount(), 1);
    device->ClearMarks();
    EXPECT_EQ(device->GetPendingCount(), 0);
    EXPECT_FALSE(device->IsRecordMarked(24));
    device->UnmarkEntry(24, 31);  // never below zero
    EXPECT_EQ(device->GetPendingCount(), 0);

    device->MarkAllSettings();
    // 4..59 gives 56 ids and 120..202 gives 83, together 139 marks.
    EXPECT_EQ(device->GetPendingCount(), (59 - 4 + 1) + (202 - 120 + 1));
    EXPECT_TRUE(device->IsEntryMarked(202, 0));
    EXPECT_FALSE(device->IsEntryMarked(3, 0));
    EXPECT_FALSE(device->IsEntryMarked(60, 0));
}

// A value is stored as its half plus 25 and read back as twice that minus 50: 40 becomes 20 + 25 =
// 45, and 2 * 45 - 50 is 40 again. Halving loses the lowest bit, so 255 is stored as 152 and reads
// back as 254.
TEST_F(Mrq01Test, DirectValueIsKeptInTheDevicesEncoding) {
    Receive({127, 0x99});
    EXPECT_EQ(Hex(FrameOf(127)), Hex({1, 127, 0}));
    device->SetDirectValue(40);
    EXPECT_EQ(Hex(FrameOf(127)), Hex({1, 127, 45}));
    EXPECT_EQ(device->GetDirectValue(), 40);
    device->SetDirectValue(255);  // (127 & 0x7F) + 25 = 152
    EXPECT_EQ(Hex(FrameOf(127)), Hex({1, 127, 152}));
    EXPECT_EQ(device->GetDirectValue(), static_cast<uint8_t>(2 * 152 - 50));
    device->SetDirectValue(0);  // 25 -> 0
    EXPECT_EQ(device->GetDirectValue(), 0);
    // Setting the direct value does not put it among the pending records.
    EXPECT_EQ(device->GetPendingCount(), 0);
}

TEST_F(Mrq01Test, Record3TextIsReadAndSetAsSixteenCharacters) {
    Receive(Cat({{3}, Ascii("Depot"), {0xFF}}));
    EXPECT_EQ(device->GetRecord3Text(), "Depot");
    device->SetRecord3Text("North gate");
    // Ten letters, one 0x00 and five 0xFF fill the 16 bytes; 0x00 is written only when there is
    // room for it.
    EXPECT_EQ(Hex(FrameOf(3)), Hex(Cat({{1, 3}, Ascii("North gate"), {0}, Repeat(0xFF, 5)})));
    device->SetRecord3Text("ABCDEFGHIJKLMNOPQRST");  // cut to 16, no terminator
    EXPECT_EQ(Hex(FrameOf(3)), Hex(Cat({{1, 3}, Ascii("ABCDEFGHIJKLMNOP")})));
    EXPECT_EQ(device->GetRecord3Text(), "ABCDEFGHIJKLMNOP");
}

// What record 131 means depends on the firmware name, so record 0 has to arrive first. With
// variant N its six letters become three pairs, "12", "ab" and "3c", shown as "T12,-ab,v3.c", and
// the stored byte stays 0.
TEST_F(Mrq01Test, Record131OnNVariantFirmwareOnlyShowsTheModuleText) {
    Receive(
        Cat({{0}, Ascii("a"), {0}, Ascii("b"), {0}, Ascii("c"), {0}, Ascii("d"), {0}, Ascii("QF1N.01.017.0000"), {0}}));
    ASSERT_TRUE(device->IsVariantN());
    Receive(Cat({{131}, Ascii("12ab3c")}));
    EXPECT_EQ(device->GetPendingCount(), 0);
    EXPECT_EQ(Stored(131), Bytes{0});
    EXPECT_EQ(labels.Text(InfoLabel::SrdFirmware), L"T12,-ab,v3.c");

    device->ForgetFirmwareName();  // not N: a settings record again
    Receive({131, 0xFF});
    EXPECT_EQ(Hex(FrameOf(131)), Hex({1, 131, 0xCF}));
}

// An answer of 0xFF gives state 2 and 0x00 gives state 3. A record without its answer byte must
// not be read past its end, so the state set before it stays.
TEST_F(Mrq01Test, AccessStateFollowsRecord76) {
    Receive({76, 0xFF});
    EXPECT_EQ(device->GetAccessState(), 2);
    Receive({76, 0x00});
    EXPECT_EQ(device->GetAccessState(), 3);
    device->SetAccessState(1);
    Receive({76});  // no answer byte: nothing changes
    EXPECT_EQ(device->GetAccessState(), 1);
    EXPECT_EQ(device->GetPendingCount(), 0);
}

// The whole catalogue is offered, so an image added to it later that this class accepts makes the
// comparison fail until the expected list is extended.
TEST_F(Mrq01Test, AcceptsOnlyFamilyOneImagesOfItsVariants) {
    std::set<std::string> accepted;
    for (const CatalogueEntry& entry : firmwareCatalogue) {
        if (device->AcceptImage(&entry)) accepted.insert(entry.name);
    }
    const std::set<std::string> expected = {"QF1A.01.047.0000", "QF1D.01.047.0000", "QF1E.01.047.0000",
                                            "QF1E.01.047.0001", "QF1N.01.017.0000", "QF1N.01.017.0001",
                                            "QF1P.01.047.0000", "QF1P.01.047.0001", "QF1P.01.047.0002"};
    EXPECT_EQ(accepted, expected);
    CatalogueEntry odd{};
    std::strcpy(odd.name, "XX1B.01.047.0000");  // variant B is not one of this class's
    EXPECT_FALSE(device->AcceptImage(&odd));
    // Only three characters: where the variant letter would stand there is the terminator.
    std::strcpy(odd.name, "QF1");  // no variant letter at all
    EXPECT_FALSE(device->AcceptImage(&odd));
    EXPECT_FALSE(device->AcceptImage(nullptr));
}

TEST_F(Mrq01Test, ModuleFeaturesComeFromTheIdentification) {
    // Type 'B' (flags 0x1C), byte 6 '1', byte 7 'A', generation '2', byte 11 '1'.
    Bytes id = Cat({Ascii("12345B1A00210000"), Ascii("87654321")});
    Receive(Cat({{61}, id}));
    // Feature numbers are not bit numbers: the flags 0x1C have bits 2, 3 and 4 set, but of
    // features 0 to 4 it is 1, 3 and 4 that are present.
    const bool expected[] = {false, true, false, true, true, true, false, false};
    for (int feature = 0; feature < 8; ++feature)
        EXPECT_EQ(device->HasModuleFeature(feature), expected[feature]) << feature;
    // 0x1F adds bits 0 and 1 to the flags, and features 0 and 2 come with them.
    id[5] = '6';  // flags 0x1F
    Receive(Cat({{61}, id}));
    EXPECT_TRUE(device->HasModuleFeature(0));
    EXPECT_TRUE(device->HasModuleFeature(2));
    EXPECT_FALSE(device->HasModuleFeature(6)) << "feature 6 exists only on fifth-generation devices";
    id[5] = 'Z';  // not in the table: no flags
    Receive(Cat({{61}, id}));
    EXPECT_FALSE(device->HasModuleFeature(1));
    // Feature 5 is still there although the type gives no flags, so it rests on other bytes of the
    // identification.
    EXPECT_TRUE(device->HasModuleFeature(5));
}

TEST_F(Mrq01Test, PasswordBytesAreLowBytesOfSixteenUnitsPaddedWithFF) {
    uint8_t out[16];
    SettingsDevice::EncodePassword("abc", out);
    EXPECT_EQ(Hex(Bytes(out, out + 16)), Hex(Cat({Ascii("abc"), Repeat(0xFF, 13)})));
    SettingsDevice::EncodePassword("ABCDEFGHIJKLMNOPQRST", out);
    EXPECT_EQ(Hex(Bytes(out, out + 16)), Hex(Ascii("ABCDEFGHIJKLMNOP")));
    // U+0141 does not fit one byte; only its low byte 0x41 is kept, the same as for "A".
    SettingsDevice::EncodePassword(wxString(L"\u0141x"), out);
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(out[1], 'x');
    SettingsDevice::EncodePassword(wxString(), out);
    EXPECT_EQ(Hex(Bytes(out, out + 16)), Hex(Repeat(0xFF, 16)));
    // A character beyond 16 bits counts as its two UTF-16 units.
    SettingsDevice::EncodePassword(wxString::FromUTF8("\xF0\x9F\x98\x80"
                                                      "a"),
                                   out);
    // U+1F600 is the pair D83D DE00 in UTF-16, whose low bytes are 3D and 00, so the "a" moves to
    // position 2. The sixteen places count units, not characters.
    EXPECT_EQ(out[0], 0x3D);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 'a');
}

// A device object whose link is gone (as after the burner took the device
// over): sends fail at once.
class UnlinkedMrq01 : public mrq01 {
public:
    using mrq01::mrq01;
    // Makes the inherited StopLink callable from the test.
    void DropLink() { StopLink(); }
};

TEST(UnlinkedDeviceTest, SendsFailAtOnceAndWritesStopAtTheFirstFailure) {
    sim::Bus::Instance().Reset();
    UnlinkedMrq01 device(nullptr, linktest::MakeRecord(4, L"55555555", 55555555), false);
    device.DropLink();
    ASSERT_EQ(device.Link(), nullptr);
    EXPECT_FALSE(device.IsConnected());
    EXPECT_TRUE(device.HasModuleFeature(0)) << "without a link every feature counts as present";
    EXPECT_EQ(device.RequestRecord(5), -1);
    EXPECT_EQ(device.SendAccessQuery(), -1);

    // Ten marks less the one for entry 0 leave nine. The write loop must pass over the unmarked
    // entry without counting it as a failure.
    for (int index = 0; index < 10; ++index) device.MarkEntry(24, index);
    device.UnmarkEntry(24, 0);
    EXPECT_EQ(device.WriteMarkedEntries(24, 10), -1);
    // Entry 0 was not pending and is passed; entry 1 fails and stays, with all after it.
    EXPECT_EQ(device.GetPendingCount(), 9);
    EXPECT_TRUE(device.IsEntryMarked(24, 1));

    device.MarkEntry(61, 0);  // an id the class does not write: nothing is sent, the mark goes
    EXPECT_EQ(device.WriteMarkedEntries(61, 0), 0);
    EXPECT_FALSE(device.IsEntryMarked(61, 0));
    device.MarkEntry(5, 0);
    EXPECT_EQ(device.WriteMarkedEntries(5, 0), -1);
    // A mark goes only when there is nothing left to send, so a setting whose write failed is
    // still pending for the next try.
    EXPECT_TRUE(device.IsEntryMarked(5, 0));

    // State 2 is set first so that the fall to 0 after the failed password change can be seen.
    device.SetAccessState(2);
    EXPECT_EQ(device.ChangePassword("old", "new"), -1);
    EXPECT_EQ(device.GetAccessState(), 0);
}

}  // namespace
