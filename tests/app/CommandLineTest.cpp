// The window program's command line, run as a user runs it, without any
// display: options are answered or refused before the toolkit starts, and a
// start without a display ends with one line and its own status.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kProgram = MRQ_APP_BINARY;
const std::string kHint = "Try 'mrq03-configure --help' for more information.\n";

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program with no display to reach: neither X nor Wayland is named,
// and the runtime folder, where a Wayland socket would be looked for, is empty.
ProgramRun RunWithoutDisplay(const std::vector<std::string>& args) {
    std::string folder = ::testing::TempDir() + "mrq-cmdline-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) return {};
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR='" + folder + "' '" + kProgram + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >'" + folder + "/out' 2>'" + folder + "/err' </dev/null";
    const int wait = std::system(command.c_str());
    ProgramRun run;
    if (wait != -1 && WIFEXITED(wait)) run.status = WEXITSTATUS(wait);
    run.out = ReadFile(folder + "/out");
    run.err = ReadFile(folder + "/err");
    std::system(("rm -rf '" + folder + "'").c_str());
    return run;
}

struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

std::string Refusal(const std::string& what) { return "mrq03-configure: " + what + "\n" + kHint; }

const std::string kVersion = "mrq03-configure " MRQ_APP_VERSION "\n";

TEST(AppCommandLine, AnsweredOrRefusedWithoutDisplay) {
    const std::vector<Case> cases = {
        {{"--version"}, 0, kVersion, ""},
        {{"-V"}, 0, kVersion, ""},
        // Refused before the toolkit would see them, whatever they look like.
        {{"--frob"}, 2, "", Refusal("unknown option '--frob'")},
        {{"-x"}, 2, "", Refusal("unknown option '-x'")},
        {{"--display=:99"}, 2, "", Refusal("unknown option '--display=:99'")},
        {{"--"}, 2, "", Refusal("unknown option '--'")},
        {{"devices.txt"}, 2, "", Refusal("unexpected argument 'devices.txt'")},
        // A known option does not excuse an unknown one beside it.
        {{"--version", "--frob"}, 2, "", Refusal("unknown option '--frob'")},
        {{"--frob", "--help"}, 2, "", Refusal("unknown option '--frob'")},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const std::string& arg : c.args) args += arg + " ";
        SCOPED_TRACE(args);
        const ProgramRun run = RunWithoutDisplay(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(AppCommandLine, HelpNamesTheOptionsAndStatuses) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const ProgramRun run = RunWithoutDisplay({option});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind("Usage: mrq03-configure [--version | --help]\n", 0), 0u) << run.out;
        for (const char* text : {"--version", "--help", "Exit status"})
            EXPECT_NE(run.out.find(text), std::string::npos) << text;
        EXPECT_EQ(run.err, "");
    }
}

TEST(AppCommandLine, WithoutDisplayEndsWithOneLineAndStatusOne) {
    const ProgramRun run = RunWithoutDisplay({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "mrq03-configure: cannot open a display: this program needs a graphical session (mrq03-cli works "
              "without one)\n");
}

}  // namespace
