// Many consecutive updates in one process, through one main window: mostly
// devices of several classes found in their bootloader (the quickest
// update), every tenth a whole update of a running device with its
// settings. After each update the process must be back to where it was:
// no more threads (/proc/self/task), no more open descriptors
// (/proc/self/fd), no open device handle on the bus. Leaks of memory are
// the address sanitizer build's (LeakSanitizer) to find; the heap in use is
// printed as well.
//
// MRQ_SOAK_UPDATES sets the number of updates after the warm-up (default 50).
#include <dirent.h>
#include <malloc.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/robustness/ScenarioFixture.h"
#include "app/DeviceDiscovery.h"
#include "devices/DeviceFactory.h"
#include "package/Catalogue.h"

namespace robustness {
namespace {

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
    const int n = knob != nullptr ? std::atoi(knob) : 50;
    return n > 0 ? n : 50;
}

struct Figures {
    int threads;
    int descriptors;
    size_t heap;
};

class Soak : public UpdateFixture {
protected:
    // A device of each class with a bootloader image in the package, and
    // one product-id-4 device updated whole. A product-id-10 device sits in
    // its bootloader throughout, so that the main window stays open after
    // each update.
    void SetUp() override {
        UpdateFixture::SetUp();
        int serial = 1000;
        for (uint16_t pid : {4, 7, 8, 9, 11, 12}) {
            if (!HasDeviceClass(pid) || CountCandidates(pid) == 0) continue;
            std::vector<std::wstring> names;
            std::vector<int> indexes;
            ListCandidates(pid, names, indexes);
            bootloaderDevices.push_back(
                {pid, wxString(names.front()),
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

    // Presses "Refresh list" and waits until the row for `productId` shows
    // `packageColumn` and can be selected; its row, or -1.
    long ListedRow(uint16_t productId, const wxString& packageColumn) {
        RunEventsFor(300);  // the refresh that follows every update
        auto* refresh = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_BUTTON3", frame));
        if (refresh == nullptr) return -1;
        RunEventsUntil([&] { return refresh->IsEnabled(); }, kProbeWaitMs);
        PressButton(refresh);
        long found = -1;
        RunEventsUntil(
            [&] {
                found = -1;
                for (long row = 0; row < List()->GetItemCount(); ++row)
                    if (Cell(row, 2) == DeviceModelText(productId) && Cell(row, 4) == packageColumn) found = row;
                return found >= 0 && List()->GetItemCount() == 2;
            },
            kProbeWaitMs);
        return found;
    }

    // One update of the `i`-th kind; false when it did not succeed.
    bool UpdateOnce(int i) {
        UnplugAll();
        UpdateDriver driver;
        const size_t resultsBefore = frame->results.size();
        if (i % 10 == 0) {
            whole->PlugRunning();
            const long row = ListedRow(4, "01.047");
            if (row < 0) return false;
            wxTEST_DIALOG(SelectAndUpdate(row), ExpectMessage("Update Ok!", "Succeeded!"));
        } else {
            const BootloaderDevice& d = bootloaderDevices[static_cast<size_t>(i) % bootloaderDevices.size()];
            d.family->PlugInBootloader();
            const long row = ListedRow(d.productId, "??.???");
            if (row < 0) return false;
            wxTEST_DIALOG(SelectAndUpdate(row), ExpectImageChoice(d.image), ExpectMessage("Update Ok!", "Succeeded!"));
        }
        return frameRef && frame->results.size() == resultsBefore + 1 && frame->results.back() == wxID_OK;
    }

    // What is left once the update's threads have ended.
    Figures Settled(const Figures& limit) {
        Figures now{};
        RunEventsUntil(
            [&] {
                now = {Threads(), Descriptors(), HeapInUse()};
                return now.threads <= limit.threads && now.descriptors <= limit.descriptors &&
                       sim::Bus::Instance().OpenHandleCount() == 0;
            },
            10000);
        return now;
    }

    struct BootloaderDevice {
        uint16_t productId;
        wxString image;
        std::shared_ptr<sim::FamilyDevice> family;
    };
    std::vector<BootloaderDevice> bootloaderDevices;
    std::shared_ptr<sim::FamilyDevice> whole;
    std::shared_ptr<sim::FamilyDevice> bystander;
};

TEST_F(Soak, ManyUpdatesLeaveNoThreadsDescriptorsOrHandlesBehind) {
    ASSERT_FALSE(bootloaderDevices.empty());
    OpenMainWindow();
    // Warm-up: one update of each kind, so that what the toolkit and the
    // libraries set up once is in place before anything is counted.
    ASSERT_TRUE(UpdateOnce(0));
    ASSERT_TRUE(UpdateOnce(1));
    RunEventsFor(500);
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
