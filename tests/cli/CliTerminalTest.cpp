// The console updater as a user at a terminal meets it: the program itself
// runs in a pseudo-terminal against simulated devices (the bus preloaded in
// front of it, as in a demo run), the test reads what the terminal shows and
// presses Ctrl-C. Real time: each run is one whole update of a few seconds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One device whose update runs through every phase: it restarts into its
// bootloader, takes the image and comes back with its settings to be
// written back.
const char kScenario[] =
    "family pid=8 serial=\"10000008\" product=\"Lumen\" firmware=QF4W.01.070.0000 seed=8\n";
const char kSerial[] = "10000008";

// How long a run may take before the test gives up on it (a whole update
// takes a few seconds).
constexpr auto kRunLimit = std::chrono::seconds(120);

class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& args, const std::string& folder) {
        const std::string scenario = folder + "/devices.scenario";
        std::ofstream(scenario) << kScenario;
        fs::create_directories(folder + "/state");
        std::vector<std::string> argv = {MRQ_CLI_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());

        struct winsize size {};
        size.ws_col = 160;
        size.ws_row = 40;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("LD_PRELOAD", MRQ_SIM_PRELOAD, 1);
            setenv("MRQ_SIM_SCENARIO", scenario.c_str(), 1);
            setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
            unsetenv("MRQ03_PASSWORD");
            std::vector<char*> raw;
            for (std::string& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    ~TerminalRun() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    // Reads what the terminal shows until `seen` holds for it; false when
    // the program ended or the run's limit passed first.
    bool WaitFor(const std::function<bool(const std::string&)>& seen) {
        while (!seen(screen_)) {
            if (!ReadSome()) return seen(screen_);
        }
        return true;
    }

    // Keys typed at the terminal (Ctrl-C is "\x03": the terminal turns it
    // into the interrupt signal).
    void Press(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), (ssize_t)keys.size()); }

    // Reads to the end and gives the exit status (-1: killed or no end).
    int Finish() {
        while (ReadSome()) {}
        if (status_ < 0) {
            int raw = 0;
            if (waitpid(pid_, &raw, 0) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000;
        }
        return status_;
    }

    const std::string& Screen() const { return screen_; }

private:
    // False once the program's side of the terminal has closed.
    bool ReadSome() {
        if (std::chrono::steady_clock::now() > started_ + kRunLimit) return false;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) return true;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            screen_.append(buffer, static_cast<size_t>(n));
            return true;
        }
        return n < 0 && errno == EAGAIN;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string screen_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Every drawing of a bar of `phase`: done and total.
std::vector<std::pair<unsigned, unsigned>> Bars(const std::string& screen, const std::string& phase) {
    std::vector<std::pair<unsigned, unsigned>> bars;
    const std::regex bar(phase + " \\[[#.]+\\] (\\d+)/(\\d+)");
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), bar); it != std::sregex_iterator(); ++it)
        bars.push_back({std::stoul((*it)[1]), std::stoul((*it)[2])});
    return bars;
}

// A bar of `phase` has been drawn with at least `done` of its total.
std::function<bool(const std::string&)> BarAt(const std::string& phase, unsigned done) {
    return [phase, done](const std::string& screen) {
        for (const auto& bar : Bars(screen, phase))
            if (bar.first >= done) return true;
        return false;
    };
}

std::function<bool(const std::string&)> Shows(const std::string& text) {
    return [text](const std::string& screen) { return screen.find(text) != std::string::npos; };
}

class CliTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        folder = (fs::temp_directory_path() /
                  ("mrq-tty-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                     .string();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string folder;
};

TEST_F(CliTerminal, BurnBarMovesLineByLineAndTheWriteBarEndsFull) {
    TerminalRun run({"update", kSerial, "--yes"}, folder);
    const int status = run.Finish();
    ASSERT_EQ(status, 0) << run.Screen();
    const auto burn = Bars(run.Screen(), "burn");
    ASSERT_FALSE(burn.empty()) << run.Screen();
    const unsigned lines = burn.back().second;
    EXPECT_EQ(burn.back().first, lines);
    // Drawn while lines went out, not only at its start and end (how often
    // depends on the machine's load); each drawing at least as far as the
    // one before.
    size_t between = 0;
    for (size_t i = 0; i < burn.size(); ++i) {
        EXPECT_EQ(burn[i].second, lines);
        if (burn[i].first > 0 && burn[i].first < lines) ++between;
        if (i > 0) {
            EXPECT_GE(burn[i].first, burn[i - 1].first);
        }
    }
    EXPECT_GE(between, 1u) << run.Screen();
    const auto write = Bars(run.Screen(), "write");
    ASSERT_FALSE(write.empty()) << run.Screen();
    EXPECT_GT(write.back().second, 10u);
    EXPECT_EQ(write.back().first, write.back().second) << "the write bar ends short";
    EXPECT_NE(run.Screen().find("updated from QF4W.01.070.0000 to QF4W.01.075.0000"), std::string::npos);
}

TEST_F(CliTerminal, CtrlCWhileReadingStopsWithNothingFlashed) {
    TerminalRun run({"update", kSerial, "--yes"}, folder);
    ASSERT_TRUE(run.WaitFor(BarAt("read", 5))) << run.Screen();
    run.Press("\x03");
    EXPECT_EQ(run.Finish(), 130) << run.Screen();
    EXPECT_NE(run.Screen().find("interrupted: nothing was flashed"), std::string::npos) << run.Screen();
    EXPECT_TRUE(Bars(run.Screen(), "burn").empty()) << run.Screen();
}

TEST_F(CliTerminal, OneCtrlCWhileBurningOnlyWarns) {
    TerminalRun run({"update", kSerial, "--yes"}, folder);
    ASSERT_TRUE(run.WaitFor(BarAt("burn", 50))) << run.Screen();
    run.Press("\x03");
    ASSERT_TRUE(run.WaitFor(Shows("stopping now leaves it without firmware"))) << run.Screen();
    EXPECT_EQ(run.Finish(), 0) << run.Screen();
    EXPECT_NE(run.Screen().find("updated from QF4W.01.070.0000 to QF4W.01.075.0000"), std::string::npos);
}

TEST_F(CliTerminal, TwoCtrlCWhileWritingBackStopAndNameTheWayBack) {
    TerminalRun run({"update", kSerial, "--yes"}, folder);
    ASSERT_TRUE(run.WaitFor(BarAt("write", 5))) << run.Screen();
    run.Press("\x03");
    ASSERT_TRUE(run.WaitFor(Shows("Press Ctrl-C again within 3 s"))) << run.Screen();
    run.Press("\x03");
    EXPECT_EQ(run.Finish(), 130) << run.Screen();
    EXPECT_NE(run.Screen().find("leaves it without them"), std::string::npos) << run.Screen();
    EXPECT_NE(run.Screen().find("interrupted after flashing"), std::string::npos) << run.Screen();
    EXPECT_NE(run.Screen().find("mrq03-cli settings restore " + folder + "/state/mrq03-configure/"),
              std::string::npos)
        << run.Screen();
}

}  // namespace
