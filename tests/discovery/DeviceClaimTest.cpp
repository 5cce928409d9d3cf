// Claims between programs: another process (mrq_claim_holder) holds a
// device in this process's scope, and this process meets it as busy, at
// once free again when that process is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/FixedText.h"
#include "common/HidBusScope.h"
#include "discovery/DeviceClaim.h"
#include "discovery/DeviceDiscovery.h"
#include "sim/SimBus.h"

extern char** environ;

namespace {

DeviceRecord Record(uint16_t productId, const std::wstring& serial) {
    DeviceRecord r{};
    r.vendorId = DEVICE_VENDOR_ID;
    r.productId = productId;
    CopyWideText(r.serial, sizeof r.serial / sizeof r.serial[0], serial.c_str(), serial.size());
    r.serialValue = ParseSerialValue(r.serial);
    return r;
}

// The other program: holds its claim until destroyed (or killed).
class OtherProgram {
public:
    OtherProgram(uint16_t productId, const std::string& serial, const char* purpose,
                 const std::string& scope = mrq_hid_claim_scope()) {
        int toChild[2], fromChild[2];
        EXPECT_EQ(pipe(toChild), 0);
        EXPECT_EQ(pipe(fromChild), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        const std::string product = std::to_string(productId);
        std::vector<char*> argv = {const_cast<char*>(MRQ_CLAIM_HOLDER), const_cast<char*>(scope.c_str()),
                                   const_cast<char*>(product.c_str()),  const_cast<char*>(serial.c_str()),
                                   const_cast<char*>(purpose),          nullptr};
        EXPECT_EQ(posix_spawn(&pid_, MRQ_CLAIM_HOLDER, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        input_ = toChild[1];
        // Its first line says whether it holds the claim (it is there before
        // the program waits).
        FILE* out = fdopen(fromChild[0], "r");
        char line[64] = {};
        if (out && std::fgets(line, sizeof line, out)) said_ = line;
        if (out) std::fclose(out);
    }
    ~OtherProgram() {
        close(input_);
        Wait();
    }
    long Pid() const { return pid_; }
    const std::string& Said() const { return said_; }
    void Kill() {
        kill(pid_, SIGKILL);
        Wait();
    }

private:
    void Wait() {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int input_ = -1;
    std::string said_;
};

const std::string kHolderProgram = "mrq_claim_holde";  // /proc keeps 15 characters of a name

TEST(DeviceClaim, AnotherProgramsClaimIsMetAsBusyWithItsNameAndProcessUntilItIsKilled) {
    const DeviceRecord device = Record(4, L"10000004");
    OtherProgram other(4, "10000004", "use");
    ASSERT_EQ(other.Said(), "held\n");

    ClaimHolder holder;
    EXPECT_TRUE(ClaimedElsewhere(device, holder));
    EXPECT_EQ(holder.pid, other.Pid());
    EXPECT_EQ(holder.program, kHolderProgram);
    for (ClaimPurpose purpose : {ClaimPurpose::Use, ClaimPurpose::Update}) {
        const DeviceClaim claim = ClaimDevice(device, purpose);
        EXPECT_FALSE(claim.Held());
        EXPECT_EQ(claim.Holder().pid, other.Pid());
    }
    EXPECT_EQ(ClaimHolderText(holder), kHolderProgram + " (process " + std::to_string(other.Pid()) + ")");

    // Its end frees the device at once: nothing is left to clear.
    other.Kill();
    EXPECT_FALSE(ClaimedElsewhere(device, holder));
    EXPECT_TRUE(ClaimDevice(device, ClaimPurpose::Update).Held());
}

// An update holds its whole product: the device comes back under a serial
// nobody knew, and another device of the product would restart into the
// same bootloader.
TEST(DeviceClaim, AnUpdateMakesEveryDeviceOfItsProductBusyAndNoOther) {
    OtherProgram updating(9, "10000009", "update");
    ASSERT_EQ(updating.Said(), "held\n");

    struct Case {
        DeviceRecord device;
        bool busy;
    } cases[] = {
        {Record(9, L"10000009"), true},  {Record(9, L"12345678"), true},  // its bootloader
        {Record(9, L"10000019"), true},                                   // another device of the product
        {Record(8, L"10000009"), false}, {Record(10, L"10000010"), false},
    };
    for (const Case& c : cases) {
        const std::string which = std::to_string(c.device.productId) + "/" + std::to_string(c.device.serialValue);
        ClaimHolder holder;
        EXPECT_EQ(ClaimedElsewhere(c.device, holder), c.busy) << which;
        EXPECT_EQ(ClaimDevice(c.device, ClaimPurpose::Use).Held(), !c.busy) << which;
        EXPECT_EQ(ClaimDevice(c.device, ClaimPurpose::Update).Held(), !c.busy) << which;
    }

    // A probe of one device leaves the product's other devices to others.
    OtherProgram probing(8, "10000008", "use");
    ASSERT_EQ(probing.Said(), "held\n");
    EXPECT_TRUE(ClaimDevice(Record(8, L"10000018"), ClaimPurpose::Update).Held());
    OtherProgram second(8, "10000018", "update");
    EXPECT_EQ(second.Said(), "held\n");
}

TEST(DeviceClaim, ClaimsOfOneProcessAreCountedAndOfAnotherScopeApart) {
    const DeviceRecord device = Record(7, L"10000007");
    {
        DeviceClaim first = ClaimDevice(device, ClaimPurpose::Update);
        ASSERT_TRUE(first.Held());
        DeviceClaim again = ClaimDevice(device, ClaimPurpose::Use);
        EXPECT_TRUE(again.Held());
        ClaimHolder holder;
        EXPECT_FALSE(ClaimedElsewhere(device, holder));
        {
            OtherProgram other(7, "10000007", "use");
            EXPECT_EQ(other.Said(), "busy " + std::to_string(getpid()) + "\n");
        }
        // One of the two let go: the device is still held.
        again.Release();
        OtherProgram other(7, "10000007", "use");
        EXPECT_EQ(other.Said(), "busy " + std::to_string(getpid()) + "\n");
        // Moved, the claim is still one claim.
        DeviceClaim moved = std::move(first);
        EXPECT_TRUE(moved.Held());
        EXPECT_FALSE(first.Held());
    }
    {
        OtherProgram after(7, "10000007", "update");
        EXPECT_EQ(after.Said(), "held\n");
    }

    // Another bus's devices (another device server, another test process)
    // share no claims with these.
    OtherProgram elsewhere(7, "10000017", "update", "another-scope");
    ASSERT_EQ(elsewhere.Said(), "held\n");
    EXPECT_TRUE(ClaimDevice(Record(7, L"10000017"), ClaimPurpose::Update).Held());
}

// The refresh lists a held device busy, names its holder and does not probe
// it; the other devices are probed as ever.
TEST(DeviceClaim, TheRefreshListsAHeldDeviceBusyAndProbesOnlyTheOthers) {
    sim::Bus::Instance().Reset();
    for (const wchar_t* serial : {L"10000004", L"10000014"})
        sim::Bus::Instance().Plug(std::make_shared<sim::SimDevice>(DEVICE_VENDOR_ID, 4, serial, L"Warden"));
    sim::Bus::Instance().Plug(std::make_shared<sim::SimDevice>(DEVICE_VENDOR_ID, 8, L"12345678", L"Lumen"));
    OtherProgram other(4, "10000014", "use");
    ASSERT_EQ(other.Said(), "held\n");
    OtherProgram updating(8, "10000008", "update");
    ASSERT_EQ(updating.Said(), "held\n");

    DeviceRecord devices[kMaxDeviceRecords];
    uint32_t count = 0, updatable = 0;
    std::vector<std::wstring> probed;
    FindAllDevices(devices, count, updatable, [&](DeviceRecord& r) { probed.push_back(FieldText(r.serial)); });
    sim::Bus::Instance().Reset();

    ASSERT_EQ(count, 3u);
    EXPECT_EQ(probed, std::vector<std::wstring>{L"10000004"});
    EXPECT_FALSE(devices[0].busy);
    for (uint32_t i : {1u, 2u}) {
        const auto texts = DeviceRowTexts(devices[i]);
        EXPECT_EQ(texts[3], L"busy") << i;
        EXPECT_EQ(texts[4], L"--.---") << i;
        EXPECT_TRUE(devices[i].blocked) << i;
    }
    // The bootloader of a product under update is neither offered nor counted.
    EXPECT_EQ(updatable, 0u);
    EXPECT_EQ(devices[1].busyHolderPid, other.Pid());
    EXPECT_EQ(devices[2].busyHolderPid, updating.Pid());
    EXPECT_EQ(BusyHintLine(devices, count), "2 devices are in use by " + kHolderProgram + " (process " +
                                                std::to_string(other.Pid()) + "), " + kHolderProgram + " (process " +
                                                std::to_string(updating.Pid()) + "); listed again once they are free.");
}

}  // namespace
