// The fifth-generation classes against simulated devices: the file service
// as a device drives it over the link (answers on the wire, files in the
// working directory, hostile names and modes), handles of two device
// objects, and destruction: it waits for the object's own link only, ends
// a burner first, and never races the burner for the device's link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/FifthGeneration.h"
#include "link/CommunicationThread.h"
#include "link/LinkLock.h"
#include "package/Catalogue.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/FamilyDevice.h"
#include "sim/FileServiceScript.h"
#include "sim/Scenario.h"
#include "sim/SimBus.h"
#include "tests/support/DeviceTestSupport.h"
#include "tests/devices/FileServiceBytes.h"
#include "burner/BurnerThread.h"

using namespace devicetest;
using filetest::Answer;
using filetest::HandleOf;
using filetest::ReadFile;
using linktest::PumpFor;
using linktest::PumpUntil;
namespace fs = std::filesystem;

namespace {

constexpr long kGenerous = 20000;
constexpr int kFifthGenerationImage = 20;  // "QF5P.01.051.0000"

bool LinkActive() {
    LinkLockGuard guard(g_linkLock);
    return g_linkActive;
}

// Runs in a scratch working directory of its own (the file service writes
// into the working directory), with a clean bus.
class FifthGenerationLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Bus::Instance().Reset();
        threadsBefore = ThreadCount();
        char pattern[] = "/tmp/mrq-gen5-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch = pattern;
        fs::create_directory(scratch / "work");
        previous = fs::current_path();
        fs::current_path(scratch / "work");
    }
    void TearDown() override {
        for (auto& dialog : dialogs) dialog.device = nullptr;
        for (auto& d : devices) d.reset();
        PumpFor(0);
        files::FileTable::Process().CloseAll();
        sim::Bus::Instance().Reset();
        EXPECT_EQ(sim::Bus::Instance().OpenHandleCount(), 0);
        EXPECT_TRUE(PumpUntil([&] { return ThreadCount() <= threadsBefore; }, kGenerous))
            << "a thread outlives its object";
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // A running firmware of the product on the bus with a file-service
    // script, and a device object of its class serving a dialog stand-in.
    std::shared_ptr<sim::FileServiceScript> Start(uint16_t productId, const wchar_t* serial, int32_t serialValue,
                                                  const std::string& script, DialogStandIn& dialog) {
        auto firmware = std::make_shared<sim::AppFirmwareDevice>(
            productId, serial, L"Kestrel", *sim::SettingsLayoutForProduct(productId), 5, "QF5P.01.040.0000");
        std::string error;
        auto parsed = sim::FileServiceScript::Parse(script, &error);
        EXPECT_NE(parsed, nullptr) << error;
        if (parsed) parsed->AttachTo(*firmware);
        sim::Bus::Instance().Plug(firmware);
        const DeviceRecord record = linktest::MakeRecord(productId, serial, serialValue);
        std::unique_ptr<FifthGenerationDevice> device;
        if (productId == 11)
            device = std::make_unique<mrq05_94>(&dialog, record, false);
        else
            device = std::make_unique<mrq05_D2>(&dialog, record, false);
        dialog.device = device.get();
        EXPECT_TRUE(PumpUntil([&] { return device->IsConnected(); }, kGenerous));
        devices.push_back(std::move(device));
        firmwares.push_back(firmware);
        return parsed;
    }

    // The information request that sets the script off, then the exchange
    // until the script's last request has been answered.
    void Run(FifthGenerationDevice& device, sim::FileServiceScript& script) {
        ASSERT_EQ(device.RequestInfo2B(), 0);
        ASSERT_TRUE(PumpUntil([&] { return script.Finished(); }, kGenerous));
        PumpFor(50);
    }

    fs::path scratch;
    fs::path previous;
    size_t threadsBefore = 0;
    // Owners of the device objects' links: they outlive the objects.
    DialogStandIn dialogs[2];
    std::vector<std::unique_ptr<FifthGenerationDevice>> devices;
    std::vector<std::shared_ptr<sim::AppFirmwareDevice>> firmwares;
};

TEST_F(FifthGenerationLinkTest, DeviceWritesAFileThroughRecord79) {
    auto script =
        Start(11, L"00001111", 1111, "open report.txt w; write @ hello%0A; write @ world; close @", dialogs[0]);
    ASSERT_TRUE(script);
    Run(*devices[0], *script);

    const auto answers = script->Answers();
    ASSERT_EQ(answers.size(), 4u);
    const uint32_t h = HandleOf(answers[0]);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(answers[0], Answer(0, h, 0));
    EXPECT_EQ(answers[1], Answer(1, h, 6));
    EXPECT_EQ(answers[2], Answer(1, h, 5));
    EXPECT_EQ(answers[3], Answer(3, h, 0));
    EXPECT_EQ(ReadFile("report.txt"), "hello\nworld");
    EXPECT_EQ(devices[0]->GetPendingCount(), 0) << "the file service is no setting";
}

TEST_F(FifthGenerationLinkTest, HostileNamesAndModesFromTheDeviceOpenNothing) {
    const std::string hostile =
        "open ../escape.txt w; open /tmp/abs.txt w; open a%2Fb w; open a\\b w; open C:x w; open . w; open .. a;"
        "open '' w; open a%00b w; open .bashrc a; open x.txt rw; open x.txt x; open x.txt r+w; open x.txt '';"
        "raw 00 05 61 62; raw 01 00 00; write 0 data; write 99 data; close 7; close 0";
    auto script = Start(12, L"00001212", 1212, hostile, dialogs[0]);
    ASSERT_TRUE(script);
    Run(*devices[0], *script);

    std::vector<Bytes> expected;
    for (int i = 0; i < 14; ++i) expected.push_back(Answer(0, 0, 0));
    // The two cut-short requests get no answer.
    expected.push_back(Answer(1, 0, 0));
    expected.push_back(Answer(1, 99, 0));
    expected.push_back(Answer(3, 7, 0xFFFFFFFF));
    expected.push_back(Answer(3, 0, 0xFFFFFFFF));
    EXPECT_EQ(script->Answers(), expected);
    EXPECT_TRUE(fs::is_empty(scratch / "work"));
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(scratch)) beside.insert(entry.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"work"}));
    EXPECT_EQ(files::FileTable::Process().OpenCount(), 0u);
}

TEST_F(FifthGenerationLinkTest, TwoDeviceObjectsNeverShareAnOpenHandle) {
    // The first keeps its file open; the second opens, writes and closes.
    auto one = Start(11, L"00002211", 2211, "open one.txt w", dialogs[0]);
    auto two = Start(12, L"00002212", 2212, "open two.txt w; write @ second; close @", dialogs[1]);
    ASSERT_TRUE(one && two);
    Run(*devices[0], *one);
    Run(*devices[1], *two);

    const uint32_t h1 = HandleOf(one->Answers().at(0));
    const uint32_t h2 = HandleOf(two->Answers().at(0));
    EXPECT_NE(h1, 0u);
    EXPECT_NE(h2, 0u);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(two->Answers().at(1), Answer(1, h2, 6));
    EXPECT_EQ(ReadFile("two.txt"), "second");
    EXPECT_EQ(ReadFile("one.txt"), "");
    // The first device's file stays open after its object is gone.
    dialogs[0].device = nullptr;
    devices[0].reset();
    EXPECT_EQ(files::FileTable::Process().OpenCount(), 1u);
}

// Scenario files script the requests: both kinds of running device take
// files=, product ids 11 and 12 have their firmware.
TEST_F(FifthGenerationLinkTest, ScenarioFilesScriptTheDevicesRequests) {
    sim::RegisterBuiltinDeviceKinds();
    ASSERT_EQ(sim::LoadScenarioText(
                  "app pid=11 serial=00006611 firmware=QF5P.01.040.0000 "
                  "files=\"open one.txt w; write @ from%20scenario; close @; open ../x w; open y rw\"\n"
                  "family pid=12 serial=00006612 firmware=QF5P.01.040.0000 files=\"open neo.txt a; write @ neo\"\n"),
              2);
    devices.push_back(std::make_unique<mrq05_94>(&dialogs[0], linktest::MakeRecord(11, L"00006611", 6611), false));
    devices.push_back(std::make_unique<mrq05_D2>(&dialogs[1], linktest::MakeRecord(12, L"00006612", 6612), false));
    for (size_t i = 0; i < 2; ++i) {
        dialogs[i].device = devices[i].get();
        ASSERT_TRUE(PumpUntil([&] { return devices[i]->IsConnected(); }, kGenerous));
        ASSERT_EQ(devices[i]->RequestInfo2B(), 0);
    }
    EXPECT_TRUE(
        PumpUntil([] { return ReadFile("one.txt") == "from scenario" && ReadFile("neo.txt") == "neo"; }, kGenerous));
    // Record 77 and five requests of the first device reached its object.
    EXPECT_TRUE(PumpUntil([&] { return dialogs[0].framesHandled >= 6; }, kGenerous));
    PumpFor(50);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch / "work")) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"one.txt", "neo.txt"}));
    EXPECT_FALSE(fs::exists(scratch / "x"));
    EXPECT_EQ(files::FileTable::Process().OpenCount(), 1u) << "neo.txt is left open";
}

// An object whose link was stopped before (as the burner does for a device
// found in its bootloader).
class UnlinkedMrq05_94 : public mrq05_94 {
public:
    using mrq05_94::mrq05_94;
    void DropLink() { StopLink(); }
};

// The process-wide link count stays set while any link runs: here another
// object's link keeps it set while an object whose own link is already gone
// is destroyed, and while a linked object beside it goes. Destruction waits
// for the object's own link alone, so it returns.
TEST_F(FifthGenerationLinkTest, DestructionDoesNotWaitForOtherLinks) {
    auto unlinked = std::make_unique<UnlinkedMrq05_94>(&dialogs[0], linktest::MakeRecord(11, L"00003311", 3311), false);
    unlinked->DropLink();
    ASSERT_EQ(unlinked->Link(), nullptr);
    // A device that is never plugged: its link keeps trying to open it.
    auto absent = std::make_unique<mrq05_D2>(&dialogs[1], linktest::MakeRecord(12, L"00003312", 3312), false);
    ASSERT_TRUE(PumpUntil([] { return LinkActive(); }, kGenerous));

    const auto start = std::chrono::steady_clock::now();
    unlinked.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(LinkActive()) << "the other object's link still runs";

    // A linked object next to the running one: its own link is stopped and
    // waited for.
    auto linked = std::make_unique<mrq05_94>(&dialogs[0], linktest::MakeRecord(11, L"00003313", 3313), false);
    ASSERT_TRUE(PumpUntil([&] { return linked->Link() != nullptr; }, kGenerous));
    linked.reset();
    EXPECT_TRUE(LinkActive()) << "the absent device's link still runs";
    absent.reset();
    EXPECT_FALSE(LinkActive());
}

// A burner started as the update's runner starts one: the device's link
// handed over first (the restart request, or the link of a device in its
// bootloader stopped), then the burner with the image.
BurnerThread* StartBurnerFor(mrq_device& device, wxEvtHandler& owner, bool inBootloader) {
    if (inBootloader)
        device.StopLink();
    else
        device.RequestBootloader();
    auto* burner =
        new BurnerThread(&owner, device.GetDeviceRecord(), inBootloader, &firmwareCatalogue[kFifthGenerationImage],
                         device.BootloaderId(), device.BootloaderSerial());
    EXPECT_EQ(burner->Run(), wxTHREAD_NO_ERROR);
    return burner;
}

// A device found in its bootloader gives its link up to the burner, which
// runs its own boot link. Ending the burner mid-transfer (and so the boot
// link), then destroying the object, returns.
TEST_F(FifthGenerationLinkTest, DestructionWithTheBurnersBootLinkAliveReturns) {
    auto family = sim::FamilyDevice::Make(11, L"00004411", L"Kestrel one", 9, "QF5P.01.040.0000");
    family->Bootloader()->SetLineReply(3, sim::BootReply::Silent);
    family->PlugInBootloader();
    DialogStandIn dialog;
    auto device = std::make_unique<mrq05_94>(&dialog, linktest::MakeRecord(11, L"12345678", 12345678), true);
    ASSERT_TRUE(PumpUntil([&] { return device->IsConnected(); }, kGenerous));
    ASSERT_TRUE(device->AcceptImage(&firmwareCatalogue[kFifthGenerationImage]));
    BurnerThread* burner = StartBurnerFor(*device, dialog, true);
    // The link was given up; the object no longer uses one.
    EXPECT_EQ(device->Link(), nullptr);
    bool everConnected = false;
    ASSERT_TRUE(PumpUntil(
        [&] {
            everConnected = everConnected || device->IsConnected() || !device->HasModuleFeature(6);
            return family->Bootloader()->WaitForLines(3, 0);
        },
        kGenerous));
    EXPECT_FALSE(everConnected);
    EXPECT_TRUE(LinkActive()) << "the boot link runs";

    const auto start = std::chrono::steady_clock::now();
    BurnerThread::StopBurner(burner);
    device.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    PumpFor(0);
    EXPECT_EQ(sim::Bus::Instance().OpenHandleCount(), 0);
}

// The hand-over sends 0xFC on the device's link, or (device in its
// bootloader) stops that link, just before the burner starts. Ending the
// burner and destroying the object at that moment is orderly.
TEST_F(FifthGenerationLinkTest, DestructionWhileTheBurnerStartsIsOrderly) {
    for (bool inBootloader : {false, true}) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(inBootloader ? "bootloader" : "running") + " round " + std::to_string(round));
            sim::Bus::Instance().Reset();
            auto family = sim::FamilyDevice::Make(12, L"00005512", L"Kestrel neo", 11, "QF5P.01.040.0000");
            if (inBootloader)
                family->PlugInBootloader();
            else
                family->PlugRunning();
            DialogStandIn dialog;
            auto device = std::make_unique<mrq05_D2>(
                &dialog, linktest::MakeRecord(12, inBootloader ? L"12345678" : L"00005512", 5512), inBootloader);
            ASSERT_TRUE(PumpUntil([&] { return device->IsConnected(); }, kGenerous));
            ASSERT_TRUE(device->AcceptImage(&firmwareCatalogue[kFifthGenerationImage]));
            BurnerThread* burner = StartBurnerFor(*device, dialog, inBootloader);
            if (round > 0) PumpFor(round * 20);
            BurnerThread::StopBurner(burner);
            device.reset();
            PumpFor(0);
            EXPECT_EQ(sim::Bus::Instance().OpenHandleCount(), 0);
        }
    }
}

}  // namespace
