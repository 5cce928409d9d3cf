// The host file service as requests -> answers and files, in a directory
// of its own: the open/write/close exchange, bare names only, fopen modes
// only, a full table, unknown handles, short requests, written bytes on
// disk before the answer, and handles that two services sharing the
// process's table never hand out twice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "devices/FileService.h"
#include "tests/devices/FileServiceBytes.h"

namespace fs = std::filesystem;

namespace {

using namespace filetest;

// A fresh directory (inside a scratch parent, so that a name escaping the
// directory would show up beside it) and a table of its own.
class FileServiceTest : public ::testing::Test {
protected:
    // mkdtemp overwrites the X's of the pattern in place, so scratch must be read from the array
    // after the call. The work directory has to exist before requests arrive, because the service
    // is given only its path as a string.
    void SetUp() override {
        char pattern[] = "/tmp/mrq-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch = pattern;
        dir = scratch / "work";
        fs::create_directory(dir);
        service = std::make_unique<files::FileService>(table, dir.string());
    }
    // The service is built on the table, so it goes first and the table closes whatever a test
    // left open. remove_all takes an error code so that a failed clean-up does not throw out of
    // TearDown.
    void TearDown() override {
        service.reset();
        table.CloseAll();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // The answers a request gives (none or one).
    std::vector<Bytes> Send(const Bytes& request) {
        std::vector<Bytes> answers;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[request.size() + 1]);  // exactly the request, for the sanitizer
        std::copy(request.begin(), request.end(), exact.get());
        const bool answered = service->HandleRequest(
            exact.get(), request.size(), [&](const uint8_t* a, size_t n) { answers.emplace_back(a, a + n); });
        // The return value and the callback must tell the same story: true exactly when an answer
        // was delivered. Every test that goes through Send checks this as well.
        EXPECT_EQ(answered, !answers.empty());
        return answers;
    }
    // A missing answer is recorded as a failure and comes back as empty Bytes, so the caller's
    // comparison fails too instead of reading answers[0] of an empty vector.
    Bytes SendOne(const Bytes& request) {
        auto answers = Send(request);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Bytes() : answers[0];
    }

    // A set, because directory_iterator gives entries in no fixed order. Only the last path
    // component is kept, so a test can compare against plain names.
    std::set<std::string> Entries(const fs::path& where) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(where)) names.insert(entry.path().filename().string());
        return names;
    }

    fs::path scratch;
    fs::path dir;
    files::FileTable table;
    std::unique_ptr<files::FileService> service;
};

// An answer is sub-code, handle and result: 0 for open, 1 for write, 3 for close. The handles are
// written out as 1, 2 and 3, which works only because each test has a fresh table whose counter
// starts at the beginning and does not go back when a file is closed.
TEST_F(FileServiceTest, OpenWriteCloseOnAFreshTable) {
    // Seven characters, mode "ab", counter at 0.
    EXPECT_EQ(SendOne(OpenRequest("log.txt", "ab")), Answer(0, 1, 0));
    // The result of a write is the number of bytes written, here the 5 of "hello".
    EXPECT_EQ(SendOne(WriteRequest(1, Str("hello"))), Answer(1, 1, 5));
    EXPECT_EQ(SendOne(CloseRequest(1)), Answer(3, 1, 0));
    EXPECT_EQ(ReadFile(dir / "log.txt"), "hello");
    EXPECT_EQ(table.OpenCount(), 0u);

    // Append mode adds; the next handle is 2.
    EXPECT_EQ(SendOne(OpenRequest("log.txt", "a")), Answer(0, 2, 0));
    EXPECT_EQ(SendOne(WriteRequest(2, Str(" world"))), Answer(1, 2, 6));
    // A write of no bytes is still answered, with result 0, and leaves the handle open: the close
    // that follows succeeds.
    EXPECT_EQ(SendOne(WriteRequest(2, Bytes{})), Answer(1, 2, 0));
    EXPECT_EQ(SendOne(CloseRequest(2)), Answer(3, 2, 0));
    EXPECT_EQ(ReadFile(dir / "log.txt"), "hello world");
    // "w" truncates; bytes of every value pass through.
    Bytes binary;
    // 255 bytes is the most one write can carry, since the request gives its data length in a
    // single byte.
    for (int i = 0; i < 255; ++i) binary.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(SendOne(OpenRequest("log.txt", "wb")), Answer(0, 3, 0));
    EXPECT_EQ(SendOne(WriteRequest(3, binary)), Answer(1, 3, 255));
    EXPECT_EQ(SendOne(CloseRequest(3)), Answer(3, 3, 0));
    EXPECT_EQ(ReadFile(dir / "log.txt"), std::string(binary.begin(), binary.end()));
}

// The file is read inside the answer callback, while the handle is still open. Bytes still sitting
// in a stdio buffer at that moment would be missing from what the callback sees, so the service
// has to push them out before it answers.
TEST_F(FileServiceTest, WrittenBytesAreInTheFileBeforeTheAnswerGoesOut) {
    const uint32_t h = HandleOf(SendOne(OpenRequest("data.bin", "w")));
    ASSERT_NE(h, 0u);
    // The marker tells a callback that never ran from one that found an empty file.
    std::string seen = "<no answer>";
    // The length 9 is sub-code (1), handle (4), data length (1) and "abc" (3). The temporary
    // request lives until the end of the full expression, so its data pointer stays valid during
    // the call.
    service->HandleRequest(WriteRequest(h, Str("abc")).data(), 9,
                           [&](const uint8_t*, size_t) { seen = ReadFile(dir / "data.bin"); });
    EXPECT_EQ(seen, "abc");
    const Bytes more = WriteRequest(h, Str("defgh"));
    service->HandleRequest(more.data(), more.size(),
                           [&](const uint8_t*, size_t) { seen = ReadFile(dir / "data.bin"); });
    // The second write continues after the first: 3 + 5 bytes, with no close between them.
    EXPECT_EQ(seen, "abcdefgh");
}

TEST_F(FileServiceTest, OnlyBareNamesInTheDirectoryAreOpened) {
    // Where "../x" would land when resolved from the work directory.
    const fs::path outside = scratch / "x";
    const fs::path absolute = scratch / "abs";
    struct Case {
        const char* what;
        Bytes name;
    };
    const Case cases[] = {
        {"parent directory", Str("../x")},
        {"absolute path", Str(absolute.string())},
        {"directory part", Str("a/b")},
        {"backslash", Str("a\\b")},
        {"drive letter", Str("C:x")},
        {"dot", Str(".")},
        {"dot dot", Str("..")},
        {"empty", Bytes{}},
        {"NUL inside", Bytes{'a', 0, 'b'}},
        {"NUL at the end", Bytes{'a', 'b', 0}},
        {"hidden name", Str(".profile")},
        {"trailing slash", Str("x/")},
    };
    // Both modes create a missing file, so a name that slipped through would leave an entry behind
    // as well as give a non-zero handle. The checks after the loop look for such entries in the
    // work directory and beside it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SendOne(OpenRequest(c.name, Str("w"))), Answer(0, 0, 0));
        EXPECT_EQ(SendOne(OpenRequest(c.name, Str("a+"))), Answer(0, 0, 0));
    }
    EXPECT_TRUE(Entries(dir).empty());
    EXPECT_EQ(Entries(scratch), (std::set<std::string>{"work"})) << "nothing beside the directory";
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(table.OpenCount(), 0u);

    // A name of 255 characters is a bare name; 256 cannot be one.
    const std::string longest(255, 'n');
    // The name length also travels in one byte, so 255 is the longest name a request can hold. The
    // file stays open here and is closed by TearDown.
    EXPECT_NE(HandleOf(SendOne(OpenRequest(longest, "w"))), 0u);
    EXPECT_TRUE(fs::exists(dir / longest));
    // 256 does not fit the length byte of a request, so this case calls the name check directly.
    const std::string tooLong(256, 'n');
    EXPECT_FALSE(files::IsBareFileName(reinterpret_cast<const uint8_t*>(tooLong.data()), tooLong.size()));
    // Names with dots inside or at the end, spaces and non-ASCII bytes are bare names.
    for (const Bytes& name : {Str("report.2024.csv"), Str("a."), Str("with space"), Bytes{0xC3, 0xA9, 'x'}})
        EXPECT_TRUE(files::IsBareFileName(name.data(), name.size()));
}

// The service has to judge the mode itself, because fopen is more generous: C11 adds "x", and
// glibc also takes "e" and a ",ccs=" suffix.
TEST_F(FileServiceTest, OnlyFopenModesAreTaken) {
    const char* const refused[] = {"rw", "x",  "r+w",  "",   "wx", "w+x", "rbb", "r++", "b",
                                   "+",  "wr", "ab+b", "re", "rt", "R",   "w ",  " w",  "w,ccs=UTF-8"};
    for (const char* mode : refused) {
        SCOPED_TRACE(std::string("mode \"") + mode + "\"");
        EXPECT_EQ(SendOne(OpenRequest("file.txt", mode)), Answer(0, 0, 0));
    }
    // As a C string this mode would read as plain "w". It is refused because the check goes by the
    // length in the request and sees both bytes.
    EXPECT_EQ(SendOne(OpenRequest(Str("file.txt"), Bytes{'w', 0})), Answer(0, 0, 0)) << "NUL inside the mode";
    EXPECT_TRUE(Entries(dir).empty()) << "a refused mode creates nothing";

    // The order matters: "w" comes first and creates file.txt, which the reading modes further on
    // need to find. "b" and "+" may follow the first letter in either order.
    const char* const taken[] = {"w",   "wb",  "w+", "w+b", "wb+", "a",   "ab", "a+",
                                 "a+b", "ab+", "r",  "rb",  "r+",  "r+b", "rb+"};
    for (const char* mode : taken) {
        SCOPED_TRACE(std::string("mode \"") + mode + "\"");
        const uint32_t h = HandleOf(SendOne(OpenRequest("file.txt", mode)));
        EXPECT_NE(h, 0u);
        // Each file is closed again at once. The list has more modes than the table has slots, so
        // leaving them open would make the later opens fail.
        EXPECT_EQ(SendOne(CloseRequest(h)), Answer(3, h, 0));
    }
    // Reading modes do not create; a write to a file open for reading writes nothing.
    EXPECT_EQ(SendOne(OpenRequest("missing.txt", "r")), Answer(0, 0, 0));
    EXPECT_EQ(SendOne(OpenRequest("missing.txt", "r+")), Answer(0, 0, 0));
    EXPECT_FALSE(fs::exists(dir / "missing.txt"));
    const uint32_t h = HandleOf(SendOne(OpenRequest("file.txt", "r")));
    // The failed write reports 0 bytes but does not close the file, as the successful close on the
    // next line shows.
    EXPECT_EQ(SendOne(WriteRequest(h, Str("nope"))), Answer(1, h, 0));
    EXPECT_EQ(SendOne(CloseRequest(h)), Answer(3, h, 0));
    EXPECT_EQ(fs::file_size(dir / "file.txt"), 0u);
}

// The table holds ten open files. The limit counts files open at the same time, not files opened
// over its life, so one close makes room for one more open.
TEST_F(FileServiceTest, TenFilesAtOnceAndUnknownHandles) {
    std::vector<uint32_t> handles;
    for (int i = 0; i < 10; ++i) {
        const uint32_t h = HandleOf(SendOne(OpenRequest("f" + std::to_string(i), "w")));
        ASSERT_NE(h, 0u) << i;
        handles.push_back(h);
    }
    EXPECT_EQ(std::set<uint32_t>(handles.begin(), handles.end()).size(), 10u);
    // The eleventh open gets handle 0, the same answer as a refused name or mode. The table must
    // be checked before the file is opened, or "w" would already have created it.
    EXPECT_EQ(SendOne(OpenRequest("eleventh", "w")), Answer(0, 0, 0));
    EXPECT_FALSE(fs::exists(dir / "eleventh")) << "a full table creates nothing";

    // Unknown handles and handle 0.
    EXPECT_EQ(SendOne(WriteRequest(0, Str("zero"))), Answer(1, 0, 0));
    // The unknown handle is echoed in the answer, and the write reports 0 bytes.
    EXPECT_EQ(SendOne(WriteRequest(0xDEADBEEF, Str("x"))), Answer(1, 0xDEADBEEF, 0));
    // A failed close answers 0xFFFFFFFF, which is -1 in 32 bits; 0 means the file was closed.
    EXPECT_EQ(SendOne(CloseRequest(0)), Answer(3, 0, 0xFFFFFFFF));
    EXPECT_EQ(SendOne(CloseRequest(77)), Answer(3, 77, 0xFFFFFFFF));

    // Closing one frees a slot; its handle is unknown afterwards.
    EXPECT_EQ(SendOne(CloseRequest(handles[3])), Answer(3, handles[3], 0));
    // A second close of the same handle must fail like that of a handle never given out.
    EXPECT_EQ(SendOne(CloseRequest(handles[3])), Answer(3, handles[3], 0xFFFFFFFF));
    EXPECT_EQ(SendOne(WriteRequest(handles[3], Str("late"))), Answer(1, handles[3], 0));
    const uint32_t again = HandleOf(SendOne(OpenRequest("eleventh", "w")));
    EXPECT_NE(again, 0u);
    // The slot is used again but the number is not. A client still holding the old handle
    // therefore cannot write into the file that took its place.
    for (uint32_t h : handles) EXPECT_NE(again, h);
    EXPECT_EQ(SendOne(WriteRequest(again, Str("in"))), Answer(1, again, 2));
    EXPECT_EQ(ReadFile(dir / "eleventh"), "in");
    // The late write went nowhere: f3 is as empty as it was when it was closed.
    EXPECT_EQ(ReadFile(dir / "f3"), "");
}

// The answer is spelled out byte by byte here to pin down its layout: 0x30, the sub-code, the
// handle in four bytes with the highest first, then the result in four bytes.
TEST_F(FileServiceTest, CloseOfAHandleThatIsNotOpen) {
    // Close of handle 7, which was never opened.
    EXPECT_EQ(SendOne(CloseRequest(7)), (Bytes{0x30, 0x03, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(FileServiceTest, ShortAndUnknownRequestsAreIgnored) {
    const uint32_t h = HandleOf(SendOne(OpenRequest("keep.txt", "w")));
    ASSERT_NE(h, 0u);
    // The requests carry the bytes of a handle that is really open. Were a short request acted on
    // after all, the file or the open count would change.
    const Bytes hb = HandleBytes(h);
    const std::vector<std::pair<const char*, Bytes>> requests = {
        {"nothing", {}},
        {"open without name length", {0}},
        {"open name cut short", {0, 5, 'a', 'b'}},
        {"open without mode length", {0, 1, 'a'}},
        {"open mode cut short", {0, 1, 'a', 2, 'w'}},
        {"write without length", {1, hb[0], hb[1], hb[2], hb[3]}},
        {"write data cut short", {1, hb[0], hb[1], hb[2], hb[3], 5, 'a', 'b'}},
        {"write handle cut short", {1, hb[0], hb[1]}},
        {"close handle cut short", {3, hb[0], hb[1], hb[2]}},
        {"sub-code 2", {2, hb[0], hb[1], hb[2], hb[3]}},
        {"sub-code 0xFF", {0xFF}},
    };
    // Silence is the rule for these, not an error answer: the callback must not run, and Send
    // checks that the service returns false.
    for (const auto& [what, request] : requests) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(Send(request).empty());
    }
    EXPECT_EQ(Entries(dir), (std::set<std::string>{"keep.txt"}));
    EXPECT_EQ(ReadFile(dir / "keep.txt"), "");
    EXPECT_EQ(table.OpenCount(), 1u) << "the close cut short closed nothing";
    // Bytes after a complete request are not looked at.
    EXPECT_EQ(SendOne(Bytes{3, hb[0], hb[1], hb[2], hb[3], 0xAA, 0xBB}), Answer(3, h, 0));
    // A null request is turned down before its stated length of 12 is believed. The callback is
    // empty because no answer is due.
    EXPECT_EQ(service->HandleRequest(nullptr, 12, {}), false);
}

TEST_F(FileServiceTest, NeitherLinksNorSpecialFilesAreOpened) {
    const fs::path target = scratch / "target";
    { std::ofstream(target) << "precious"; }
    fs::create_symlink(target, dir / "link.txt");
    // Following the link with "w" would cut the target outside the directory to nothing. "a" would
    // leave its text alone but still open it, so the answer must show the refusal.
    EXPECT_EQ(SendOne(OpenRequest("link.txt", "w")), Answer(0, 0, 0));
    EXPECT_EQ(SendOne(OpenRequest("link.txt", "a")), Answer(0, 0, 0));
    EXPECT_EQ(ReadFile(target), "precious");

    // A FIFO without a reader or writer would block a plain open.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // The opens run on a thread of their own so that the test thread can put a limit on the wait.
    auto opened = std::async(std::launch::async, [&] {
        std::vector<Bytes> answers;
        // A plain open for "r" waits for a writer and one for "w" waits for a reader. "a+" opens
        // both ways, which does not block on Linux, so it has to be refused for the file's type.
        for (const char* mode : {"r", "w", "a+"}) answers.push_back(SendOne(OpenRequest("pipe", mode)));
        return answers;
    });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "open blocked on a FIFO";
    for (const Bytes& answer : opened.get()) EXPECT_EQ(answer, Answer(0, 0, 0));
    fs::create_directory(dir / "sub");
    // On Linux fopen of a directory with "r" succeeds and only reading fails, so this refusal has
    // to come from the service.
    EXPECT_EQ(SendOne(OpenRequest("sub", "r")), Answer(0, 0, 0));
    EXPECT_EQ(table.OpenCount(), 0u);
}

// Device objects share the process's table: two services on one table
// never hand out a handle that the other still has open, and each write
// lands in its own file.
TEST_F(FileServiceTest, TwoServicesOnOneTableHandOutDistinctHandles) {
    files::FileService second(table, dir.string());
    // The fixture's Send is tied to its own service; this one takes the service to ask.
    auto sendVia = [](files::FileService& s, const Bytes& r) {
        Bytes answer;
        s.HandleRequest(r.data(), r.size(), [&](const uint8_t* a, size_t n) { answer.assign(a, a + n); });
        return answer;
    };
    const uint32_t first = HandleOf(sendVia(*service, OpenRequest("one.txt", "w")));
    const uint32_t other = HandleOf(sendVia(second, OpenRequest("two.txt", "w")));
    ASSERT_NE(first, 0u);
    ASSERT_NE(other, 0u);
    EXPECT_NE(first, other);
    // The writes go in the opposite order to the opens, each with different text, so mixed-up
    // handles would show in the files.
    EXPECT_EQ(sendVia(second, WriteRequest(other, Str("2"))), Answer(1, other, 1));
    EXPECT_EQ(sendVia(*service, WriteRequest(first, Str("1"))), Answer(1, first, 1));
    EXPECT_EQ(ReadFile(dir / "one.txt"), "1");
    EXPECT_EQ(ReadFile(dir / "two.txt"), "2");

    // The process's own table: a service made later starts after every
    // handle already handed out.
    files::FileService early(files::FileTable::Process(), dir.string());
    const uint32_t a = HandleOf(sendVia(early, OpenRequest("p1.txt", "w")));
    // The first file is still open at this point. With a counter in each service, both would hand
    // out the same first number.
    files::FileService late(files::FileTable::Process(), dir.string());
    const uint32_t b = HandleOf(sendVia(late, OpenRequest("p2.txt", "w")));
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    // TearDown closes only the fixture's table. The process's table outlives this test, so its two
    // handles are closed here.
    EXPECT_EQ(sendVia(late, CloseRequest(b)), Answer(3, b, 0));
    EXPECT_EQ(sendVia(early, CloseRequest(a)), Answer(3, a, 0));
}

TEST_F(FileServiceTest, ModeAndNameChecksAsFunctions) {
    const std::pair<const char*, bool> modes[] = {{"r", true},  {"w+b", true}, {"ab+", true},   {"a+", true},
                                                  {"x", false}, {"wx", false}, {"rb+x", false}, {"", false}};
    // The checks get a pointer and a length, without relying on a terminator, just as the bytes
    // stand in a request.
    for (auto [mode, ok] : modes)
        EXPECT_EQ(files::IsFopenMode(reinterpret_cast<const uint8_t*>(mode), std::strlen(mode)), ok) << mode;
    // A null pointer with a non-zero length must give false without being read.
    EXPECT_FALSE(files::IsFopenMode(nullptr, 1));
    EXPECT_FALSE(files::IsBareFileName(nullptr, 1));
}

}  // namespace
