// Firmware name extraction from record 0 and the radio module's version
// text, as plain functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/ModuleInfo.h"
#include "devices/SettingsDevice.h"
#include "devices/VersionText.h"
#include "devices/mrq01.h"
#include "devices/mrq_device.h"
#include "sim/SimBus.h"
#include "tests/support/DeviceTestSupport.h"

using namespace devicetest;

namespace {

// One record and what ExtractVersionText must make of it. A refused record expects an empty name,
// because the output is compared even when the call returns false.
struct VersionCase {
    const char* what;
    Bytes record;
    bool ok;
    const char* name;
};

// Builds a record 0: the id byte, then each field with a zero byte after it. With lastTerminated
// false the last field runs to the end of the record without its zero.
Bytes Fields(std::initializer_list<std::string> fields, bool lastTerminated = true) {
    Bytes out = {0};
    size_t i = 0;
    for (const std::string& f : fields) {
        out.insert(out.end(), f.begin(), f.end());
        // The increment stands left of the || so that it runs for each field; on the right it
        // would be skipped whenever lastTerminated is true.
        if (++i < fields.size() || lastTerminated) out.push_back(0);
    }
    return out;
}

TEST(VersionTextTest, FifthFieldIsTheFirmwareName) {
    const VersionCase cases[] = {
        {"N variant", Fields({"a", "b", "c", "d", "QF1N.01.047.0000"}), true, "QF1N.01.047.0000"},
        {"empty fields before", Fields({"", "", "", "", "QF1A.01.040.0000", "more"}), true, "QF1A.01.040.0000"},
        {"17 characters", Fields({"a", "b", "c", "d", "QF1N.01.047.00000"}), false, ""},
        {"four fields", Fields({"a", "b", "c", "QF1N.01.047.0000"}), false, ""},
        {"name not terminated", Fields({"a", "b", "c", "d", "QF1N.01.047.0000"}, false), false, ""},
        {"short name", Fields({"a", "b", "c", "d", "QF1"}), true, "QF1"},
        {"only the id", {0}, false, ""},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.what);
        char out[kVersionTextSize];
        // The x filling exposes bytes the extractor leaves alone: a refused record must still
        // yield an empty string, and out[16] must be zero even after a name as short as QF1.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(ExtractVersionText(c.record.data(), c.record.size(), out), c.ok);
        EXPECT_STREQ(out, c.name);
        EXPECT_EQ(out[16], 0);
    }
}

TEST(VersionTextTest, OnlyTheFirst201BytesAfterTheIdCount) {
    // The name's terminator at data[201] is still inside the window ...
    Bytes record = Fields({std::string(180, 'p'), "", "", ""}, true);
    // The id, 180 characters with their zero and three empty fields make 1 + 181 + 3 = 185 bytes,
    // so the 16-character name fills 185 to 200 and its zero lands on 201.
    ASSERT_EQ(record.size(), 201u - 16u);
    const Bytes name = Ascii("QF1A.01.047.0000");
    record.insert(record.end(), name.begin(), name.end());
    record.push_back(0);
    ASSERT_EQ(record.size(), 202u);
    char out[kVersionTextSize];
    EXPECT_TRUE(ExtractVersionText(record.data(), record.size(), out));
    EXPECT_STREQ(out, "QF1A.01.047.0000");
    // ... one byte later it is not.
    record.insert(record.begin() + 1, 'p');
    // The added p pushes the name's zero to 202, so the name counts as unterminated although the
    // record does hold its zero.
    EXPECT_FALSE(ExtractVersionText(record.data(), record.size(), out));
    EXPECT_STREQ(out, "");
}

TEST(VersionTextTest, StoreReplacesTheDevicesNameAndVariantFollowsIt) {
    sim::Bus::Instance().Reset();
    mrq01 device(nullptr, linktest::MakeRecord(4, L"00000817", 817), false);  // nothing on the bus
    const Bytes good = Fields({"a", "b", "c", "d", "QF1N.01.047.0000"});
    EXPECT_EQ(device.ReceiveCallback(good.data(), static_cast<uint32_t>(good.size())), -1);
    EXPECT_TRUE(device.IsVariantN());
    char out[kVersionTextSize];
    EXPECT_TRUE(device.WaitFirmwareName(out));
    EXPECT_STREQ(out, "QF1N.01.047.0000");

    const Bytes other = {61, 1, 2, 3};  // other records do not touch the name
    device.ReceiveCallback(other.data(), static_cast<uint32_t>(other.size()));
    EXPECT_TRUE(device.IsVariantN());

    // With four fields there is no fifth, so this record 0 clears the stored name instead of
    // leaving the old one, and the variant goes with it.
    const Bytes bad = Fields({"a", "b", "c", "QF1N.01.047.0000"});
    device.ReceiveCallback(bad.data(), static_cast<uint32_t>(bad.size()));
    EXPECT_FALSE(device.IsVariantN());
    EXPECT_FALSE(device.CopyFirmwareName(out));
}

struct ModuleCase {
    char type;
    char generation;
    const char* name;
    const char* version;
    bool result;
    const char* text;
};

// A true result does not mean the module was recognised: "Undefined version" and "Unknown module"
// come with true, and the cases that return false are those that read "No module".
TEST(ModuleVersionTextTest, TextByModuleTypeGenerationAndVersion) {
    const ModuleCase cases[] = {
        {'B', '2', "LOOM", "01.047", true, "VK1R.01.047.0000"}, {'B', '2', "LOOM", "01O047", true, "VK1O.01.047.0000"},
        {'B', '3', "LOOM", "01A047", true, "VK1R.01.047.0001"}, {'B', '2', "LOOM", "01X047", true, "VK1?.??.???.0000"},
        {'6', '2', "LOOM", "01.4", true, "VK1R.  01.4.0000"},  // right-aligned in six
        {'A', '2', "LOOM", "01.047", false, "No module"},       {'S', '0', "LOOM", "02.001", true, "LOOM.02.001"},
        {'S', '0', "SRD1", "02.001", true, "LOOM.1.0.0"},       {'N', '1', "LOOM", "02.001", true, "Undefined version"},
        {'R', '7', "LOOM", "02.001", true, "Unknown module"},   {0, '2', "LOOM", "02.001", false, "No module"},
    };
    for (const ModuleCase& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + c.generation + " " + c.version);
        uint8_t identification[kIdentificationSize] = {};
        identification[kIdentificationTypeByte] = static_cast<uint8_t>(c.type);
        identification[kIdentificationGenerationByte] = static_cast<uint8_t>(c.generation);
        // The zero pairs put the four-character name at offset 2 and the version at offset 8.
        // Padding the record with zeros is what ends a short version such as 01.4.
        Bytes payload = Cat({{0, 0}, Ascii(c.name), {0, 0}, Ascii(c.version)});
        payload.resize(kModuleRecordSize, 0);
        ModuleInformation module;
        module.Assign(payload.data());
        std::string text;
        EXPECT_EQ(FormatModuleVersion(identification, module, text), c.result);
        EXPECT_EQ(text, c.text);
    }
}

// No byte of this record is zero, so the terminators cannot come from the payload: the name is cut
// at four characters and the version at six.
TEST(ModuleVersionTextTest, UnterminatedModuleFieldsStayInsideTheirBuffers) {
    ModuleInformation module;
    const Bytes payload = Repeat('7', kModuleRecordSize);
    module.Assign(payload.data());
    EXPECT_STREQ(module.name, "7777");
    EXPECT_STREQ(module.version, "777777");
}

TEST(ModuleVersionTextTest, VariantNModuleTextTakesSixBytes) {
    const uint8_t bytes[6] = {'0', '1', '0', '2', '3', '4'};
    EXPECT_EQ(VariantNModuleText(bytes), "T01,-02,v3.4");
}

// The last argument limits the start offsets tried, and a match must also end inside the buffer:
// GSD4 at offset 2 needs a size of at least 6.
TEST(DisplayHelperTest, FindPatternStaysInsideTheBuffer) {
    const Bytes buffer = Ascii("xxGSD4yy");
    const Bytes gsd4 = Ascii("GSD4");
    EXPECT_EQ(SettingsDevice::FindPattern(buffer.data(), buffer.size(), gsd4.data(), 4, 20), 2);
    EXPECT_EQ(SettingsDevice::FindPattern(buffer.data(), buffer.size(), gsd4.data(), 4, 2), -1);  // offsets 0..1 only
    EXPECT_EQ(SettingsDevice::FindPattern(buffer.data(), 5, gsd4.data(), 4, 20), -1);  // would end past the buffer
    EXPECT_EQ(SettingsDevice::FindPattern(buffer.data(), 6, gsd4.data(), 4, 20), 2);
    // The buffer is shorter than the pattern. In unsigned arithmetic 2 - 4 wraps to a huge number,
    // so a last offset computed without comparing the lengths would allow reads past the end.
    EXPECT_EQ(SettingsDevice::FindPattern(buffer.data(), 2, gsd4.data(), 4, 20), -1);
}

TEST(DisplayHelperTest, CopyNarrowToWideStopsAtCountOrNul) {
    wchar_t out[8];
    std::wmemset(out, L'#', 8);
    mrq_device::CopyNarrowToWide(out, "abc\0def", 7);
    EXPECT_STREQ(out, L"abc");
    mrq_device::CopyNarrowToWide(out, "abcdefgh", 4);
    EXPECT_STREQ(out, L"abcd");
    // Bytes widen by value. Where char is signed, \xC4 is -60, and assigning it straight to a
    // wchar_t would extend the sign instead of giving 0xC4.
    mrq_device::CopyNarrowToWide(out, "\xC4\xFF", 2);
    EXPECT_EQ(out[0], 0xC4);
    EXPECT_EQ(out[1], 0xFF);
}

}  // namespace
