// The update history file: its JSON line for hostile texts, lines that do
// not read back (damaged, cut short), the file's permissions and the bound
// on its records. No device, no display.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/WorkflowFakes.h"
#include "update/UpdateHistory.h"

namespace {

using workflow_test::TemporaryFolder;

// Checks update history records first as single lines and then as a file. A sample record that
// differs only by number is formatted, altered where a test needs it, parsed back and compared
// whole, so a field lost on the way shows up. The file tests append such records through
// UpdateHistory and read them back, often placing raw text in the file between the two steps to
// set up damage or an exact size. The last test forks several processes that append to one folder
// and works out from the serial numbers whether a record went missing.
HistoryRecord Sample(int n = 0) {
    HistoryRecord r;
    r.start = "2026-12-15T13:36:23.123Z";
    r.end = "2026-12-15T13:38:01.007Z";
    r.frontEnd = "console";
    r.kind = "update";
    r.productId = 7;
    r.name = "Warden Pro";
    r.model = "HKW30RS";
    // The number goes last in the serial and nowhere else, so it alone tells samples apart:
    // Sample(12) has the serial 100000012.
    r.serial = "1000000" + std::to_string(n);
    r.firmwareBefore = "QF3A.01.050.0000";
    r.image = "QF3A.01.052.0000";
    r.firmwareAfter = "QF3A.01.052.0000";
    r.code = -1;
    r.outcome = "success";
    r.settingsRead = 142;
    r.settingsWritten = 140;
    r.settingsNotWritten = 2;
    r.savedCopy = "/home/bench/.local/state/mrq03-configure/settings-7-10000007-x.txt";
    // Agrees with the two times above: from 13:36:23.123 to 13:38:01.007 is 97.884 seconds.
    r.durationMs = 97884;
    return r;
}

// Binary mode keeps every byte as stored, so callers can compare the file with formatted lines
// exactly. A file that cannot be opened gives an empty string.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content and does not create folders, so the folder must exist first. The
// temporary stream closes at the end of the statement, which puts the text in the file before the
// next read.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool IsValidUtf8(const std::string& s) {
    // Independent of the writer: decode and re-check every sequence.
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length. A continuation byte in lead position (0x80 to
        // 0xBF) or a byte from 0xF8 up matches no pattern and gives 0, which is rejected below
        // together with a sequence running past the end.
        int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        unsigned cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // The smallest code point that needs each length, indexed by n, so overlong forms fail: C0
        // AF decodes to 0x2F, below the 0x80 a two-byte sequence must reach. Surrogates fail as
        // well: ED A0 80 decodes to 0xD800.
        const unsigned minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

TEST(HistoryLine, HostileTextsAreEscapedAndReadBackExactly) {
    struct Case {
        const char* name;
        std::string text;     // put in every text field
        // Includes the surrounding quotes.
        std::string written;  // how the serial appears in the line
        // Equals text except in the invalid UTF-8 case, where the replaced bytes cannot be
        // recovered.
        std::string readBack;
    };
    // Each invalid byte becomes one U+FFFD of its own: ED A0 80 C0 AF gives five, while the "("
    // after the stray C3 survives. Texts holding a NUL are built with an explicit length, since a
    // plain literal would end there.
    const std::vector<Case> cases = {
        {"quotes and backslashes", "a\"b\\c\\\"", "\"a\\\"b\\\\c\\\\\\\"\"", "a\"b\\c\\\""},
        {"newline, return, tab", "x\ny\rz\t", "\"x\\ny\\rz\\t\"", "x\ny\rz\t"},
        {"other control bytes", std::string("\x01\x1f\x7f\0end", 7), "\"\\u0001\\u001f\\u007f\\u0000end\"",
         std::string("\x01\x1f\x7f\0end", 7)},
        {"non-ASCII as UTF-8", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\xA7", "\"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\xA7\"",
         "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\xA7"},
        {"invalid UTF-8", "1\xFF" "2\xC3(\xED\xA0\x80\xC0\xAF", "\"1\xEF\xBF\xBD" "2\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "1\xEF\xBF\xBD" "2\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a line's own syntax", "\",\"code\":0}\n{\"start\":\"", "\"\\\",\\\"code\\\":0}\\n{\\\"start\\\":\\\"\"",
         "\",\"code\":0}\n{\"start\":\""},
        {"empty", "", "\"\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryRecord r = Sample();
        r.start = r.end = r.frontEnd = r.kind = r.name = r.model = r.serial = r.firmwareBefore = r.image = r.firmwareAfter =
            r.outcome = r.savedCopy = c.text;
        // The sample's line carries false here, so this covers the other value.
        r.interrupted = true;
        const std::string line = FormatHistoryLine(r);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // The first newline found must also be the last byte: a raw newline out of a text would
        // split the record in two when the file is read line by line.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        EXPECT_TRUE(IsValidUtf8(line));
        // The comma after the value proves that the serial ends there and that nothing of the text
        // spills into the next field.
        EXPECT_NE(line.find("\"serial\":" + c.written + ","), std::string::npos) << line;

        HistoryRecord back;
        // The newline is cut off first because the parser takes the line without it and rejects
        // one that is still there.
        ASSERT_TRUE(ParseHistoryLine(line.substr(0, line.size() - 1), back)) << line;
        HistoryRecord expected = r;
        expected.start = expected.end = expected.frontEnd = expected.kind = expected.name = expected.model = expected.serial =
            expected.firmwareBefore = expected.image = expected.firmwareAfter = expected.outcome =
                expected.savedCopy = c.readBack;
        EXPECT_TRUE(back == expected);
        // Already covered by the comparison above, but a failure here prints both strings instead
        // of just false.
        EXPECT_EQ(back.serial, c.readBack);
    }
}

TEST(HistoryLine, NumbersAtTheirLimitsReadBack) {
    HistoryRecord r = Sample();
    r.productId = 65535;
    r.code = -1000000;
    r.settingsRead = 0;
    // One year in milliseconds, 31,536,000,000, does not fit in 32 bits; the LL suffix makes the
    // multiplication itself 64 bits wide.
    r.durationMs = 1000LL * 3600 * 24 * 365;
    HistoryRecord back;
    const std::string line = FormatHistoryLine(r);
    ASSERT_TRUE(ParseHistoryLine(line.substr(0, line.size() - 1), back)) << line;
    EXPECT_TRUE(back == r);
}

TEST(HistoryLine, ARecordWithoutItsNameFieldHoldsTheNameInModel) {
    // As versions before the name field wrote them: the product id gives
    // the model code.
    std::string line = FormatHistoryLine(Sample());
    // The replacement needs both fields side by side in the order the writer puts them, hence the
    // check before it.
    const std::string fields = "\"name\":\"Warden Pro\",\"model\":\"HKW30RS\"";
    ASSERT_NE(line.find(fields), std::string::npos) << line;
    line.replace(line.find(fields), fields.size(), "\"model\":\"Warden Pro\"");
    HistoryRecord back;
    ASSERT_TRUE(ParseHistoryLine(line.substr(0, line.size() - 1), back)) << line;
    // Equality with the full sample shows that the old model text moved to name and that product
    // id 7 supplied HKW30RS as the model.
    EXPECT_TRUE(back == Sample());

    // 13 is the length of "productId":7 with its quotes. No model is known for 4242, so the model
    // must come back empty, even though back still holds HKW30RS from the parse before.
    line.replace(line.find("\"productId\":7"), 13, "\"productId\":4242");
    ASSERT_TRUE(ParseHistoryLine(line.substr(0, line.size() - 1), back)) << line;
    EXPECT_EQ(back.name, "Warden Pro");
    EXPECT_EQ(back.model, "");
}

TEST(HistoryLine, AnythingElseIsDamaged) {
    const std::string good = FormatHistoryLine(Sample());
    const std::string body = good.substr(0, good.size() - 1);
    // Every line cut short.
    for (size_t length = 0; length < body.size(); ++length) {
        HistoryRecord r;
        EXPECT_FALSE(ParseHistoryLine(body.substr(0, length), r)) << body.substr(0, length);
    }
    // A pattern that is not found is reported and the body returned unchanged, because replace()
    // at npos would throw and end the test.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = body;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    const std::vector<std::string> damaged = {
        body + " ",
        body + "}",
        " " + body,
        body + "\n",
        replaced("\"code\":-1", "\"code\": -1"),
        replaced("\"code\":-1", "\"code\":01"),
        replaced("\"code\":-1", "\"code\":-0"),
        replaced("\"code\":-1", "\"code\":1.5"),
        replaced("\"productId\":7", "\"productId\":65536"),
        replaced("\"durationMs\":97884", "\"durationMs\":-1"),
        replaced("\"settingsRead\":142", "\"settingsRead\":99999999999999999999"),
        replaced("\"interrupted\":false", "\"interrupted\":0"),
        replaced("\"model\"", "\"Model\""),
        replaced("Warden Pro", "Warden\tPro"),
        replaced("Warden Pro", "Warden\\x20Pro"),
        replaced("Warden Pro", "Warden\\u0041Pro"),
        replaced("Warden Pro", "Warden\\u00"),
        replaced("Warden Pro", "Warden\xFFPro"),
        replaced("Warden Pro", "Warden\xC0\xAFPro"),
        replaced("Warden Pro", "Warden\\"),
        replaced(",\"image\":", ",\"extra\":1,\"image\":"),
        replaced("\"model\":\"HKW30RS\",", ""),
        replaced("\"name\":\"Warden Pro\",\"model\":\"HKW30RS\"", "\"model\":\"HKW30RS\",\"name\":\"Warden Pro\""),
        body + std::string(UpdateHistory::kMaxLineBytes, ' '),
        std::string("\0", 1) + body,
    };
    for (const std::string& line : damaged) {
        HistoryRecord r;
        EXPECT_FALSE(ParseHistoryLine(line, r)) << line;
    }
}

// Gives each test a folder path of its own. Neither that folder nor its parent "state" exists at
// the start, so a test either lets Append create them or makes them itself.
class HistoryFile : public ::testing::Test {
protected:
    // Every record that reads back; the warnings in `warnings`.
    static std::vector<HistoryRecord> ReadBack(const UpdateHistory& history, std::vector<std::string>& warnings) {
        std::vector<HistoryRecord> records;
        std::string error;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value; after a failure the caller still gets whatever was read.
        EXPECT_TRUE(history.Read(records, warnings, error)) << error;
        return records;
    }

    TemporaryFolder root;
    // Built from root, so it must stay declared after it: members are initialised in the order of
    // declaration.
    std::string folder = root.Path() + "/state/mrq03-configure";
};

TEST_F(HistoryFile, AppendMakesAPrivateFolderAndFileAndReadsBackInOrder) {
    UpdateHistory history(folder);
    std::string error;
    ASSERT_TRUE(history.Append(Sample(1), error)) << error;
    ASSERT_TRUE(history.Append(Sample(2), error)) << error;
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(history.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Compares raw bytes, so the second append must have added its line and left the first one
    // untouched.
    EXPECT_EQ(FileText(history.Path()), FormatHistoryLine(Sample(1)) + FormatHistoryLine(Sample(2)));

    std::vector<std::string> warnings;
    const std::vector<HistoryRecord> records = ReadBack(history, warnings);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0] == Sample(1));
    EXPECT_TRUE(records[1] == Sample(2));
    EXPECT_TRUE(warnings.empty());

    // A record too long to read back is not written.
    HistoryRecord longer = Sample(3);
    // This one field alone fills the limit, so the line exceeds it whatever the other fields hold.
    longer.savedCopy.assign(UpdateHistory::kMaxLineBytes, 'p');
    EXPECT_FALSE(history.Append(longer, error));
    EXPECT_EQ(FileText(history.Path()), FormatHistoryLine(Sample(1)) + FormatHistoryLine(Sample(2)));
}

TEST_F(HistoryFile, MissingFileIsAnEmptyHistoryAndAnUnreadableOneAnError) {
    UpdateHistory history(folder);
    // Starts with a record in it to show that Read empties the list instead of adding to it.
    std::vector<HistoryRecord> records{Sample()};
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_TRUE(history.Read(records, warnings, error)) << error;
    EXPECT_TRUE(records.empty());

    // These calls succeed only if the folders are not there yet, which also shows that reading a
    // missing history created nothing.
    ASSERT_EQ(mkdir((root.Path() + "/state").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // A directory in the file's place cannot be read as a file by any user, whereas permission
    // bits would not stop a test run as root.
    ASSERT_EQ(mkdir(history.Path().c_str(), 0700), 0);
    EXPECT_FALSE(history.Read(records, warnings, error));
    EXPECT_NE(error.find(history.Path()), std::string::npos) << error;
    EXPECT_FALSE(history.Append(Sample(), error));
    rmdir(history.Path().c_str());

    // A link in the file's place is not followed.
    const std::string target = root.Path() + "/elsewhere";
    WriteText(target, "");
    // The target exists and is writable, so an append that followed the link would succeed and
    // leave text in it.
    ASSERT_EQ(symlink(target.c_str(), history.Path().c_str()), 0);
    EXPECT_FALSE(history.Append(Sample(), error));
    EXPECT_EQ(FileText(target), "");
    EXPECT_FALSE(history.Read(records, warnings, error));
}

TEST_F(HistoryFile, DamagedAndCutShortLinesAreSkippedWithAWarningEach) {
    UpdateHistory history(folder);
    std::string error;
    ASSERT_TRUE(history.Append(Sample(1), error)) << error;
    const std::string line2 = FormatHistoryLine(Sample(2));
    const std::string line3 = FormatHistoryLine(Sample(3));
    // A damaged line, a good one, and a last line cut short by a crash.
    WriteText(history.Path(), FileText(history.Path()) + "{\"start\":garbage}\n" + line2 + line3.substr(0, 40));

    std::vector<std::string> warnings;
    const std::vector<HistoryRecord> records = ReadBack(history, warnings);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0] == Sample(1));
    EXPECT_TRUE(records[1] == Sample(2));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("line 2"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("line 4"), std::string::npos) << warnings[1];

    // The next record starts a line of its own: only the cut line is lost.
    ASSERT_TRUE(history.Append(Sample(4), error)) << error;
    const std::vector<HistoryRecord> after = ReadBack(history, warnings);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(after[2] == Sample(4));
    EXPECT_EQ(warnings.size(), 2u);
}

TEST_F(HistoryFile, KeepsTheNewestRecordsWhenAnAppendPassesACheckPoint) {
    // Five kept, every append a check point.
    UpdateHistory history(folder, 5, 1);
    std::string error;
    for (int n = 0; n < 12; ++n) ASSERT_TRUE(history.Append(Sample(n), error)) << error;
    std::vector<HistoryRecord> records;
    std::vector<std::string> warnings;
    ASSERT_TRUE(history.Read(records, warnings, error)) << error;
    ASSERT_EQ(records.size(), 5u);
    // Twelve appended, numbers 0 to 11, with five kept leaves 7 to 11, oldest first.
    for (int n = 0; n < 5; ++n) EXPECT_TRUE(records[n] == Sample(7 + n)) << n;
    struct stat st;
    ASSERT_EQ(stat(history.Path().c_str(), &st), 0);
    // Trims have replaced the file by now, so the new one must have been given the private mode
    // too.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(access((history.Path() + ".partial").c_str(), F_OK), 0);
}

TEST_F(HistoryFile, AppendsBetweenCheckPointsDoNotCountOrRewrite) {
    // Two kept, a check point only every MiB: five small appends pass none.
    UpdateHistory history(folder, 2, 1 << 20);
    std::string error;
    ASSERT_TRUE(history.Append(Sample(0), error)) << error;
    struct stat first;
    ASSERT_EQ(stat(history.Path().c_str(), &first), 0);
    for (int n = 1; n < 5; ++n) ASSERT_TRUE(history.Append(Sample(n), error)) << error;
    struct stat last;
    ASSERT_EQ(stat(history.Path().c_str(), &last), 0);
    // A trim renames a new file into place, which would change the inode number; the same number
    // means the appends went to the original file.
    EXPECT_EQ(first.st_ino, last.st_ino) << "the file was rewritten";
    std::vector<HistoryRecord> records;
    std::vector<std::string> warnings;
    ASSERT_TRUE(history.Read(records, warnings, error)) << error;
    // More than the two to be kept: the bound takes effect at a check point, and reading does not
    // apply it.
    EXPECT_EQ(records.size(), 5u);
}

TEST_F(HistoryFile, TheFileIsBoundToTenThousandRecords) {
    UpdateHistory history(folder);
    std::string error;
    // Here just to create the folder and the file; the text written below replaces this record.
    ASSERT_TRUE(history.Append(Sample(0), error)) << error;
    std::string text;
    for (int n = 0; n < 10000; ++n) text += FormatHistoryLine(Sample(n));
    WriteText(history.Path(), text);
    // At the bound nothing changes.
    ASSERT_TRUE(history.Trim(error)) << error;
    EXPECT_EQ(FileText(history.Path()), text);

    // Over it, an append that passes a check point keeps the newest.
    for (int n = 10000; n < 10051; ++n) text += FormatHistoryLine(Sample(n));
    // Pads the file to one byte short of a check point, so that the next append must pass it. If
    // check points were 100 bytes apart and the text 230 long, the filler would be 68 and, with
    // its newline, the file 299.
    const std::string filler(UpdateHistory::kTrimCheckBytes - text.size() % UpdateHistory::kTrimCheckBytes - 2, 'x');
    WriteText(history.Path(), text + filler + "\n");
    ASSERT_TRUE(history.Append(Sample(10051), error)) << error;
    std::vector<HistoryRecord> records;
    std::vector<std::string> warnings;
    ASSERT_TRUE(history.Read(records, warnings, error)) << error;
    ASSERT_EQ(records.size(), UpdateHistory::kKeptRecords);
    EXPECT_TRUE(records.back() == Sample(10051));
    // Records 52 to 10051 are exactly 10000. The filler line takes no place among them; had it
    // counted, the oldest would be 53.
    EXPECT_TRUE(records.front() == Sample(52)) << records.front().serial;
    EXPECT_TRUE(warnings.empty()) << "the damaged line went with the trim";
}

}  // namespace

namespace {

// Several programs of one user append while one of them trims on every
// append: the trim's reading and renaming happen under the folder's lock,
// so no record appended meanwhile is lost. The file keeps the newest
// records in the order they were appended, so what is left of each
// program's records is the end of its own sequence, without a hole.
TEST(UpdateHistory, ProgramsAppendingWhileOneTrimsLoseNoRecord) {
    TemporaryFolder folder;
    constexpr int kPrograms = 3;
    constexpr int kRecordsEach = 200;
    // Below the 600 records appended in all, so trims do have to drop some.
    constexpr size_t kKept = 400;
    // The programs start together: each waits until the pipe is closed.
    int start[2];
    // No byte is ever sent through it: read() returns 0 once every write end is closed, and that
    // is the start signal.
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> programs;
    for (int p = 0; p < kPrograms; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child holds its own copy of the write end, and while one stays open no reader
            // sees the end of the pipe.
            close(start[1]);
            char byte;
            while (read(start[0], &byte, 1) > 0) {
            }
            // The first program trims after every append.
            const UpdateHistory history(folder.Path(), kKept, p == 0 ? 1 : UpdateHistory::kTrimCheckBytes);
            bool ok = true;
            for (int n = 0; n < kRecordsEach; ++n) {
                std::string error;
                // Append stands first so that it runs even after an earlier failure; one failure
                // keeps ok false to the end.
                ok = history.Append(Sample(p * 1000 + n), error) && ok;
            }
            // Leaves without running destructors or exit handlers, so the child neither destroys
            // its copy of the folder object nor carries on as a second test run. The status is how
            // a failed append reaches the parent.
            _exit(ok ? 0 : 1);
        }
        programs.push_back(pid);
    }
    close(start[0]);
    // Closes the last write end the parent holds and so lets the programs go; it has to come after
    // the loop that forks them all.
    close(start[1]);
    for (pid_t pid : programs) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<HistoryRecord> records;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(UpdateHistory(folder.Path()).Read(records, warnings, error)) << error;
    // A warning would mean a damaged line, such as two appends mixed into each other.
    EXPECT_TRUE(warnings.empty());
    std::vector<std::set<int>> left(kPrograms);
    for (const HistoryRecord& r : records) {
        const int n = std::stoi(r.serial.substr(7));  // Sample's serial: "1000000" and its number
        // Undoes p * 1000 + n: 2004 is record 4 of program 2. This holds while each program
        // appends fewer than 1000 records.
        left[n / 1000].insert(n % 1000);
    }
    for (int p = 0; p < kPrograms; ++p) {
        if (left[p].empty()) continue;  // all of them older than what is kept
        EXPECT_EQ(*left[p].rbegin(), kRecordsEach - 1) << "program " << p;
        // Without a hole, the count follows from the first number left: if 150 is the oldest, 150
        // to 199 must be there, which is 50.
        EXPECT_EQ(static_cast<int>(left[p].size()), kRecordsEach - *left[p].begin())
            << "program " << p << " lost a record between its first kept and its last";
    }
    // Not an exact number, because just one program trims on every append; what the others add
    // after its last trim can stay above the bound.
    EXPECT_GE(records.size(), kKept);
}

}  // namespace
