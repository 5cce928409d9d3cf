// The console updater and devices whose node this user may not open (no
// udev rule): listed with state "no access" and the library's message, the
// fix printed once per run, and every command that would touch such a
// device refused with status 21 before anything reaches it. Whole updates
// of the other devices on the virtual clock.
#include <gtest/gtest.h>

#include <sstream>

#include "CliTestSupport.h"
#include "cli/ExitStatus.h"
#include "sim/FamilyDevice.h"
#include "sim/SimBus.h"

using clitest::CliTest;
using clitest::Json;
using clitest::RunCommand;

namespace {

const char kFixLine[] = "    sudo udevadm control --reload-rules\n";

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string DeniedMessage(const sim::SimDevice& device) {
    return "Failed to open a device with path '" + device.Path() + "': Permission denied";
}

// The line of the `update --all` summary that starts with `serial`.
std::string SummaryLine(const std::string& out, const std::string& serial) {
    const size_t table = out.find("\nSerial");
    if (table == std::string::npos) return "";
    std::istringstream lines(out.substr(table));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(serial, 0) == 0) return line;
    return "";
}

class CliAccess : public CliTest {};

TEST_F(CliAccess, ListShowsNoAccessWithTheMessageAndTheFixOnce) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    auto pro = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.050.0000");
    auto bastion = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    pro->Application()->SetAccessDenied(true);
    bastion->Bootloader()->SetAccessDenied(true);
    warden->PlugRunning();
    pro->PlugRunning();
    bastion->PlugInBootloader();

    const auto json = RunCommand({"list", "--json"});
    ASSERT_EQ(json.status, cli::kExitSuccess) << json.err;
    Json parsed;
    std::string error;
    ASSERT_TRUE(Json::Parse(json.out, parsed, error)) << error << "\n" << json.out;
    ASSERT_EQ(parsed.items.size(), 3u) << json.out;
    struct Row {
        const char *serial, *name, *firmware, *package, *state;
        std::string accessError;
    };
    // The product table's order: 7, 4, 9.
    const Row rows[] = {
        {"10000007", "Warden Pro", "no access", "--.---", "no access", DeniedMessage(*pro->Application())},
        {"10000004", "WARDEN", "01.040", "01.047", "updatable", ""},
        {"12345678", "WARDEN", "no access", "--.---", "no access", DeniedMessage(*bastion->Bootloader())},
    };
    for (size_t i = 0; i < 3; ++i) {
        const auto& f = parsed.items[i].fields;
        SCOPED_TRACE(rows[i].serial);
        EXPECT_EQ(f.at("serial").text, rows[i].serial);
        EXPECT_EQ(f.at("name").text, rows[i].name);
        EXPECT_EQ(f.at("firmware").text, rows[i].firmware);
        EXPECT_EQ(f.at("package").text, rows[i].package);
        EXPECT_EQ(f.at("state").text, rows[i].state);
        ASSERT_EQ(f.count("access_error"), 1u);
        EXPECT_EQ(f.at("access_error").text, rows[i].accessError);
        EXPECT_EQ(f.at("image").text, i == 1 ? "QF1A.01.047.0000" : "");
        EXPECT_TRUE(f.at("offered_images").items.empty());
        // Every object carries every field, in one order.
        EXPECT_EQ(parsed.items[i].order, parsed.items[1].order);
    }
    EXPECT_EQ(Occurrences(json.err, kFixLine), 1u) << json.err;

    const auto table = RunCommand({"list"});
    ASSERT_EQ(table.status, cli::kExitSuccess) << table.err;
    EXPECT_EQ(Occurrences(table.out, "no access"), 4u) << table.out;  // firmware and state of two rows
    EXPECT_EQ(Occurrences(table.err, kFixLine), 1u) << table.err;
    EXPECT_NE(table.err.find("    sudo cp packaging/udev/70-mrq03-configure.rules /etc/udev/rules.d/\n"),
              std::string::npos)
        << table.err;
    EXPECT_EQ(table.out.find("udevadm"), std::string::npos) << "the fix goes to standard error";

    // Nothing reached the devices without access.
    EXPECT_EQ(pro->Application()->ReportsWritten(), 0u);
    EXPECT_EQ(bastion->Bootloader()->ReportsWritten(), 0u);

    // Once every device can be opened, no fix is printed.
    sim::Bus::Instance().Reset();
    warden->PlugRunning();
    const auto plain = RunCommand({"list"});
    EXPECT_EQ(plain.err.find("udevadm"), std::string::npos) << plain.err;
}

TEST_F(CliAccess, CommandsOnADeviceWithoutAccessStopWith21BeforeTouchingIt) {
    auto pro = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.050.0000");
    pro->PlugRunning();
    // A copy of its settings, taken while it could still be opened.
    const std::string copy = scratch + "/pro.txt";
    ASSERT_EQ(RunCommand({"settings", "save", "10000007", copy}).status, cli::kExitSuccess);
    pro->Application()->SetAccessDenied(true);
    const uint64_t written = pro->Application()->ReportsWritten();

    const std::vector<std::vector<std::string>> commands = {
        {"update", "10000007", "--yes"}, {"settings", "save", "10000007"}, {"settings", "restore", copy}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const auto run = RunCommand(args);
        EXPECT_EQ(run.status, cli::kExitNoAccess) << run.err;
        EXPECT_NE(run.err.find("10000007 (HKW30RS) cannot be opened: this user has no access to it (" +
                               DeniedMessage(*pro->Application()) + "); nothing was touched"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(Occurrences(run.err, kFixLine), 1u) << run.err;
    }
    EXPECT_EQ(pro->Application()->ReportsWritten(), written);
    EXPECT_EQ(pro->BootloaderEntries(), 0u);
    EXPECT_EQ(sim::Bus::Instance().OpenHandleCount(), 0);
}

TEST_F(CliAccess, UpdateAllSkipsADeviceWithoutAccessAndEndsWith21) {
    auto pro = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.050.0000");
    auto kestrel = sim::FamilyDevice::Make(11, L"10000011", L"Kestrel one", 11, "QF5P.01.040.0000");
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    pro->Application()->SetAccessDenied(true);
    kestrel->Application()->SetAccessDenied(true);
    pro->PlugRunning();
    kestrel->PlugRunning();
    warden->PlugRunning();

    const auto run = RunCommand({"update", "--all", "--yes"});
    EXPECT_EQ(run.status, cli::kExitNoAccess) << run.err << run.out;
    EXPECT_EQ(warden->Application()->FirmwareName(), "QF1A.01.047.0000");
    EXPECT_NE(SummaryLine(run.out, "10000004").find("ok"), std::string::npos) << run.out;
    for (const char* serial : {"10000007", "10000011"})
        EXPECT_NE(SummaryLine(run.out, serial).find("skipped: no access"), std::string::npos) << run.out;
    EXPECT_EQ(Occurrences(run.err, kFixLine), 1u) << run.err;
    EXPECT_EQ(pro->Application()->ReportsWritten(), 0u);
    EXPECT_EQ(kestrel->Application()->ReportsWritten(), 0u);
}

TEST_F(CliAccess, UpdateAllKeepsTheStatusOfAFailureBeforeTheSkips) {
    // Its bootloader refuses line 10: the burner's code 1.
    auto failing = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    failing->Bootloader()->SetLineReply(10, sim::BootReply::Error);
    auto pro = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.050.0000");
    pro->Application()->SetAccessDenied(true);
    failing->PlugRunning();
    pro->PlugRunning();

    const auto run = RunCommand({"update", "--all", "--yes"});
    EXPECT_EQ(run.status, 1) << run.err << run.out;
    EXPECT_NE(SummaryLine(run.out, "10000004").find("failed (status 1)"), std::string::npos) << run.out;
    EXPECT_NE(SummaryLine(run.out, "10000007").find("skipped: no access"), std::string::npos) << run.out;
    EXPECT_EQ(Occurrences(run.err, kFixLine), 1u) << run.err;
}

}  // namespace
