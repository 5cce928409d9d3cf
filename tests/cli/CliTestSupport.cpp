/*
 * Runs the command line inside the test process and gives the tests its exit status, its captured
 * output and a small strict JSON reader to check that output with. A global environment keeps
 * wxBase up around the whole test run, since the commands are called as functions and start no
 * process of their own. For each test the fixture resets the simulated bus, makes a fresh scratch
 * folder and points the environment variables at it; this has to happen before a command runs. The
 * remaining helpers look at what a run left behind, as files in the state folder or frames a
 * device received.
 */
#include "CliTestSupport.h"

#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/CliMain.h"
#include "sim/SimBus.h"

namespace fs = std::filesystem;

namespace clitest {

namespace {

// wxBase as the console program starts it: an application object without
// windows, for threads, timers and the event loop.
class WxBaseEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Static, so the argument array and the name it points to outlive this call, as the
        // initializer does.
        static int argc = 1;
        static char name[] = "cli_tests";
        static char* argv[] = {name, nullptr};
        initializer_ = new wxInitializer(argc, argv);
        ASSERT_TRUE(initializer_->IsOk());
    }
    void TearDown() override {
        // Deleting the initializer shuts wxBase down, so this has to come after the last test.
        delete initializer_;
        initializer_ = nullptr;
    }

private:
    wxInitializer* initializer_ = nullptr;
};

// Registered during static initialisation, before the tests are run. GoogleTest takes ownership of
// the environment and deletes it itself.
const auto* const g_wx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// The JSON reader.
class Reader {
public:
    explicit Reader(const std::string& s) : s_(s) {}

    // Accepts exactly one value with nothing but white space around it, which is what lets a test
    // prove that standard output holds the document alone. For "{} x" the value ends at 2, Space
    // moves to 3, and since the length is 4 the x is reported.
    bool Document(Json& value, std::string& error) {
        if (!Value(value, 0)) {
            error = error_.empty() ? "bad value at " + std::to_string(p_) : error_;
            return false;
        }
        Space();
        if (p_ != s_.size()) {
            error = "text after the value at " + std::to_string(p_);
            return false;
        }
        return true;
    }

private:
    void Space() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\t' || s_[p_] == '\r')) ++p_;
    }
    // Records the reason with the current position and gives false, so that callers can return it
    // directly. A reason already recorded is kept.
    bool Fail(const std::string& why) {
        if (error_.empty()) error_ = why + " at " + std::to_string(p_);
        return false;
    }
    bool Literal(const char* word) {
        const std::string w(word);
        if (s_.compare(p_, w.size(), w) != 0) return false;
        p_ += w.size();
        return true;
    }
    // Expects p_ on the opening quote and leaves it just past the closing one, appending the
    // decoded text to out.
    bool String(std::string& out) {
        if (p_ >= s_.size() || s_[p_] != '"') return Fail("expected a string");
        ++p_;
        while (p_ < s_.size() && s_[p_] != '"') {
            // Compared as unsigned: where char is signed, the bytes of a UTF-8 character would be
            // negative and count as control characters.
            const auto c = static_cast<unsigned char>(s_[p_]);
            if (c < 0x20) return Fail("raw control character in a string");
            if (c != '\\') {
                out += s_[p_++];
                continue;
            }
            if (++p_ >= s_.size()) return Fail("cut escape");
            const char e = s_[p_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (p_ + 4 > s_.size()) return Fail("cut \\u escape");
                const unsigned code = static_cast<unsigned>(std::stoul(s_.substr(p_, 4), nullptr, 16));
                p_ += 4;
                if (code >= 0x80) return Fail("\\u escape beyond ASCII (not produced by list --json)");
                out += static_cast<char>(code);
                break;
            }
            default:
                return Fail("unknown escape");
            }
        }
        if (p_ >= s_.size()) return Fail("unterminated string");
        ++p_;
        return true;
    }
    // Recursive descent, choosing the kind by the first character; on success p_ stands just past
    // the value. The depth limit bounds the recursion: the outermost value has depth 0, and a
    // value at depth 33 is refused.
    bool Value(Json& v, int depth) {
        if (depth > 32) return Fail("nested too deep");
        Space();
        if (p_ >= s_.size()) return Fail("missing value");
        const char c = s_[p_];
        if (c == '"') {
            v.kind = Json::Kind::String;
            return String(v.text);
        }
        if (c == '[') {
            v.kind = Json::Kind::Array;
            ++p_;
            Space();
            if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
            while (true) {
                Json item;
                // After a comma another value must follow, so "[1,]" fails here at the bracket.
                if (!Value(item, depth + 1)) return false;
                v.items.push_back(item);
                Space();
                if (p_ < s_.size() && s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
                return Fail("expected , or ]");
            }
        }
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++p_;
            Space();
            if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
            while (true) {
                Space();
                std::string key;
                if (!String(key)) return false;
                // Checked before storing, as a second value would silently replace the first in
                // the map and leave the key twice in the order list.
                if (v.fields.count(key)) return Fail("field " + key + " given twice");
                Space();
                if (p_ >= s_.size() || s_[p_] != ':') return Fail("expected :");
                ++p_;
                Json item;
                if (!Value(item, depth + 1)) return false;
                v.fields[key] = item;
                // The order of the keys in the text is kept apart from the map, for tests that
                // check the sequence of the fields.
                v.order.push_back(key);
                Space();
                if (p_ < s_.size() && s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
                return Fail("expected , or }");
            }
        }
        if (Literal("true")) {
            v.kind = Json::Kind::Bool;
            v.boolean = true;
            return true;
        }
        if (Literal("false")) {
            v.kind = Json::Kind::Bool;
            return true;
        }
        if (Literal("null")) {
            v.kind = Json::Kind::Null;
            return true;
        }
        // What is left must be an integer: an optional minus and digits. With 1.5 the value ends
        // before the point, and the caller then fails on the rest.
        const size_t start = p_;
        if (p_ < s_.size() && s_[p_] == '-') ++p_;
        while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
        // Refuses both no digits at all and a minus standing alone, so stod below has at least one
        // digit to convert.
        if (p_ == start || (s_[start] == '-' && p_ == start + 1)) return Fail("unexpected character");
        v.kind = Json::Kind::Number;
        v.number = std::stod(s_.substr(start, p_ - start));
        return true;
    }

    // A reference, so the source text must outlive the reader.
    const std::string& s_;
    size_t p_ = 0;
    std::string error_;
};

}  // namespace

bool Json::Parse(const std::string& source, Json& value, std::string& error) {
    // Value only adds to what it is given and does not set the flag for "false", so it has to
    // start from an empty Json.
    value = Json();
    return Reader(source).Document(value, error);
}

CliRun RunCommand(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    cli::CliIo io{out, err, false, false};
    const int status = cli::RunCli(args, io);
    return {status, out.str(), err.str()};
}

// Gives a copy taken under the lock, so a test thread can look at the text while the command is
// still writing.
std::string SharedText::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

int SharedText::overflow(int c) {
    // Nothing to store; 0 differs from EOF and so tells the stream that the call succeeded.
    if (c == EOF) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    text_.push_back(static_cast<char>(c));
    return c;
}

std::streamsize SharedText::xsputn(const char* text, std::streamsize n) {
    // One lock for the whole piece, so a reader sees all of it or none.
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(text, static_cast<size_t>(n));
    return n;
}

// Like RunCommand, but error output goes to the caller's buffer, which another thread can read
// before the command ends. The returned text is all that the buffer holds, including anything from
// before this run.
CliRun RunCommandWatched(const std::vector<std::string>& args, SharedText& err) {
    std::ostringstream out;
    std::ostream errStream(&err);
    cli::CliIo io{out, errStream, false, false};
    const int status = cli::RunCli(args, io);
    return {status, out.str(), err.Text()};
}

void CliTest::SetUp() {
    sim::Bus::Instance().Reset();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name keep test processes running side by side out of each other's
    // folders. A leftover folder of the same name is removed before use.
    scratch = (fs::temp_directory_path() /
               ("mrq-cli-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name()))
                  .string();
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    stateHome = scratch + "/state";
    fs::create_directories(stateHome);
    setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    unsetenv("MRQ03_PASSWORD");
    // As on a machine without the udev rule, whatever this one has.
    setenv("MRQ_RULE_FOLDERS", scratch.c_str(), 1);
}

void CliTest::TearDown() {
    sim::Bus::Instance().Reset();
    // Tests set this variable themselves, and a failed ASSERT leaves the test before its own
    // cleanup; here it is cleared either way.
    unsetenv("MRQ03_PASSWORD");
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, so a folder that
    // cannot be removed does not fail the test.
    fs::remove_all(scratch, ignored);
}

std::string CliTest::WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = scratch + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned. Binary mode keeps them unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::vector<std::string> CliTest::SavedCopies() const {
    std::vector<std::string> files;
    const fs::path folder = fs::path(stateHome) / "mrq03-configure";
    // A run that saved nothing may not have made the folder, and iterating over a missing one
    // would throw.
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// Counts received frames whose payload begins with the prefix: for {1, 2} the payload {1, 2, 3}
// counts and {1} does not. The size test comes first because std::equal would read past a shorter
// payload. An empty prefix matches every frame.
size_t FramesStartingWith(const sim::FramedDevice& device, const std::vector<uint8_t>& prefix) {
    size_t n = 0;
    for (const auto& frame : device.ReceivedFrames())
        if (frame.payload.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), frame.payload.begin()))
            ++n;
    return n;
}

}  // namespace clitest
