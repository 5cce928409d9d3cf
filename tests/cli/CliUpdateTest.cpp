// Whole runs of the console updater against simulated devices that restart
// into their bootloader and come back: `update --all` over three device
// classes with one locked, one locked device by serial with its password
// from a file, Ctrl-C while reading and while flashing, and the settings
// saved, shown and written back. On the virtual clock: the device time of
// these runs (minutes) passes in moments.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "CliTestSupport.h"
#include "cli/ExitStatus.h"
#include "cli/InterruptGuard.h"
#include "platform/Clock.h"
#include "sim/FamilyDevice.h"
#include "sim/SimBus.h"
#include "tests/support/SimUpdateChecks.h"
#include "update/UpdateHistory.h"

using clitest::CliTest;
using clitest::RunCommand;

namespace {

using sim_checks::WrittenBack;

void ExpectSettingsKept(uint16_t productId, const sim::AppFirmwareDevice::Settings& before,
                        const sim::AppFirmwareDevice::Settings& after) {
    size_t compared = 0;
    for (const auto& [id, entries] : before) {
        if (!WrittenBack(productId, id)) continue;
        EXPECT_EQ(after.at(id), entries) << "product " << productId << " record " << id;
        ++compared;
    }
    EXPECT_GT(compared, 10u);
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `action` once `condition` holds, looked at every 5 ms of device time
// (for at most ten minutes of it), on the clock's own turn.
class DoWhen {
public:
    DoWhen(std::function<bool()> condition, std::function<void()> action)
        : condition_(std::move(condition)), action_(std::move(action)) {
        LookLater();
    }
    ~DoWhen() { *alive_ = false; }
    DoWhen(const DoWhen&) = delete;
    DoWhen& operator=(const DoWhen&) = delete;
    bool Done() const { return done_; }

private:
    void LookLater() {
        auto alive = alive_;
        platform::TheClock().ScheduleAt(platform::NowUs() + 5000, [this, alive] {
            if (!*alive) return;
            if (!condition_()) {
                if (++looks_ < 120000) LookLater();
                return;
            }
            action_();
            done_ = true;
        });
    }

    std::function<bool()> condition_;
    std::function<void()> action_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    unsigned looks_ = 0;
    bool done_ = false;
};

// Sends Ctrl-C (or `signal`) to this process once `condition` holds.
// Device time stands still until the signal has been taken.
class InterruptWhen {
public:
    explicit InterruptWhen(std::function<bool()> condition, int signal = SIGINT)
        : when_(std::move(condition), [signal] {
              const unsigned before = cli::InterruptCount();
              kill(getpid(), signal);
              const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (cli::InterruptCount() == before && std::chrono::steady_clock::now() < giveUp)
                  std::this_thread::yield();
          }) {}
    bool Sent() const { return when_.Done(); }

private:
    DoWhen when_;
};

class CliUpdate : public CliTest {};

TEST_F(CliUpdate, ARunningDeviceWhoseSerialBeginsAsItsBootloadersIsUpdatedAsRunning) {
    // Product 9's bootloader enumerates as 12345678; 12345679 is a running
    // device's own serial: listed as running, read, restarted, flashed and
    // given its settings back.
    auto bastion = sim::FamilyDevice::Make(9, L"12345679", L"Bastion Pro", 9, "QF4E.01.070.0000");
    bastion->PlugRunning();
    const auto before = bastion->Application()->GetSettings();

    const auto list = RunCommand({"list"});
    ASSERT_EQ(list.status, cli::kExitSuccess) << list.err;
    EXPECT_NE(list.out.find("updatable"), std::string::npos) << list.out;

    const auto run = RunCommand({"update", "12345679", "--yes"});
    ASSERT_EQ(run.status, cli::kExitSuccess) << run.err << run.out;
    EXPECT_EQ(bastion->Application()->FirmwareName(), "QF4E.01.075.0000");
    EXPECT_EQ(bastion->BootloaderEntries(), 1u);
    ExpectSettingsKept(9, before, bastion->Application()->GetSettings());
}

TEST_F(CliUpdate, AllOverThreeClassesWithOneLocked) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    auto wardenPro = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.050.0000");
    auto kestrel = sim::FamilyDevice::Make(11, L"10000011", L"Kestrel one", 11, "QF5P.01.040.0000");
    wardenPro->Application()->SetPassword("bench-secret");
    // Listed but left alone: it runs what the package carries for it.
    auto current = sim::FamilyDevice::Make(4, L"10000005", L"Warden", 5, "QF1A.01.047.0000");
    const auto wardenBefore = warden->Application()->GetSettings();
    const auto proBefore = wardenPro->Application()->GetSettings();
    for (auto* family : {warden.get(), wardenPro.get(), kestrel.get(), current.get()}) family->PlugRunning();
    setenv("MRQ03_PASSWORD", "bench-secret", 1);

    const auto run = RunCommand({"update", "--all", "--yes"});
    ASSERT_EQ(run.status, cli::kExitSuccess) << run.err << run.out;

    EXPECT_EQ(warden->Application()->FirmwareName(), "QF1A.01.047.0000");
    EXPECT_EQ(wardenPro->Application()->FirmwareName(), "QF3A.01.051.0000");
    EXPECT_EQ(kestrel->Application()->FirmwareName(), "QF5P.01.051.0000");
    EXPECT_EQ(current->BootloaderEntries(), 0u);
    ExpectSettingsKept(4, wardenBefore, warden->Application()->GetSettings());
    ExpectSettingsKept(7, proBefore, wardenPro->Application()->GetSettings());
    EXPECT_FALSE(kestrel->Application()->ReceivedWrites().empty());

    // The summary: serial, model, from, to, result; in listing order.
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> summary;
    bool inTable = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Serial", 0) == 0) inTable = true;
        if (inTable && !line.empty()) summary.push_back(line);
    }
    ASSERT_EQ(summary.size(), 5u) << run.out;
    const char* expected[][4] = {{"10000007", "QF3A.01.050.0000", "QF3A.01.051.0000", "ok"},
                                 {"10000004", "QF1A.01.040.0000", "QF1A.01.047.0000", "ok"},
                                 {"10000005", "QF1A.01.047.0000", "-", "skipped: up to date"},
                                 {"10000011", "QF5P.01.040.0000", "QF5P.01.051.0000", "ok"}};
    for (size_t i = 0; i < 4; ++i)
        for (const char* text : expected[i])
            EXPECT_NE(summary[i + 1].find(text), std::string::npos) << summary[i + 1] << " lacks " << text;
    // Every saved copy was written back.
    ASSERT_EQ(SavedCopies().size(), 3u);
    for (const auto& copy : SavedCopies())
        EXPECT_NE(FileText(copy).find("written-back yes"), std::string::npos) << copy;
    EXPECT_EQ(run.err.find("bench-secret"), std::string::npos);
    EXPECT_EQ(run.out.find("bench-secret"), std::string::npos);
}

// The line of the summary that names `serial`.
std::string SummaryLine(const std::string& out, const std::string& serial) {
    std::istringstream lines(out.substr(out.find("\nSerial")));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(serial, 0) == 0) return line;
    return "";
}

TEST_F(CliUpdate, AllStopsAtAFailureUnlessToldToKeepGoing) {
    for (bool keepGoing : {false, true}) {
        SCOPED_TRACE(keepGoing);
        sim::Bus::Instance().Reset();
        // Listed first; its bootloader refuses line 10 (the burner's code 1).
        auto failing = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.050.0000");
        failing->Bootloader()->SetLineReply(10, sim::BootReply::Error);
        auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
        failing->PlugRunning();
        warden->PlugRunning();

        // One after another: a failure stops what has not begun.
        std::vector<std::string> args = {"update", "--all", "--yes", "--jobs", "1"};
        if (keepGoing) args.push_back("--keep-going");
        const auto run = RunCommand(args);
        EXPECT_EQ(run.status, 1) << run.err << run.out;
        EXPECT_NE(SummaryLine(run.out, "10000007").find("failed (status 1)"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("mrq03-cli: 10000007 (HKW30RS): Code (1)"), std::string::npos) << run.err;
        if (keepGoing) {
            EXPECT_NE(SummaryLine(run.out, "10000004").find("ok"), std::string::npos) << run.out;
            EXPECT_EQ(warden->Application()->FirmwareName(), "QF1A.01.047.0000");
        } else {
            EXPECT_NE(SummaryLine(run.out, "10000004").find("not run"), std::string::npos) << run.out;
            EXPECT_EQ(warden->BootloaderEntries(), 0u);
            EXPECT_EQ(clitest::FramesStartingWith(*warden->Application(), {0x03}), 0u);
        }
    }
}

TEST_F(CliUpdate, AllUpdatesTwoOfOneProductOnTwoPortsSideBySide) {
    // One product, one bootloader serial (12345678), two images: each device
    // must get its own, and its own settings back, although both wait in
    // their bootloaders at the same time.
    auto east = sim::FamilyDevice::Make(9, L"10000091", L"Bastion Pro", 91, "QF4E.01.070.0000");
    auto pro = sim::FamilyDevice::Make(9, L"10000092", L"Bastion Pro", 92, "QF4P.01.070.0000");
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    east->MoveToPort("1-2.1");
    pro->MoveToPort("1-2.2");
    warden->MoveToPort("1-3");
    const auto eastBefore = east->Application()->GetSettings();
    const auto proBefore = pro->Application()->GetSettings();
    ASSERT_NE(eastBefore, proBefore);
    for (auto* family : {east.get(), pro.get(), warden.get()}) family->PlugRunning();
    bool bothInBootloader = false;
    DoWhen watch([&] { return east->Bootloader()->IsPlugged() && pro->Bootloader()->IsPlugged(); },
                 [&] { bothInBootloader = true; });

    const auto run = RunCommand({"update", "--all", "--yes"});
    ASSERT_EQ(run.status, cli::kExitSuccess) << run.err << run.out;
    EXPECT_TRUE(bothInBootloader) << "updated one after another";
    EXPECT_EQ(east->Application()->FirmwareName(), "QF4E.01.075.0000");
    EXPECT_EQ(pro->Application()->FirmwareName(), "QF4P.01.075.0000");
    EXPECT_EQ(warden->Application()->FirmwareName(), "QF1A.01.047.0000");
    for (auto* family : {east.get(), pro.get(), warden.get()}) EXPECT_EQ(family->BootloaderEntries(), 1u);
    ExpectSettingsKept(9, eastBefore, east->Application()->GetSettings());
    ExpectSettingsKept(9, proBefore, pro->Application()->GetSettings());
    for (const char* serial : {"10000091", "10000092", "10000004"})
        EXPECT_NE(SummaryLine(run.out, serial).find("ok"), std::string::npos) << run.out;
    // Without a terminal: a line for each phase of each device.
    EXPECT_NE(run.err.find("\n10000091 (HKW32RS): burn ["), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\n10000092 (HKW32RS): write settings"), std::string::npos) << run.err;
}

TEST_F(CliUpdate, LockedDeviceWithPasswordFileAndOneCtrlCWhileFlashing) {
    auto warden = sim::FamilyDevice::Make(4, L"10000044", L"Warden", 44, "QF1P.01.046.0001");
    warden->Application()->SetPassword("warden-demo");
    // Lines paced as on a USB bus, so that flashing takes time to interrupt.
    warden->Bootloader()->SetReportPacing(500);
    const auto before = warden->Application()->GetSettings();
    warden->PlugRunning();
    const std::string passwordFile = WriteFile("password", "warden-demo\n");

    // One Ctrl-C once the bootloader has taken some lines: a warning only.
    InterruptWhen interrupt([&] { return warden->Bootloader()->Lines().size() >= 5; });
    const auto run = RunCommand({"update", "10000044", "--password-file", passwordFile, "--yes"});
    ASSERT_EQ(run.status, cli::kExitSuccess) << run.err;
    EXPECT_TRUE(interrupt.Sent());
    EXPECT_NE(run.err.find("Press Ctrl-C again within 3 s"), std::string::npos) << run.err;
    EXPECT_EQ(warden->Application()->FirmwareName(), "QF1P.01.047.0001");
    ExpectSettingsKept(4, before, warden->Application()->GetSettings());
    EXPECT_NE(run.out.find("10000044 (HGW30RS): updated from QF1P.01.046.0001 to QF1P.01.047.0001"), std::string::npos)
        << run.out;
    // The phases, one line each, in order.
    size_t at = 0;
    for (const char* phase : {"connect", "access check", "read", "burn", "wait for the device", "access check", "write",
                              "check firmware"}) {
        const size_t found = run.err.find(std::string("10000044 (HGW30RS): ") + phase + "\n", at);
        ASSERT_NE(found, std::string::npos) << phase << " after " << at << "\n" << run.err;
        at = found + 1;
    }
    EXPECT_EQ(run.err.find("warden-demo"), std::string::npos);
}

// A job's time-out sends SIGTERM, not Ctrl-C: the warning says what stops
// the run, and the update goes on.
TEST_F(CliUpdate, OneSigtermWhileFlashingWarnsThatASecondStops) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    warden->Bootloader()->SetReportPacing(500);
    warden->PlugRunning();
    InterruptWhen interrupt([&] { return warden->Bootloader()->Lines().size() >= 5; }, SIGTERM);
    const auto run = RunCommand({"update", "10000004", "--yes"});
    ASSERT_EQ(run.status, cli::kExitSuccess) << run.err;
    EXPECT_TRUE(interrupt.Sent());
    EXPECT_NE(run.err.find("Send SIGTERM again within 3 s"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Ctrl-C"), std::string::npos) << run.err;
}

TEST_F(CliUpdate, CtrlCWhileReadingEndsWithNothingFlashed) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    warden->PlugRunning();
    InterruptWhen interrupt([&] { return clitest::FramesStartingWith(*warden->Application(), {0x03}) >= 20; });
    const auto run = RunCommand({"update", "10000004", "--yes"});
    EXPECT_TRUE(interrupt.Sent());
    EXPECT_EQ(run.status, cli::kExitInterrupted) << run.err;
    EXPECT_NE(run.err.find("interrupted: nothing was flashed"), std::string::npos) << run.err;
    EXPECT_EQ(warden->BootloaderEntries(), 0u);
    EXPECT_EQ(warden->Application()->FirmwareName(), "QF1A.01.040.0000");
    EXPECT_TRUE(warden->Application()->ReceivedWrites().empty());
}

TEST_F(CliUpdate, SecondCtrlCWhileFlashingStopsAndKeepsTheCopy) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    // A USB-paced bootloader: its 1952 lines take seconds of device time,
    // not the moment the simulation would need, so that the second Ctrl-C
    // finds it busy.
    warden->Bootloader()->SetReportPacing(500);
    warden->PlugRunning();
    clitest::SharedText err;
    InterruptWhen first([&] { return warden->Bootloader()->Lines().size() >= 5; });
    // Once the warning is out: presses before it do not confirm it.
    InterruptWhen second([&] { return err.Text().find("Press Ctrl-C again") != std::string::npos; });
    const auto run = clitest::RunCommandWatched({"update", "10000004", "--yes"}, err);
    EXPECT_TRUE(first.Sent());
    EXPECT_TRUE(second.Sent());
    EXPECT_EQ(run.status, cli::kExitInterrupted) << run.err;
    EXPECT_NE(run.err.find("Press Ctrl-C again within 3 s"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("interrupted while flashing"), std::string::npos) << run.err;
    EXPECT_FALSE(warden->Bootloader()->GetTransfer().finished);
    // The settings read before flashing stay saved, and the way back is named.
    ASSERT_EQ(SavedCopies().size(), 1u);
    EXPECT_NE(FileText(SavedCopies()[0]).find("written-back no"), std::string::npos);
    EXPECT_NE(run.err.find("settings restore " + SavedCopies()[0]), std::string::npos) << run.err;
    // The history has the run, stopped while flashing.
    std::vector<HistoryRecord> records;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(UpdateHistory(stateHome + "/mrq03-configure").Read(records, warnings, error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].interrupted);
    EXPECT_EQ(records[0].outcome, "interrupted");
    EXPECT_EQ(records[0].savedCopy, SavedCopies()[0]);
    EXPECT_EQ(records[0].firmwareAfter, "");
}

// Side by side, Ctrl-C has one rule for every run: while any device is
// flashed the first press warns of each device at risk, a second stops them
// all, and each keeps its saved copy.
TEST_F(CliUpdate, SideBySideCtrlCWarnsOfEachDeviceAtRiskAndASecondStopsAll) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    auto pro = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.050.0000");
    for (auto* family : {warden.get(), pro.get()}) {
        family->Bootloader()->SetReportPacing(500);
        family->PlugRunning();
    }
    clitest::SharedText err;
    InterruptWhen first(
        [&] { return warden->Bootloader()->Lines().size() >= 5 && pro->Bootloader()->Lines().size() >= 5; });
    InterruptWhen second([&] {
        const std::string text = err.Text();
        return text.find("10000004 (HGW30RS): the device is being flashed") != std::string::npos &&
               text.find("10000007 (HKW30RS): the device is being flashed") != std::string::npos;
    });
    const auto run = clitest::RunCommandWatched({"update", "--all", "--yes"}, err);
    EXPECT_TRUE(first.Sent());
    EXPECT_TRUE(second.Sent()) << run.err;
    EXPECT_EQ(run.status, cli::kExitInterrupted) << run.err;
    for (auto* family : {warden.get(), pro.get()}) EXPECT_FALSE(family->Bootloader()->GetTransfer().finished);
    EXPECT_NE(run.err.find("10000004 (HGW30RS): interrupted while flashing"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("10000007 (HKW30RS): interrupted while flashing"), std::string::npos) << run.err;
    ASSERT_EQ(SavedCopies().size(), 2u);
    for (const auto& copy : SavedCopies()) EXPECT_NE(FileText(copy).find("written-back no"), std::string::npos) << copy;
}

// Nothing at risk yet: one Ctrl-C stops every run at once, none flashed.
TEST_F(CliUpdate, SideBySideCtrlCWhileReadingStopsAllWithNothingFlashed) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    auto pro = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.050.0000");
    for (auto* family : {warden.get(), pro.get()}) family->PlugRunning();
    InterruptWhen interrupt([&] {
        return clitest::FramesStartingWith(*warden->Application(), {0x03}) >= 20 &&
               clitest::FramesStartingWith(*pro->Application(), {0x03}) >= 20;
    });
    const auto run = RunCommand({"update", "--all", "--yes"});
    EXPECT_TRUE(interrupt.Sent());
    EXPECT_EQ(run.status, cli::kExitInterrupted) << run.err;
    for (auto* family : {warden.get(), pro.get()}) {
        EXPECT_EQ(family->BootloaderEntries(), 0u);
        EXPECT_TRUE(family->Application()->ReceivedWrites().empty());
    }
    EXPECT_EQ(run.err.find("Press Ctrl-C again"), std::string::npos) << run.err;
}

TEST_F(CliUpdate, SettingsSavedShownAndWrittenBack) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    const auto before = warden->Application()->GetSettings();
    warden->PlugRunning();
    const std::string file = scratch + "/bench-4.txt";

    const auto save = RunCommand({"settings", "save", "10000004", file});
    ASSERT_EQ(save.status, cli::kExitSuccess) << save.err;
    EXPECT_NE(save.out.find("settings saved in " + file), std::string::npos) << save.out;
    EXPECT_EQ(warden->BootloaderEntries(), 0u);
    EXPECT_TRUE(warden->Application()->ReceivedWrites().empty());
    // The copy in the updater's folder needs no restore: the device keeps them.
    ASSERT_EQ(SavedCopies().size(), 1u);
    EXPECT_NE(FileText(SavedCopies()[0]).find("written-back yes"), std::string::npos);

    const auto show = RunCommand({"settings", "show", file});
    ASSERT_EQ(show.status, cli::kExitSuccess) << show.err;
    EXPECT_NE(show.out.find("serial        10000004"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("firmware      QF1A.01.040.0000"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("  record 4 entry 0: "), std::string::npos) << show.out;
    // Taken without an update: there was nothing to write back.
    EXPECT_NE(show.out.find("written back  not needed"), std::string::npos) << show.out;

    // The device loses its settings; the copy brings them back.
    warden->Application()->ResetToFactorySettings();
    ASSERT_NE(warden->Application()->GetSettings(), before);
    const auto restore = RunCommand({"settings", "restore", file});
    ASSERT_EQ(restore.status, cli::kExitSuccess) << restore.err;
    EXPECT_NE(restore.out.find("settings written back from " + file), std::string::npos) << restore.out;
    ExpectSettingsKept(4, before, warden->Application()->GetSettings());
    EXPECT_EQ(warden->BootloaderEntries(), 0u);

    // A copy of one product does not go to a device of another.
    auto pro = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.050.0000");
    pro->PlugRunning();
    const auto wrong = RunCommand({"settings", "restore", file, "10000007"});
    EXPECT_EQ(wrong.status, cli::kExitDamagedCopy) << wrong.err;
    EXPECT_NE(wrong.err.find("holds the settings of a HGW30RS"), std::string::npos) << wrong.err;
    EXPECT_TRUE(pro->Application()->ReceivedWrites().empty());
}

// Ctrl-C while the settings are written back: one warns that the device
// would be left without them and the update goes on; a second within 3 s
// stops, names the saved copy and the command that writes it back.
TEST_F(CliUpdate, CtrlCWhileWritingBackWarnsAndASecondStops) {
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "two presses" : "one press");
        sim::Bus::Instance().Reset();
        for (const std::string& copy : SavedCopies()) std::remove(copy.c_str());
        auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
        const auto before = warden->Application()->GetSettings();
        warden->PlugRunning();
        clitest::SharedText err;
        InterruptWhen first([&] { return warden->Application()->ReceivedWrites().size() >= 10; });
        std::unique_ptr<InterruptWhen> confirm;
        if (second)
            confirm = std::make_unique<InterruptWhen>(
                [&] { return err.Text().find("Press Ctrl-C again") != std::string::npos; });
        const auto run = clitest::RunCommandWatched({"update", "10000004", "--yes"}, err);
        EXPECT_TRUE(first.Sent());
        EXPECT_NE(run.err.find("settings are not all written back: stopping now leaves it without them"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(warden->Application()->FirmwareName(), "QF1A.01.047.0000");
        const std::vector<std::string> copies = SavedCopies();
        ASSERT_EQ(copies.size(), 1u);
        if (!second) {
            EXPECT_EQ(run.status, 0) << run.err;
            ExpectSettingsKept(4, before, warden->Application()->GetSettings());
            EXPECT_NE(FileText(copies[0]).find("written-back yes"), std::string::npos);
            continue;
        }
        EXPECT_TRUE(confirm->Sent());
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_NE(run.err.find("interrupted after flashing: the settings were not all written back"), std::string::npos)
            << run.err;
        EXPECT_LT(warden->Application()->ReceivedWrites().size(), 100u);
        EXPECT_NE(FileText(copies[0]).find("written-back no"), std::string::npos);
        EXPECT_NE(run.err.find("mrq03-cli settings restore " + copies[0]), std::string::npos) << run.err;
    }
}

// Each way an update can fail ends with its own documented status.
TEST_F(CliUpdate, FailedUpdatesEndWithTheirDocumentedStatus) {
    struct Case {
        const char* name;
        int status;           // as documented
        const char* message;  // a part of what is printed
        bool flashed;         // the new image went in
        std::function<void(sim::FamilyDevice&)> fault;
    };
    // The updater's folder cannot be made where a file stands in its way.
    const std::string blocker = WriteFile("state-file", "not a folder");
    const std::vector<Case> cases = {
        {"password refused", 17, "nothing was read or flashed", false,
         [](sim::FamilyDevice& d) {
             d.Application()->SetPassword("bench-secret");
             setenv("MRQ03_PASSWORD", "not-the-password", 1);
         }},
        {"access unanswered", 80, "did not answer the access query", false,
         [](sim::FamilyDevice& d) { d.Application()->SetLostPrefix({0x2C}); }},
        {"copy not saved", 84, "", false, [&](sim::FamilyDevice&) { setenv("XDG_STATE_HOME", blocker.c_str(), 1); }},
        {"writes refused", 82, "were not written back", true,
         [](sim::FamilyDevice& d) {
             d.Application()->SetLostPrefix({0x01, 14});
         }},
        {"no access", 21, "cannot be opened", false,
         [](sim::FamilyDevice& d) { d.Application()->SetAccessDenied(true); }},
        {"wrong firmware after the update", 83, "", true, nullptr},
        {"device not back", 50, "Code (50)", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Bus::Instance().Reset();
        unsetenv("MRQ03_PASSWORD");
        setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        sim::FamilyDevice::Options options;
        options.rollBack = std::string(c.name) == "wrong firmware after the update";
        auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000", options);
        if (c.fault) c.fault(*warden);
        warden->PlugRunning();
        // Gone for good once its bootloader has taken the whole image.
        std::unique_ptr<DoWhen> unplug;
        if (std::string(c.name) == "device not back")
            unplug = std::make_unique<DoWhen>([&] { return warden->Bootloader()->GetTransfer().finished; },
                                              [&] { warden->Unplug(); });
        const auto run = RunCommand({"update", "10000004", "--yes"});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(warden->Bootloader()->GetTransfer().finished, c.flashed) << run.err;
    }
    unsetenv("MRQ03_PASSWORD");
}

// A restore follows the update's rules: a refused write or a device lost
// while writing is a failure, and the copy stays pending, to be offered and
// written back again; only a whole restore marks it written back.
TEST_F(CliUpdate, RestoreThatDoesNotFinishLeavesTheCopyPending) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    const auto before = warden->Application()->GetSettings();
    warden->PlugRunning();
    // The update's write-back loses record 14: a pending copy.
    warden->Application()->SetLostPrefix({0x01, 14});
    ASSERT_EQ(RunCommand({"update", "10000004", "--yes"}).status, 82);
    ASSERT_EQ(SavedCopies().size(), 1u);
    const std::string copy = SavedCopies()[0];
    auto pending = [&] { return FileText(copy).find("written-back no") != std::string::npos; };
    ASSERT_TRUE(pending());

    // Still refused.
    const auto refused = RunCommand({"settings", "restore", copy});
    EXPECT_EQ(refused.status, 82) << refused.err;
    EXPECT_TRUE(pending());

    // Lost for good after a few writes.
    warden->Application()->SetLostPrefix({});
    warden->Application()->ClearReceivedWrites();
    DoWhen unplug([&] { return warden->Application()->ReceivedWrites().size() >= 5; }, [&] { warden->Unplug(); });
    const auto lost = RunCommand({"settings", "restore", copy});
    EXPECT_TRUE(unplug.Done());
    EXPECT_NE(lost.status, 0) << lost.err;
    EXPECT_TRUE(pending());

    // Back, and every write taken: now it is written back.
    warden->PlugRunning();
    const auto whole = RunCommand({"settings", "restore", copy});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_FALSE(pending());
    ExpectSettingsKept(4, before, warden->Application()->GetSettings());
}

}  // namespace
