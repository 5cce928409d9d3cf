// The simulated bootloader's record checks: a burner test is only as good
// as the bootloader's refusal of a bad line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/BootloaderLineCheck.h"
#include "tests/support/SrecordText.h"

namespace {

using burntest::Record;

std::string Header(const std::string& name) {
    // The header record carries the name as data behind a two-byte address of zero.
    return Record('0', 0, 2, std::vector<uint8_t>(name.begin(), name.end()));
}

TEST(BootloaderLineCheck, AcceptsAWholeImageAndReadsItsHeader) {
    // The argument picks the data record type: '3' goes with four-byte addresses and termination
    // '7', '2' with three-byte addresses and termination '8'.
    sim::BootloaderLineCheck check('3');
    EXPECT_EQ("", check.Check(Header("QF1A.01.047.0000.srec")));
    EXPECT_EQ("", check.Check(Record('3', 0x08004000, 4, std::vector<uint8_t>(100, 0xAB))));
    // The 100 bytes before it fill 0x08004000 to 0x08004063, so this line has to start at
    // 0x08004064.
    EXPECT_EQ("", check.Check(Record('3', 0x08004064, 4, std::vector<uint8_t>(7, 0x01))));
    EXPECT_FALSE(check.Terminated());
    EXPECT_EQ("", check.Check(Record('7', 0x08004000, 4, {})));
    EXPECT_TRUE(check.Terminated());
    EXPECT_EQ("QF1A.01.047.0000.srec", check.HeaderText());
    EXPECT_EQ("QF1A.01.047.0000", sim::FirmwareNameFromHeader(check.HeaderText()));
    // 100 + 7 data bytes; the header's characters are not counted.
    EXPECT_EQ(107u, check.DataBytes());
    // A hand-checked header ("hello     " and two NULs) of the other width:
    sim::BootloaderLineCheck s2('2');
    // The count 0x0F is 2 address bytes, 12 data bytes and the checksum. Count, address and data
    // add up to 0x2C3, and the complement of the low byte 0xC3 is 0x3C.
    EXPECT_EQ("", s2.Check("S00F000068656C6C6F202020202000003C"));
    EXPECT_EQ("hello     ", s2.HeaderText());
}

TEST(BootloaderLineCheck, RefusesBadLines) {
    const std::string header = Header("QF4W.01.075.0000.srec");
    const std::string data0 = Record('2', 0x10000, 3, std::vector<uint8_t>(100, 0x5A));
    // Starts at 0x10000 + 100 = 0x10064, directly behind data0.
    const std::string data1 = Record('2', 0x10064, 3, std::vector<uint8_t>(100, 0x5A));
    std::string badChecksum = data0;
    // Swaps the last digit for one that is sure to differ, whatever the checksum was.
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    std::string badHex = data0;
    badHex[20] = 'G';
    std::string badCount = data0;
    badCount[2] = '7';  // 0x67 instead of 0x68
    struct Case {
        const char* what;
        std::vector<std::string> before;  // accepted lines first
        std::string line;
    } cases[] = {
        {"data before the header", {}, data0},
        {"S1 instead of S0", {}, Record('1', 0, 2, {'a'})},
        {"bad checksum", {header}, badChecksum},
        {"non-hex digit", {header}, badHex},
        {"byte count off by one", {header}, badCount},
        {"odd digit count", {header}, data0 + "0"},
        {"truncated", {header}, data0.substr(0, 30)},
        {"not an S-record", {header}, "X" + data0.substr(1)},
        {"wrong width for the class", {header}, Record('3', 0x10000, 4, {1, 2, 3})},
        {"gap in the addresses", {header, data0}, Record('2', 0x10065, 3, {1})},
        {"overlapping addresses", {header, data0}, Record('2', 0x10063, 3, {1})},
        {"second header", {header, data0}, header},
        {"other class's termination", {header, data0}, Record('7', 0x10000, 4, {})},
        {"termination before data", {header}, Record('8', 0x10000, 3, {})},
        {"line after termination", {header, data0, Record('8', 0x10000, 3, {})}, data1},
        {"empty line", {header}, ""},
    };
    for (const Case& c : cases) {
        // A new checker for each case, since header, address and termination carry over from line
        // to line.
        sim::BootloaderLineCheck check('2');
        // The lines leading up to the case must pass, or the refusal below could come from the
        // wrong cause.
        for (const std::string& line : c.before) ASSERT_EQ("", check.Check(line)) << c.what;
        EXPECT_NE("", check.Check(c.line)) << c.what;
        // Only the case with three earlier lines has already been terminated properly. In the
        // others a refused line, a termination record included, must not end the transfer.
        EXPECT_FALSE(c.before.size() < 3 && check.Terminated()) << c.what;
    }
    // After a refused line the transfer goes on where it was.
    sim::BootloaderLineCheck check('2');
    ASSERT_EQ("", check.Check(header));
    ASSERT_EQ("", check.Check(data0));
    ASSERT_NE("", check.Check(badChecksum));
    // The refused line must not have moved the expected address: data1 still follows data0.
    EXPECT_EQ("", check.Check(data1));
}

}  // namespace
