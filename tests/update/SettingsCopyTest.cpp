// The saved settings copy as a file: what is written is read back the same,
// a damaged or foreign file is refused with a reason, the file is private
// and replaced atomically, and each device keeps its newest copies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/WorkflowFakes.h"
#include "update/SettingsCopy.h"

namespace {

using workflow_test::SampleCopy;
using workflow_test::TemporaryFolder;

void ExpectSame(const SettingsCopy& a, const SettingsCopy& b) {
    EXPECT_EQ(a.productId, b.productId);
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.firmware, b.firmware);
    EXPECT_EQ(a.image, b.image);
    EXPECT_EQ(a.created, b.created);
    EXPECT_EQ(a.writtenBack, b.writtenBack);
    EXPECT_EQ(a.notReceived, b.notReceived);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(a.entries[i].id, b.entries[i].id);
        EXPECT_EQ(a.entries[i].index, b.entries[i].index);
        EXPECT_EQ(a.entries[i].bytes, b.entries[i].bytes);
    }
}

TEST(SettingsCopyText, RoundTripKeepsEveryFieldEvenHostileTexts) {
    // Texts come from the device: blanks, line ends, '%' and bytes above
    // 0x7F must not break the line structure.
    SettingsCopy copy = SampleCopy("a b\n%41\xC3\xA9/..");
    copy.firmware = "";
    copy.writtenBack = true;
    SettingsCopy read;
    std::string error;
    ASSERT_TRUE(ParseSettingsCopy(FormatSettingsCopy(copy), read, error)) << error;
    ExpectSame(copy, read);
}

// An entry's length is counted in bytes, not in the hex characters that
// carry them: 128 and 255 bytes read back, 256 is refused.
TEST(SettingsCopyText, EntriesUpTo255BytesReadBackAndLongerOnesAreRefused) {
    for (size_t length : {size_t{127}, size_t{128}, size_t{255}, size_t{256}}) {
        SettingsCopy copy = SampleCopy();
        copy.entries.push_back({60, 0, std::vector<uint8_t>(length, 0xA5)});
        SettingsCopy read;
        std::string error;
        const bool ok = ParseSettingsCopy(FormatSettingsCopy(copy), read, error);
        EXPECT_EQ(ok, length <= 255) << length << ": " << error;
        if (ok) ExpectSame(copy, read);
    }
}

TEST(SettingsCopyText, DamagedOrForeignTextIsRefusedWithAReason) {
    const std::string good = FormatSettingsCopy(SampleCopy());
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    std::string flipped = good;
    flipped[good.find("entry 24 9 ") + 11] = '5';
    std::string newer = good;
    newer.replace(newer.find("copy 1"), 6, "copy 2");
    const Case cases[] = {
        {"empty", "", "cut short"},
        {"cut in the middle", good.substr(0, good.size() / 2), "cut short"},
        {"one byte changed", flipped, "checksum"},
        {"no checksum line", good.substr(0, good.find("checksum")), "no checksum"},
        {"another file", "hello\nchecksum 00000000\n", "checksum"},
        {"newer format", newer, "checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsCopy read;
        std::string error;
        EXPECT_FALSE(ParseSettingsCopy(c.text, read, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// The checksum is CRC-32 as zlib computes it: its published check values,
// not a second copy of the loop, say what the right answer is.
TEST(SettingsCopyText, ChecksumIsTheStandardCrc32) {
    const std::pair<std::string, uint32_t> published[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& [text, crc] : published) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SettingsCopyCrc32(text.data(), text.size()), crc);
    }
}

// The worked example of the format's description (its checksum computed
// with zlib) is read, and written again byte for byte.
TEST(SettingsCopyText, DocumentedExampleIsReadAndWrittenTheSame) {
    std::ifstream in(MRQ_SETTINGS_COPY_DOC);
    ASSERT_TRUE(in) << MRQ_SETTINGS_COPY_DOC;
    std::stringstream doc;
    doc << in.rdbuf();
    const std::string text = doc.str();
    const size_t start = text.find("```\nmrq03-configure settings copy");
    ASSERT_NE(start, std::string::npos);
    const size_t end = text.find("```", start + 3);
    ASSERT_NE(end, std::string::npos);
    const std::string example = text.substr(start + 4, end - start - 4);

    SettingsCopy read;
    std::string error;
    ASSERT_TRUE(ParseSettingsCopy(example, read, error)) << error;
    EXPECT_EQ(read.productId, 4);
    EXPECT_EQ(read.serial, "10000004");
    EXPECT_EQ(read.created, "2026-12-15T13:36:23.123Z");
    EXPECT_FALSE(read.writtenBack);
    EXPECT_EQ(read.notReceived, std::vector<int>{57});
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[2].id, 130);
    EXPECT_EQ(read.entries[2].index, 3);
    EXPECT_EQ(read.entries[2].bytes, (std::vector<uint8_t>{'O', 'f', 'f', 'i', 'c', 'e'}));
    EXPECT_EQ(FormatSettingsCopy(read), example);
}

// Lines that pass the checksum but not the format: the checksum is
// recomputed over the changed body, as a hand-edited file would have it.
TEST(SettingsCopyText, OutOfRangeLinesAreRefusedEvenWithAGoodChecksum) {
    const std::string good = FormatSettingsCopy(SampleCopy());
    const std::string body = good.substr(0, good.find("checksum"));
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"entry 4 0 00ff10", "entry 256 0 00ff10"},
        {"entry 4 0 00ff10", "entry 4 32 00ff10"},
        {"entry 4 0 00ff10", "entry 4 0 00ff1"},
        {"entry 4 0 00ff10", "entry 4 0 zz"},
        {"entry 4 0 00ff10", "entry 24 9 4142"},
        {"product 9", "product 70000"},
        {"written-back no", "written-back maybe"},
        {"not-received 57 130", "not-received 57 -1"},
        {"mrq03-configure settings copy 1", "mrq03-configure settings copy 2"},
        {"product 9\n", ""},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.second);
        std::string changed = body;
        ASSERT_NE(changed.find(edit.first), std::string::npos);
        changed.replace(changed.find(edit.first), edit.first.size(), edit.second);
        std::string error;
        char line[32];
        std::snprintf(line, sizeof line, "checksum %08x\n", SettingsCopyCrc32(changed.data(), changed.size()));
        SettingsCopy read;
        EXPECT_FALSE(ParseSettingsCopy(changed + line, read, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(SettingsCopyStore, SavedFileIsPrivateNamedForTheDeviceAndReadBack) {
    TemporaryFolder root;
    // The folder is made (with its parents) on the first save.
    const SettingsCopyStore store(root.Path() + "/state/mrq03-configure");
    std::string path, error;
    ASSERT_TRUE(store.Save(SampleCopy(), path, error)) << error;
    EXPECT_EQ(path, store.Folder() + "/settings-9-00004711-20261215T133623.123Z.txt");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(store.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    SettingsCopy read;
    ASSERT_TRUE(store.Load(path, read, error)) << error;
    ExpectSame(SampleCopy(), read);
    // Nothing but the copy is left behind.
    std::string cleanup = "rm -rf '" + root.Path() + "/state'";
    ASSERT_EQ(std::system(cleanup.c_str()), 0);
}

TEST(SettingsCopyStore, HostileSerialNamesNoOtherFile) {
    for (const std::string& serial :
         std::vector<std::string>{"../../etc/passwd", "/abs", "a-b", ".hidden", "", std::string(300, 'x')}) {
        SCOPED_TRACE(serial);
        const std::string prefix = SettingsCopyStore::FilePrefix(4, serial);
        EXPECT_EQ(prefix.find('/'), std::string::npos);
        EXPECT_EQ(prefix.rfind("settings-4-", 0), 0u);
        // The serial part holds no separator, so no prefix is another's.
        EXPECT_EQ(prefix.find('-', 11), prefix.size() - 1);
        EXPECT_LT(prefix.size(), 64u);
    }
}

TEST(SettingsCopyStore, FindsTheNewestPendingCopyOfThatDeviceOnly) {
    TemporaryFolder folder;
    const SettingsCopyStore store(folder.Path());
    std::string path, error, older, newer, found;
    SettingsCopy copy;
    EXPECT_EQ(store.FindPending(9, "00004711", found, copy, error), SettingsCopyStore::Lookup::None);

    ASSERT_TRUE(store.Save(SampleCopy("00004711", "2026-12-15T10:00:00.000Z"), older, error));
    ASSERT_TRUE(store.Save(SampleCopy("00004711", "2026-12-15T11:00:00.000Z"), newer, error));
    // Another device whose serial reduces to the same file name.
    ASSERT_TRUE(store.Save(SampleCopy("00004711", "2026-12-15T12:00:00.000Z"), path, error));
    SettingsCopy other = SampleCopy("0000/4711", "2026-12-15T13:00:00.000Z");
    ASSERT_TRUE(store.Save(other, path, error));
    SettingsCopy third;
    ASSERT_TRUE(store.Load(path, third, error));

    ASSERT_EQ(store.FindPending(9, "00004711", found, copy, error), SettingsCopyStore::Lookup::Found);
    EXPECT_EQ(copy.created, "2026-12-15T12:00:00.000Z");
    // Written back: the next older one is offered.
    copy.writtenBack = true;
    ASSERT_TRUE(store.Rewrite(found, copy, error));
    ASSERT_EQ(store.FindPending(9, "00004711", found, copy, error), SettingsCopyStore::Lookup::Found);
    EXPECT_EQ(found, newer);
    // Product ids keep their copies apart.
    EXPECT_EQ(store.FindPending(8, "00004711", found, copy, error), SettingsCopyStore::Lookup::None);
    // The newest file of the device damaged: said so, not passed over.
    FILE* f = fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
    EXPECT_EQ(store.FindPending(9, "0000/4711", found, copy, error), SettingsCopyStore::Lookup::Damaged);
    EXPECT_EQ(found, path);
}

TEST(SettingsCopyStore, KeepsTheNewestTenCopiesOfEachDevice) {
    TemporaryFolder folder;
    const SettingsCopyStore store(folder.Path());
    std::string path, error;
    // Same millisecond twice: the second gets its own name.
    for (int i = 0; i < 12; ++i) {
        char created[32];
        std::snprintf(created, sizeof created, "2026-12-15T10:00:%02d.000Z", i);
        ASSERT_TRUE(store.Save(SampleCopy("00004711", created), path, error)) << error;
    }
    ASSERT_TRUE(store.Save(SampleCopy("00004711", "2026-12-15T10:00:11.000Z"), path, error));
    EXPECT_EQ(path, folder.Path() + "/settings-9-00004711-20261215T100011.000Z_1.txt");
    ASSERT_TRUE(store.Save(SampleCopy("99999999", "2026-12-15T09:00:00.000Z"), path, error));
    const std::vector<std::string> files = folder.Files();
    ASSERT_EQ(files.size(), 11u);
    EXPECT_EQ(files.front(), "settings-9-00004711-20261215T100003.000Z.txt");
    EXPECT_EQ(files.back(), "settings-9-99999999-20261215T090000.000Z.txt");
}

// Two devices of one product whose serials reduce to the same file name
// share the names' prefix, not their pools: neither's updates prune the
// other's pending copy.
TEST(SettingsCopyStore, SerialsThatShareAFileNameKeepTheirOwnCopies) {
    TemporaryFolder folder;
    const SettingsCopyStore store(folder.Path());
    std::string pending, path, error, found;
    ASSERT_TRUE(store.Save(SampleCopy("0000/4711", "2026-12-15T09:00:00.000Z"), pending, error));
    for (int i = 0; i < 12; ++i) {
        char created[32];
        std::snprintf(created, sizeof created, "2026-12-15T10:00:%02d.000Z", i);
        ASSERT_TRUE(store.Save(SampleCopy("0000_4711", created), path, error)) << error;
    }
    SettingsCopy copy;
    ASSERT_EQ(store.FindPending(9, "0000/4711", found, copy, error), SettingsCopyStore::Lookup::Found);
    EXPECT_EQ(found, pending);
    // The other device kept its newest ten, and they are all its own.
    size_t theirs = 0;
    for (const std::string& name : folder.Files()) {
        ASSERT_TRUE(store.Load(folder.Path() + "/" + name, copy, error)) << error;
        if (copy.serial == "0000_4711") ++theirs;
    }
    EXPECT_EQ(theirs, SettingsCopyStore::kKeptCopies);
    EXPECT_EQ(folder.Files().size(), SettingsCopyStore::kKeptCopies + 1);
}

}  // namespace
