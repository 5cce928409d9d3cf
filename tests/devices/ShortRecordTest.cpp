// Records that end before the fields they must carry: a fixed-width field
// cut short makes the whole record ignored (nothing stored, nothing marked);
// a text that the payload ends inside is kept up to the end of the payload.
#include <gtest/gtest.h>

#include <random>

#include "tests/devices/Mrq01Fixture.h"

using namespace devicetest;

namespace {

using ShortRecordTest = Mrq01Test;

struct ShortCase {
    const char* what;
    Bytes received;
};

// One case per fixed layout of the table, each one byte short.
const ShortCase kTooShort[] = {
    {"u8 without its byte", {5}},
    {"u16 with one byte", {6, 0x34}},
    {"u32 with three bytes", {4, 1, 2, 3}},
    {"bits without its byte", {14}},
    {"flag without its byte", {143}},
    {"u16 BE with one byte", {152, 0x12}},
    {"indexed record without its index", {24}},
    {"24 entry with 39 bytes", Cat({{24, 1}, Ramp(39)})},
    {"28 entry with one byte", {28, 1, 0x34}},
    {"58 entry with 49 bytes", Cat({{58, 1}, Ramp(49)})},
    {"59 entry without its bits byte", Cat({{59, 1}, Ramp(25)})},
    {"144 entry one byte short", Cat({{144, 1, 7}, Ramp(24), Ramp(59)})},
    {"text record without any text byte", {3}},
    {"text[60] record without any text byte", {25}},
    {"bytes-as-text record without any byte", {134}},
    {"str[60] record without any byte", {151}},
};

TEST_F(ShortRecordTest, RecordsShortOfTheirFixedFieldsAreIgnored) {
    for (const ShortCase& c : kTooShort) {
        SCOPED_TRACE(c.what);
        device->CreateStore();
        const int id = c.received[0];
        const int index = device->EntryCount(id) != 0 && c.received.size() > 1 ? c.received[1] : 0;
        Bytes before = Stored(id, index);
        ASSERT_FALSE(before.empty());
        Receive(c.received);
        EXPECT_EQ(device->GetPendingCount(), 0);
        EXPECT_FALSE(device->IsRecordMarked(id));
        EXPECT_EQ(Stored(id, index), before);
    }
}

TEST_F(ShortRecordTest, AnEarlierRecordSurvivesAShortOne) {
    Receive(Cat({{144, 1, 7}, Ramp(24), Ramp(60)}));
    const Bytes first = Stored(144, 1);
    device->ClearMarks();
    Receive(Cat({{144, 1, 9}, Repeat(0xEE, 40)}));
    EXPECT_EQ(Stored(144, 1), first);
    EXPECT_FALSE(device->IsEntryMarked(144, 1));
}

struct CutTextCase {
    const char* what;
    Bytes received;
    Bytes frame;
};

const CutTextCase kCutTexts[] = {
    {"text[16] cut after one letter", {3, 'A'}, Cat({{1, 3, 'A', 0}, Repeat(0xFF, 14)})},
    {"text[4] cut after three letters", {32, 'a', 'b', 'c'}, {1, 32, 'a', 'b', 'c', 0}},
    {"text[60] cut after three letters", Cat({{25}, Ascii("ABC")}), Cat({{1, 25}, Ascii("ABC"), Repeat(0, 57)})},
    {"bytes[16] sent as text, cut after five", Cat({{134}, Ascii("HELLO")}),
     Cat({{1, 134}, Ascii("HELLO"), {0}, Repeat(0xFF, 19)})},
    {"bytes[60] sent as text, cut after two", Cat({{138}, Ascii("OK")}),
     Cat({{1, 138}, Ascii("OK"), {0}, Repeat(0xFF, 57)})},
    {"str[60] cut after two", Cat({{151}, Ascii("GO")}), Cat({{1, 151}, Ascii("GO"), Repeat(0, 58)})},
};

TEST_F(ShortRecordTest, TextsCutByTheEndOfThePayloadEndThere) {
    for (const CutTextCase& c : kCutTexts) {
        SCOPED_TRACE(c.what);
        device->CreateStore();
        // A longer text stored before must not shine through.
        Bytes longer = c.received;
        longer.resize(c.frame.size() + 4, 'Z');
        Receive(longer);
        device->ClearMarks();
        Receive(c.received);
        EXPECT_TRUE(device->IsEntryMarked(c.received[0], 0));
        EXPECT_EQ(Hex(FrameOf(c.received[0])), Hex(c.frame));
    }
}

TEST_F(ShortRecordTest, ShortDeviceInformationRecordsKeepWhatWasThere) {
    const Bytes identification = Cat({Ascii("12345B1A00210000"), Ascii("87654321")});
    Receive(Cat({{61}, identification}));
    Receive(Cat({{61}, Repeat('9', 23)}));  // one byte short
    EXPECT_EQ(Bytes(device->Identification(), device->Identification() + 24), identification);

    const Bytes module = Cat({{0, 1}, Ascii("LOOM"), {0, 0}, Ascii("01.047"), {0}, Repeat(0, 8)});
    Receive(Cat({{77}, module}));
    Receive(Cat({{77}, Repeat('X', 22)}));
    EXPECT_STREQ(device->Module().version, "01.047");
    EXPECT_EQ(labels.Text(InfoLabel::SrdFirmware), L"VK1R.01.047.0000");

    device->ForgetFirmwareName();
    Receive(Cat({{0}, Ascii("a"), {0}, Ascii("b"), {0}, Ascii("c"), {0}, Ascii("d"), {0}, Ascii("QF1N.01.0")}));
    EXPECT_EQ(labels.Text(InfoLabel::DeviceFirmware), L"----.--.---.----");
    EXPECT_FALSE(device->IsVariantN());

    Receive({63, '3', '5', '1'});  // ends without its NUL
    EXPECT_EQ(labels.Text(InfoLabel::Imei), L"351");
    Receive({64, 'R', 'E', 'V', 'I', 'S'});
    EXPECT_EQ(labels.Text(InfoLabel::GsmFirmware), L"REVIS");
    Receive({65, 'G', 'S', 'D'});  // "GSD4" would reach past the end
    EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"SD");
    Receive({65, 'G', 'S', 'D', '4'});  // found, but nothing from byte 3 on but '4'
    EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"4");
    Receive({65});
    EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"");

    device->ForgetFirmwareName();
    Receive(
        Cat({{0}, Ascii("a"), {0}, Ascii("b"), {0}, Ascii("c"), {0}, Ascii("d"), {0}, Ascii("QF1N.01.017.0000"), {0}}));
    const int before = labels.updates;
    Receive({131, '1', '2', '3'});  // N variant, module text cut short
    EXPECT_EQ(labels.updates, before);
    EXPECT_EQ(device->GetPendingCount(), 0);
}

// Every id with every length up to a little past its largest layout, filled
// with random bytes: nothing may be read or written out of bounds (checked
// by the address sanitizer build), and what is marked must have a frame.
TEST_F(ShortRecordTest, RandomRecordsOfEveryIdAndLengthAreHandledSafely) {
    std::mt19937 random(7);
    for (int id = 0; id < 256; ++id) {
        for (size_t length = 1; length <= 100; ++length) {
            Bytes record(length);
            for (auto& b : record) b = static_cast<uint8_t>(random());
            record[0] = static_cast<uint8_t>(id);
            if (length > 1 && device->EntryCount(id) != 0) record[1] %= 20;
            device->CreateStore();
            Receive(record);
            for (int index = 0; index < 32; ++index) {
                if (device->IsEntryMarked(id, index)) {
                    EXPECT_FALSE(FrameOf(id, index).empty()) << id;
                }
            }
        }
    }
}

}  // namespace
