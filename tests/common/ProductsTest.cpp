// The product table: every device class serves one product, the bootloader
// serial rules of the list and of the update dialog, and the udev rule that
// must open every product's device to the user.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/Products.h"

namespace {

constexpr DeviceClassId kEveryClass[] = {DeviceClassId::Mrq01,    DeviceClassId::Mrq03,    DeviceClassId::Mrq04,
                                         DeviceClassId::Mrq04_92, DeviceClassId::Mrq04_93, DeviceClassId::Mrq05_94,
                                         DeviceClassId::Mrq05_D2};

}  // namespace

TEST(Products, EveryClassServesExactlyOneProductAndIdsAreUnique) {
    std::set<uint16_t> ids;
    for (size_t i = 0; i < kProductCount; ++i) {
        EXPECT_TRUE(ids.insert(kProducts[i].productId).second) << "product id twice: " << kProducts[i].productId;
        EXPECT_EQ(FindProduct(kProducts[i].productId), &kProducts[i]);
    }
    for (DeviceClassId deviceClass : kEveryClass) {
        int rows = 0;
        for (size_t i = 0; i < kProductCount; ++i) rows += kProducts[i].deviceClass == deviceClass ? 1 : 0;
        EXPECT_EQ(1, rows) << "class " << static_cast<int>(deviceClass);
        EXPECT_EQ(ProductOfClass(deviceClass).deviceClass, deviceClass);
    }
    EXPECT_EQ(nullptr, FindProduct(0));
    EXPECT_EQ(nullptr, FindProduct(13));
}

// A device enumerating with a bootloader serial: the list compares the whole
// serial, the update dialog the later serial's first seven characters; the
// later serial is a bootloader only on the products whose bootloader uses it.
TEST(Products, BootloaderSerialRules) {
    struct Case {
        const wchar_t* serial;
        uint16_t productId;
        bool inBootloader;
    };
    const Case cases[] = {
        {L"1.0.0.0.0.0.A", 4, true},   {L"1.0.0.0.0.0.A", 7, true},  {L"1.0.0.0.0.0.A", 11, true},
        {L"1.0.0.0.0.0.A", 99, true},  {L"12345678", 8, true},       {L"12345678", 12, true},
        {L"12345678", 4, false},       {L"12345678", 7, false},      {L"12345678", 99, false},
        // A running device whose serial only begins as the bootloader's.
        {L"12345679", 9, false},       {L"1234567", 10, false},      {L"123456", 10, false},
        {L"1.0.0.0.0.0.B", 4, false},  {L"", 8, false},              {L"10000008", 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "serial " << (c.serial[0] ? "set" : "empty") << " pid " << c.productId);
        EXPECT_EQ(c.inBootloader, IsBootloaderSerial(c.serial, c.productId));
    }
    EXPECT_FALSE(IsBootloaderSerial(nullptr, 8));
}

// The udev rule names exactly the table's product ids under the family's
// vendor id: a product added to the table without its rule line could not
// be opened by the user.
TEST(Products, UdevRuleCoversEveryProduct) {
    std::ifstream file(MRQ_UDEV_RULE_FILE);
    ASSERT_TRUE(file.is_open()) << MRQ_UDEV_RULE_FILE;
    const std::regex line(R"re(ATTRS\{idVendor\}=="1209", ATTRS\{idProduct\}=="([0-9a-f]{4})")re");
    std::set<uint16_t> inRule;
    std::string text;
    while (std::getline(file, text)) {
        std::smatch match;
        if (text.rfind("#", 0) != 0 && std::regex_search(text, match, line))
            inRule.insert(static_cast<uint16_t>(std::stoul(match[1].str(), nullptr, 16)));
    }
    std::set<uint16_t> inTable;
    for (size_t i = 0; i < kProductCount; ++i) inTable.insert(kProducts[i].productId);
    EXPECT_EQ(inTable, inRule);
}
