// Many consecutive updates in one process, on the virtual clock without a
// window: mostly devices of several classes found in their bootloader (the
// quickest update), every tenth a whole update of a running device with
// its settings. Each update is listed, chosen and run as through the main
// window (ListDevices, ChooseImage, RunDialog). After each update the
// process must be back to where it was: no more threads (/proc/self/task),
// no more open descriptors (/proc/self/fd), no open device handle on the
// bus. Leaks of memory are the address sanitizer build's (LeakSanitizer) to
// find; the heap in use is printed as well.
//
// MRQ_SOAK_UPDATES sets the number of updates after the warm-up (default
// 150); MRQ_SOAK_VERBOSE prints the figures after each.
#include <dirent.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "discovery/DeviceDiscovery.h"
#include "devices/DeviceFactory.h"
#include "package/Catalogue.h"
#include "sim/FamilyDevice.h"
#include "sim/SimBus.h"
#include "tests/support/VirtualUpdate.h"

namespace robustness {
namespace {

using virtual_update::DialogRun;
using virtual_update::UserView;

constexpr int kDefaultUpdates = 150;

int CountEntries(const char* directory) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - (std::string(directory) == "/proc/self/fd" ? 1 : 0);  // the one opendir holds
}

int Threads() { return CountEntries("/proc/self/task"); }
int Descriptors() { return CountEntries("/proc/self/fd"); }
size_t HeapInUse() { return mallinfo2().uordblks; }

int SoakUpdates() {
    const char* knob = std::getenv("MRQ_SOAK_UPDATES");
    const int n = knob != nullptr ? std::atoi(knob) : kDefaultUpdates;
    return n > 0 ? n : kDefaultUpdates;
}

struct Figures {
    int threads;
    int descriptors;
    size_t heap;
};

class Soak : public virtual_update::VirtualUpdateFixture {
protected:
    // A device of each class with a bootloader image in the package, and
    // one product-id-4 device updated whole. A product-id-10 device sits in
    // its bootloader throughout: every listing holds two devices.
    void SetUp() override {
        VirtualUpdateFixture::SetUp();
        int serial = 1000;
        for (uint16_t pid : {4, 7, 8, 9, 11, 12}) {
            if (!HasDeviceClass(pid) || CountCandidates(pid) == 0) continue;
            std::vector<std::wstring> names;
            std::vector<int> indexes;
            ListCandidates(pid, names, indexes);
            bootloaderDevices.push_back(
                {pid, std::string(names.front().begin(), names.front().end()),
                 sim::FamilyDevice::Make(pid, std::to_wstring(++serial), L"Device", pid, "QF1A.01.040.0000")});
        }
        whole = sim::FamilyDevice::Make(4, L"00004711", L"Warden", 11, "QF1A.01.040.0000");
        bystander = sim::FamilyDevice::Make(10, L"00000815", L"Beacon Card", 3, "QF4B.01.070.0000");
        bystander->PlugInBootloader();
    }

    // Off the bus, and what the simulated devices recorded of the last
    // update forgotten, so that the heap shows what the program keeps.
    void UnplugAll() {
        std::vector<std::shared_ptr<sim::FamilyDevice>> all{whole};
        for (auto& d : bootloaderDevices) all.push_back(d.family);
        for (auto& family : all) {
            family->Unplug();
            family->Application()->ClearReceived();
            family->Application()->ClearReceivedWrites();
            family->Bootloader()->ClearReceived();
        }
    }

    // The list as the main window shows it a moment after the last update
    // (or after "Refresh list"): the record for `productId` whose package
    // column shows `packageColumn`, if it is selectable and both devices
    // are listed.
    bool ListedRecord(uint16_t productId, const std::wstring& packageColumn, DeviceRecord& found) {
        Pass(200);
        const std::vector<DeviceRecord> listed = ListDevices();
        bool selectable = false;
        for (const DeviceRecord& record : listed) {
            const auto row = DeviceRowTexts(record);
            if (row[2] != DeviceModelText(productId) || row[4] != packageColumn) continue;
            found = record;
            selectable = !record.blocked;
        }
        return selectable && listed.size() == 2;
    }

    // One update of the `i`-th kind; false when it did not succeed.
    bool UpdateOnce(int i) {
        UnplugAll();
        DeviceRecord record{};
        if (i % 10 == 0) {
            whole->PlugRunning();
            if (!ListedRecord(4, L"01.047", record)) return false;
        } else {
            const BootloaderDevice& d = bootloaderDevices[static_cast<size_t>(i) % bootloaderDevices.size()];
            d.family->PlugInBootloader();
            if (!ListedRecord(d.productId, L"??.???", record) || !ChooseImage(record, d.image)) return false;
        }
        UserView view;
        const DialogRun run = RunDialog(record, view);
        return run.closed && run.result == wxID_OK && view.boxes.size() == 1 && view.LastBoxFirstLine() == "Update Ok!";
    }

    // What is left once the update's threads have ended. They have left
    // the clock when the dialog is gone (the device object waits for its
    // link and burner); their system threads are detached and end on their
    // own, so, with no other actor left, this waits in real time.
    Figures Settled(const Figures& limit) {
        Figures now{};
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            now = {Threads(), Descriptors(), HeapInUse()};
            if (now.threads <= limit.threads && now.descriptors <= limit.descriptors &&
                sim::Bus::Instance().OpenHandleCount() == 0)
                break;
            if (std::chrono::steady_clock::now() > giveUp) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return now;
    }

    struct BootloaderDevice {
        uint16_t productId;
        std::string image;
        std::shared_ptr<sim::FamilyDevice> family;
    };
    std::vector<BootloaderDevice> bootloaderDevices;
    std::shared_ptr<sim::FamilyDevice> whole;
    std::shared_ptr<sim::FamilyDevice> bystander;
};

TEST_F(Soak, ManyUpdatesLeaveNoThreadsDescriptorsOrHandlesBehind) {
    ASSERT_FALSE(bootloaderDevices.empty());
    // Warm-up: one update of each kind, so that what the libraries set up
    // once is in place before anything is counted.
    ASSERT_TRUE(UpdateOnce(0));
    ASSERT_TRUE(UpdateOnce(1));
    // The warm-up's detached threads end in real time (see Settled).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Figures baseline{Threads(), Descriptors(), HeapInUse()};
    ASSERT_EQ(sim::Bus::Instance().OpenHandleCount(), 0);

    const int updates = SoakUpdates();
    Figures worst = baseline;
    int succeeded = 0;
    for (int i = 0; i < updates; ++i) {
        const bool ok = UpdateOnce(i);
        EXPECT_TRUE(ok) << "update " << i;
        if (!ok) break;
        ++succeeded;
        const Figures now = Settled(baseline);
        worst.threads = std::max(worst.threads, now.threads);
        worst.descriptors = std::max(worst.descriptors, now.descriptors);
        EXPECT_LE(now.threads, baseline.threads) << "after update " << i;
        EXPECT_LE(now.descriptors, baseline.descriptors) << "after update " << i;
        EXPECT_EQ(sim::Bus::Instance().OpenHandleCount(), 0) << "after update " << i;
        if (std::getenv("MRQ_SOAK_VERBOSE"))
            std::printf("update %d: threads %d, descriptors %d, heap %zu\n", i, now.threads, now.descriptors, now.heap);
    }
    const Figures end = Settled(baseline);
    std::printf("soak: %d updates; threads %d -> %d (worst %d), descriptors %d -> %d (worst %d)\n", succeeded,
                baseline.threads, end.threads, worst.threads, baseline.descriptors, end.descriptors, worst.descriptors);
    // The sanitizers' allocator keeps no such figures.
    if (baseline.heap != 0) std::printf("soak: heap in use %zu -> %zu bytes\n", baseline.heap, end.heap);
    EXPECT_EQ(succeeded, updates);
}

}  // namespace
}  // namespace robustness
