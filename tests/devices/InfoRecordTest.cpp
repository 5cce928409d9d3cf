// Device-information records and the texts they put on the Device Info
// labels.
#include <gtest/gtest.h>

#include "tests/devices/Mrq01Fixture.h"

using namespace devicetest;

namespace {

using InfoRecordTest = Mrq01Test;

// The payload after id 0 is five texts, each ended by 0x00. The fourth is empty, which is why two
// zeros stand together; the firmware name is the fifth.
Bytes Record0(const std::string& fifth) {
    return Cat({{0}, Ascii("WARDEN"), {0}, Ascii("HGW30RS"), {0}, Ascii("x"), {0}, {0}, Ascii(fifth), {0}});
}

// A name of 16 characters fits and is kept. A longer one is dropped whole rather than cut, and the
// name known before does not survive it.
TEST_F(InfoRecordTest, Record0ShowsTheRunningFirmwareOrThePlaceholder) {
    Receive(Record0("QF1A.01.047.0000"));
    EXPECT_EQ(labels.Text(InfoLabel::DeviceFirmware), L"QF1A.01.047.0000");
    char name[kVersionTextSize];
    ASSERT_TRUE(device->CopyFirmwareName(name));
    EXPECT_STREQ(name, "QF1A.01.047.0000");
    EXPECT_FALSE(device->IsVariantN());

    Receive(Record0("QF1A.01.047.00000"));  // 17 characters
    EXPECT_EQ(labels.Text(InfoLabel::DeviceFirmware), L"----.--.---.----");
    EXPECT_FALSE(device->CopyFirmwareName(name));
    // Records that only inform must not mark anything to be written back to the device.
    EXPECT_EQ(device->GetPendingCount(), 0);

    // An empty name field names no firmware; the label shows the
    // placeholder, not whatever the stack held.
    Receive(Record0("QF1A.01.047.0000"));
    Receive(Record0(""));
    EXPECT_EQ(labels.Text(InfoLabel::DeviceFirmware), L"----.--.---.----");
    EXPECT_FALSE(device->CopyFirmwareName(name));
}

// The label joins bytes 0..5 and 16..23 of the identification and leaves out the ten between them,
// while the store keeps all 24 bytes.
TEST_F(InfoRecordTest, IdentificationGivesTheSerialNumberLabel) {
    Receive(Cat({{61}, Ascii("ABCDEF"), Ascii("ghijklmnop"), Ascii("QRSTUVWX"), Ascii("tail")}));
    EXPECT_EQ(labels.Text(InfoLabel::SerialNumber), L"ABCDEFQRSTUVWX");
    EXPECT_EQ(Bytes(device->Identification(), device->Identification() + 24),
              Cat({Ascii("ABCDEF"), Ascii("ghijklmnop"), Ascii("QRSTUVWX")}));
    EXPECT_EQ(device->GetPendingCount(), 0);
    // The fifth generation's serial text takes bytes 0..5, 14..15 and 18..23.
    EXPECT_EQ(SettingsDevice::SerialText(device->Identification()).ToStdWstring(), L"ABCDEFopSTUVWX");
}

TEST_F(InfoRecordTest, ImeiGsmAndGpsTexts) {
    // The text ends at the first 0x00, so what follows it is not shown.
    Receive(Cat({{63}, Ascii("356938035643809"), {0}, Ascii("junk")}));
    EXPECT_EQ(labels.Text(InfoLabel::Imei), L"356938035643809");
    Receive(Cat({{63}, Ascii("12345678901234567890")}));  // at most 16
    EXPECT_EQ(labels.Text(InfoLabel::Imei), L"1234567890123456");

    // The word REVISION is shortened to "Rev", and two spaces stand before the number.
    Receive(Cat({{64}, Ascii("REVISION 13.00.007"), {0}}));
    EXPECT_EQ(labels.Text(InfoLabel::GsmFirmware), L"Rev  13.00.007");
    Receive(Cat({{64}, Ascii("ABCDEFGHIJKLMNOPQRSTUVWXYZ")}));  // at most 20
    EXPECT_EQ(labels.Text(InfoLabel::GsmFirmware), L"ABCDEFGHIJKLMNOPQRST");

    // "GSD4" only chooses where the text starts: at payload byte 3 if it is found, otherwise at
    // byte 1. With 19 x's in front, starting at 3 leaves 16 of them plus "GSD4", exactly the 20
    // characters allowed. With 20 it is not found, so 19 x's and the "G" are shown.
    Receive(Cat({{65}, {1, 2, 3}, Ascii("GSD4e_4.1.2-P1"), {0}}));
    EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"GSD4e_4.1.2-P1");
    Receive(Cat({{65}, {1}, Ascii("SiRF 3.2.5"), {0}}));  // no GSD4: from byte 1
    EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"SiRF 3.2.5");
    Receive(Cat({{65}, Repeat('x', 19), Ascii("GSD4"), {0}}));  // "GSD4" at position 19 still counts
    EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"xxxxxxxxxxxxxxxxGSD4");
    Receive(Cat({{65}, Repeat('x', 20), Ascii("GSD4"), {0}}));  // at 20 it does not
    EXPECT_EQ(labels.Text(InfoLabel::GpsFirmware), L"xxxxxxxxxxxxxxxxxxxG");
    // Bytes above 0x7F are taken as Latin-1 characters.
    Receive({63, 0xE9, 0x41, 0});
    EXPECT_EQ(labels.Text(InfoLabel::Imei), L"\u00e9A");
    EXPECT_EQ(device->GetPendingCount(), 0);
}

// The identification has to come first, since its byte 5 decides whether there is a module: 'B'
// has one, 'A' does not. In "01O047" the letter between the numbers moves in front of them, giving
// "VK1O.01.047.0000".
TEST_F(InfoRecordTest, ModuleRecordGivesTheSrdLabel) {
    Receive(Cat({{61}, Ascii("12345B1A00210000"), Ascii("87654321")}));
    Receive(Cat({{77}, {0, 1}, Ascii("LOOM"), {0, 0}, Ascii("01O047"), {0}, Repeat(0, 8)}));
    EXPECT_EQ(labels.Text(InfoLabel::SrdFirmware), L"VK1O.01.047.0000");
    EXPECT_STREQ(device->Module().name, "LOOM");
    char text[32];
    EXPECT_TRUE(device->ModuleVersionText(text, sizeof text));
    EXPECT_STREQ(text, "VK1O.01.047.0000");

    Receive(Cat({{61}, Ascii("12345A1A00210000"), Ascii("87654321")}));  // type 'A': no module
    Receive(Cat({{77}, {0, 1}, Ascii("LOOM"), {0, 0}, Ascii("01.047"), {0}, Repeat(0, 8)}));
    EXPECT_EQ(labels.Text(InfoLabel::SrdFirmware), L"No module");
    // False means there is no module version, but the destination is still filled with text that
    // can be shown.
    EXPECT_FALSE(device->ModuleVersionText(text, sizeof text));
    EXPECT_STREQ(text, "No module");
    // Five bytes hold four characters and the terminator.
    char small[5];
    device->ModuleVersionText(small, sizeof small);  // cut to the destination
    EXPECT_STREQ(small, "No m");
}

TEST_F(InfoRecordTest, WithoutAViewNothingIsShownButTheRecordsAreKept) {
    device->SetInfoView(nullptr);
    Receive(Cat({{61}, Ascii("12345B1A00210000"), Ascii("87654321")}));
    Receive(Record0("QF1A.01.047.0000"));
    // The device object is shared by the whole suite, while labels is new for each test, so this
    // counts only updates made here.
    EXPECT_EQ(labels.updates, 0);
    EXPECT_EQ(device->Identification()[5], 'B');
    char name[kVersionTextSize];
    EXPECT_TRUE(device->CopyFirmwareName(name));
}

}  // namespace
