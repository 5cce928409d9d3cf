// Running the console updater's commands in-process against the simulated
// bus: wxBase start-up, a run with captured output, a private folder for the
// saved settings copies of each test, and a strict reader for the JSON that
// `list --json` prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include "sim/FramedDevice.h"
#include "tests/support/VirtualClockScope.h"

namespace clitest {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// RunCli with standard input and error taken as no terminal.
CliRun RunCommand(const std::vector<std::string>& args);

// Text written by one thread that another may read while it grows.
class SharedText : public std::streambuf {
public:
    std::string Text() const;

protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* text, std::streamsize n) override;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// As RunCommand, with standard error also going to `err` as it is written.
CliRun RunCommandWatched(const std::vector<std::string>& args, SharedText& err);

// Each test: an empty bus, its own XDG_STATE_HOME and scratch folder, no
// MRQ03_PASSWORD, and the virtual clock (the test's thread is its first
// actor).
class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A file in the scratch folder with these bytes.
    std::string WriteFile(const std::string& name, const std::string& bytes) const;
    // The saved copies in the updater's folder.
    std::vector<std::string> SavedCopies() const;

    VirtualClockScope clock;
    std::string scratch;
    std::string stateHome;
};

// Payloads a simulated device received that start with `prefix`.
size_t FramesStartingWith(const sim::FramedDevice& device, const std::vector<uint8_t>& prefix);

// A JSON value as `list --json` prints it; Parse refuses anything that is
// not one complete JSON text.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;
    std::vector<std::string> order;  // field names as they came

    static bool Parse(const std::string& source, Json& value, std::string& error);
};

}  // namespace clitest
