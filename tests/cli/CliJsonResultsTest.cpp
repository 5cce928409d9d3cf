// `update --json` and `update --all --json` on simulated devices and the
// virtual clock: standard output holds one JSON document and nothing else,
// each device's element carries its history record's fields (as the
// history file holds them) with its status, refused devices get an element
// without a record, and the devices `--all` leaves alone are listed with
// the reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/ExitStatus.h"
#include "sim/FamilyDevice.h"
#include "sim/SimBus.h"
#include "update/UpdateHistory.h"

using clitest::CliTest;
using clitest::Json;
using clitest::RunCommand;

namespace {

// The history record's fields, in the order the history writes them, with
// their JSON types.
struct Field {
    const char* name;
    Json::Kind kind;
};
const Field kRecordFields[] = {
    {"start", Json::Kind::String},
    {"end", Json::Kind::String},
    {"frontEnd", Json::Kind::String},
    {"kind", Json::Kind::String},
    {"productId", Json::Kind::Number},
    {"name", Json::Kind::String},
    {"model", Json::Kind::String},
    {"serial", Json::Kind::String},
    {"firmwareBefore", Json::Kind::String},
    {"image", Json::Kind::String},
    {"firmwareAfter", Json::Kind::String},
    {"code", Json::Kind::Number},
    {"outcome", Json::Kind::String},
    {"interrupted", Json::Kind::Bool},
    {"settingsRead", Json::Kind::Number},
    {"settingsWritten", Json::Kind::Number},
    {"settingsNotWritten", Json::Kind::Number},
    {"savedCopy", Json::Kind::String},
    {"durationMs", Json::Kind::Number},
};

class CliJsonResults : public CliTest {
protected:
    // The whole of standard output as one JSON document.
    static Json Document(const clitest::CliRun& run) {
        Json document;
        std::string error;
        EXPECT_TRUE(Json::Parse(run.out, document, error)) << error << "\n" << run.out;
        EXPECT_EQ(document.kind, Json::Kind::Object);
        for (const char* key : {"program", "status", "outcome", "message", "results", "skipped"})
            EXPECT_EQ(document.fields.count(key), 1u) << key << " missing:\n" << run.out;
        EXPECT_EQ(document.fields["status"].number, run.status);
        return document;
    }

    // The record's fields in their order and types, then status and message.
    static void ExpectResultShape(const Json& result) {
        ASSERT_EQ(result.order.size(), std::size(kRecordFields) + 2);
        for (size_t i = 0; i < std::size(kRecordFields); ++i) {
            EXPECT_EQ(result.order[i], kRecordFields[i].name);
            EXPECT_EQ(result.fields.at(kRecordFields[i].name).kind, kRecordFields[i].kind) << kRecordFields[i].name;
        }
        EXPECT_EQ(result.order[std::size(kRecordFields)], "status");
        EXPECT_EQ(result.order[std::size(kRecordFields) + 1], "message");
    }

    // `update 10000004 --yes --json` ends with `status` and `outcome`; its
    // one element of the results, in the record's shape.
    static Json OnlyResult(int status, const std::string& outcome, clitest::CliRun& run) {
        run = RunCommand({"update", "10000004", "--yes", "--json"});
        EXPECT_EQ(run.status, status) << run.err;
        const Json document = Document(run);
        EXPECT_EQ(document.fields.at("outcome").text, outcome);
        const auto& results = document.fields.at("results").items;
        EXPECT_EQ(results.size(), 1u) << run.out;
        if (results.size() != 1) return Json();
        ExpectResultShape(results[0]);
        return results[0];
    }

    std::vector<HistoryRecord> History() const {
        std::vector<HistoryRecord> records;
        std::vector<std::string> warnings;
        std::string error;
        EXPECT_TRUE(UpdateHistory(stateHome + "/mrq03-configure").Read(records, warnings, error)) << error;
        return records;
    }

    // The element holds what the history file holds for that run.
    static void ExpectSameAsHistory(const Json& result, const HistoryRecord& record) {
        const auto& f = result.fields;
        EXPECT_EQ(f.at("start").text, record.start);
        EXPECT_EQ(f.at("end").text, record.end);
        EXPECT_EQ(f.at("serial").text, record.serial);
        EXPECT_EQ(f.at("firmwareAfter").text, record.firmwareAfter);
        EXPECT_EQ(f.at("code").number, record.code);
        EXPECT_EQ(f.at("outcome").text, record.outcome);
        EXPECT_EQ(f.at("settingsWritten").number, record.settingsWritten);
        EXPECT_EQ(f.at("savedCopy").text, record.savedCopy);
        EXPECT_EQ(f.at("durationMs").number, record.durationMs);
    }
};

TEST_F(CliJsonResults, SuccessfulUpdateIsTheDocumentAloneWithItsRecord) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    warden->PlugRunning();

    clitest::CliRun run;
    const Json result = OnlyResult(0, "success", run);
    const Json document = Document(run);
    EXPECT_EQ(document.fields.at("message").text, "");
    EXPECT_TRUE(document.fields.at("skipped").items.empty());
    ASSERT_EQ(result.kind, Json::Kind::Object) << run.out;
    const auto& f = result.fields;
    EXPECT_EQ(f.at("frontEnd").text, "console");
    EXPECT_EQ(f.at("kind").text, "update");
    EXPECT_EQ(f.at("productId").number, 4);
    EXPECT_EQ(f.at("serial").text, "10000004");
    EXPECT_EQ(f.at("firmwareBefore").text, "QF1A.01.040.0000");
    EXPECT_EQ(f.at("image").text, "QF1A.01.047.0000");
    EXPECT_EQ(f.at("firmwareAfter").text, "QF1A.01.047.0000");
    EXPECT_EQ(f.at("code").number, -1);
    EXPECT_EQ(f.at("outcome").text, "success");
    EXPECT_FALSE(f.at("interrupted").boolean);
    EXPECT_GT(f.at("settingsWritten").number, 0);
    EXPECT_EQ(f.at("settingsNotWritten").number, 0);
    EXPECT_EQ(f.at("status").number, 0);
    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    ExpectSameAsHistory(result, history[0]);
    // What a person reads went to standard error.
    EXPECT_NE(run.err.find("10000004 (HGW30RS): updated from QF1A.01.040.0000"), std::string::npos) << run.err;
}

// A device that already runs its image is flashed again; the note that
// says so goes to standard error, and standard output is the document alone.
TEST_F(CliJsonResults, AnUpToDateDeviceFlashedAgainLeavesTheDocumentAlone) {
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.047.0000");
    warden->PlugRunning();
    clitest::CliRun run;
    const Json result = OnlyResult(0, "success", run);
    EXPECT_EQ(result.fields.at("firmwareBefore").text, "QF1A.01.047.0000");
    EXPECT_NE(run.err.find("already runs QF1A.01.047.0000"), std::string::npos) << run.err;
}

// Failures with and without a history record: the element, the document's
// status and the exit status agree.
TEST_F(CliJsonResults, FailedUpdatesGiveTheirElementAndStatus) {
    struct Case {
        const char* name;
        int status;
        int code;  // 0: refused before the run had a result code
        const char* outcome;
        bool recorded;  // the history holds the run
        void (*fault)(sim::FamilyDevice&);
    };
    const Case cases[] = {
        {"wrong firmware after flashing", 83, 83, "the device came back without the new firmware (or did not say)",
         true, nullptr},
        {"password refused", 17, 0, "the device stayed locked (password refused or not given): nothing read or flashed",
         false,
         [](sim::FamilyDevice& d) {
             d.Application()->SetPassword("bench-secret");
             setenv("MRQ03_PASSWORD", "not-the-password", 1);
         }},
        {"no access", 21, 0, "the device cannot be opened: this user has no access to it (see Device access)", false,
         [](sim::FamilyDevice& d) { d.Application()->SetAccessDenied(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Bus::Instance().Reset();
        unsetenv("MRQ03_PASSWORD");
        const size_t historyBefore = History().size();
        sim::FamilyDevice::Options options;
        options.rollBack = c.code == 83;
        auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000", options);
        if (c.fault) c.fault(*warden);
        warden->PlugRunning();

        clitest::CliRun run;
        const Json result = OnlyResult(c.status, c.outcome, run);
        ASSERT_EQ(result.kind, Json::Kind::Object) << run.out;
        const auto& f = result.fields;
        // Named as the history names a device, with or without a record.
        EXPECT_EQ(f.at("serial").text, "10000004");
        EXPECT_EQ(f.at("name").text, "WARDEN");
        EXPECT_EQ(f.at("model").text, "HGW30RS");
        // A device this user may not open was never asked for its firmware.
        EXPECT_EQ(f.at("firmwareBefore").text, c.status == 21 ? "" : "QF1A.01.040.0000");
        EXPECT_EQ(f.at("code").number, c.code);
        EXPECT_EQ(f.at("outcome").text, c.outcome);
        EXPECT_EQ(f.at("status").number, c.status);
        EXPECT_NE(f.at("message").text, "");
        const auto history = History();
        ASSERT_EQ(history.size(), historyBefore + (c.recorded ? 1 : 0));
        if (c.recorded) {
            ExpectSameAsHistory(result, history.back());
            EXPECT_EQ(f.at("image").text, "QF1A.01.047.0000");
            EXPECT_NE(f.at("firmwareAfter").text, "QF1A.01.047.0000");
        }
    }
    unsetenv("MRQ03_PASSWORD");
}

TEST_F(CliJsonResults, AllWithOneFailingDeviceListsEveryDevice) {
    // Listed first; its bootloader refuses line 10 (the burner's code 1).
    auto failing = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.050.0000");
    failing->Bootloader()->SetLineReply(10, sim::BootReply::Error);
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    auto current = sim::FamilyDevice::Make(4, L"10000005", L"Warden", 5, "QF1A.01.047.0000");
    for (auto* family : {failing.get(), warden.get(), current.get()}) family->PlugRunning();

    const auto run = RunCommand({"update", "--all", "--yes", "--keep-going", "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    const Json document = Document(run);
    const auto& results = document.fields.at("results").items;
    ASSERT_EQ(results.size(), 2u) << run.out;
    struct Expected {
        const char* serial;
        int code, status;
        const char* firmwareAfter;
    };
    const Expected expected[] = {{"10000007", 1, 1, ""}, {"10000004", -1, 0, "QF1A.01.047.0000"}};
    const auto history = History();
    ASSERT_EQ(history.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].serial);
        ExpectResultShape(results[i]);
        const auto& f = results[i].fields;
        EXPECT_EQ(f.at("serial").text, expected[i].serial);
        EXPECT_EQ(f.at("code").number, expected[i].code);
        EXPECT_EQ(f.at("status").number, expected[i].status);
        EXPECT_EQ(f.at("firmwareAfter").text, expected[i].firmwareAfter);
        ExpectSameAsHistory(results[i], history[i]);
    }
    const auto& skipped = document.fields.at("skipped").items;
    ASSERT_EQ(skipped.size(), 1u) << run.out;
    EXPECT_EQ(skipped[0].fields.at("reason").text, "up to date");
    EXPECT_EQ(skipped[0].fields.at("device").fields.at("serial").text, "10000005");
    // The summary table went to standard error.
    EXPECT_NE(run.err.find("\nSerial"), std::string::npos) << run.err;
}

// Without --keep-going the device after the failure is not run; without
// --yes and no terminal nothing is, and the document says why.
TEST_F(CliJsonResults, DevicesNotRunAndRefusedCommandsAreInTheDocument) {
    auto failing = sim::FamilyDevice::Make(7, L"10000007", L"Warden Pro", 7, "QF3A.01.050.0000");
    failing->Bootloader()->SetLineReply(10, sim::BootReply::Error);
    auto warden = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    failing->PlugRunning();
    warden->PlugRunning();

    const auto unconfirmed = RunCommand({"update", "--all", "--json"});
    EXPECT_EQ(unconfirmed.status, 2) << unconfirmed.err;
    const Json refused = Document(unconfirmed);
    EXPECT_NE(refused.fields.at("message").text.find("add --yes"), std::string::npos) << unconfirmed.out;
    EXPECT_TRUE(refused.fields.at("results").items.empty());
    EXPECT_EQ(warden->BootloaderEntries(), 0u);

    const auto run = RunCommand({"update", "--all", "--yes", "--json", "--jobs", "1"});
    EXPECT_EQ(run.status, 1) << run.err;
    const Json document = Document(run);
    ASSERT_EQ(document.fields.at("results").items.size(), 1u) << run.out;
    const auto& skipped = document.fields.at("skipped").items;
    ASSERT_EQ(skipped.size(), 1u) << run.out;
    EXPECT_EQ(skipped[0].fields.at("reason").text, "not run: an earlier device failed");
    EXPECT_EQ(skipped[0].fields.at("device").fields.at("serial").text, "10000004");
}

}  // namespace

namespace {

// Refused by the shared-bootloader rule: the device has its element, as for
// every other refusal.
TEST_F(CliJsonResults, ADeviceRefusedForAWaitingBootloaderHasItsElement) {
    auto waiting = sim::FamilyDevice::Make(9, L"10000019", L"Bastion Pro", 19, "QF4P.01.070.0000");
    auto running = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    waiting->MoveToPort("");  // found by the shared serial alone
    waiting->PlugInBootloader();
    running->PlugRunning();
    const auto run = RunCommand({"update", "10000009", "--yes", "--json"});
    EXPECT_EQ(run.status, cli::kExitRefusedSet) << run.err;
    const Json document = Document(run);
    const auto& results = document.fields.at("results").items;
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(results[0].fields.at("serial").text, "10000009");
    EXPECT_EQ(results[0].fields.at("status").number, cli::kExitRefusedSet);
    EXPECT_NE(results[0].fields.at("message").text.find("waits in its bootloader"), std::string::npos) << run.out;
    EXPECT_EQ(running->BootloaderEntries(), 0u);
}

}  // namespace
