/*
 * Sets up and plays out workflow tests without real hardware. The temporary folder gives saved
 * copies a place on disk for one test, and the sample builders fill in fixed records. The update
 * run then alternates between changing the scripted device and ticking the workflow, so each tick
 * sees the device as that moment left it.
 */
#include "tests/support/WorkflowFakes.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

namespace workflow_test {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = testing::TempDir() + "mrq-state-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, hence the mutable buffer. The failure
    // is non-fatal because a constructor cannot use gtest's fatal assertions.
    if (mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // One level: the store's folder holds files only.
    for (const std::string& name : Files()) unlink((path_ + "/" + name).c_str());
    // rmdir removes only an empty directory, so the files have to go first.
    rmdir(path_.c_str());
}

std::vector<std::string> TemporaryFolder::Files() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
    }
    // readdir promises no order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

SettingsCopy SampleCopy(const std::string& serial, const std::string& created) {
    SettingsCopy copy;
    copy.productId = 9;
    copy.serial = serial;
    copy.firmware = "QF4P.01.050.0000";
    copy.image = "QF4P.01.051.0000";
    copy.created = created;
    copy.notReceived = {57, 130};
    copy.entries = {{4, 0, {0x00, 0xFF, 0x10}}, {24, 9, {0x41, 0x42}}, {202, 0, {}}};
    return copy;
}

DeviceRecord TestRecord(bool bootloaderMode, int imageIndex) {
    DeviceRecord record{};
    record.vendorId = DEVICE_VENDOR_ID;
    record.productId = 4;
    wcsncpy(record.serial, bootloaderMode ? L"1.0.0.0.0.0.A" : L"00004711", 30);
    record.inBootloader = bootloaderMode;
    wcsncpy(record.name, L"Warden", 99);
    // The 16 characters stay below the limit of 20, so wcsncpy still terminates the text.
    wcsncpy(record.deviceFirmwareName, bootloaderMode ? L"" : L"QF1A.01.040.0000", 20);
    record.imageIndex = imageIndex;
    return record;
}

int Harness::RunUpdate(const DeviceLife& life) {
    int backAt = -1;
    int ticks = 1;
    flow.Begin();
    for (; ticks < 40000; ++ticks) {
        if (flow.State() == UpdateStateValue::WaitBurner && flow.ResultCode() == kResultNone) {
            flow.OnBurnResult(life.burnResult);
            if (life.burnResult == kBurnSucceeded) {
                device.connected = false;
                device.firmware = life.rollBack ? kOldFirmware : kImageName;
                // With the result given at tick 100 and offTicks 20, ticks 100 to 119 find the
                // device gone and tick 120 finds it back; -1 means no return is planned.
                backAt = life.neverBack ? -1 : ticks + life.offTicks;
            }
        }
        if (!device.connected && backAt >= 0 && ticks >= backAt) device.connected = true;
        if (!flow.Tick()) break;
        // A device that dropped off while being written comes back later.
        if (!device.connected && backAt < ticks && !life.neverBack && flow.State() == UpdateStateValue::WaitReboot)
            backAt = ticks + life.offTicks;
    }
    // The tick that ended the run counts; 40000 means the limit was reached first.
    return ticks;
}

}  // namespace workflow_test
