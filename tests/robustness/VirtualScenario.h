// Fault scenarios of whole updates on the virtual clock, without a window
// (tests/support/VirtualUpdate.h): a simulated device of the family whose
// firmware can be told to misbehave, an update dialog run in front of a
// user who answers nothing unexpected, a hang turned into a failure at a
// deadline of device time, and the checks every scenario ends with (the
// device is listed again as the main window would list it, and a second
// update of it succeeds).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/AppFirmwareDevice.h"
#include "sim/FamilyDevice.h"
#include "tests/support/SimUpdateChecks.h"
#include "tests/support/VirtualUpdate.h"

namespace robustness {

using sim_checks::FactorySettings;
using sim_checks::FramesStartingWith;
using sim_checks::PredictedWrites;

// Application firmware with fault knobs. Set them before the device is
// plugged in; they are read on the host's writing threads.
class FaultyFirmware : public sim::AppFirmwareDevice {
public:
    using AppFirmwareDevice::AppFirmwareDevice;

    // Sees each frame (after its acknowledgement went out) before the
    // firmware answers it; false: the firmware does not answer.
    std::function<bool(const Bytes& payload)> beforeAnswer;
    // Puts garbage on the wire before every answer: frames with a bad
    // checksum, empty frames, stray reports, full-sum frames.
    std::atomic<bool> garbage{false};
    std::atomic<int> garbageReportsSent{0};

protected:
    void OnFrame(const uint8_t* payload, uint32_t n, ChecksumMode mode) override;

private:
    void SendGarbage();
};

constexpr const wchar_t* kSerial = L"00004711";
constexpr const char* kOldFirmware = "QF1A.01.040.0000";
constexpr const char* kNewFirmware = "QF1A.01.047.0000";
// A firmware variant that keeps no settings: its updates skip reading and
// writing, for scenarios that are about other steps.
constexpr const char* kOldNVariant = "QF1N.01.010.0000";
constexpr const char* kNewNVariant = "QF1N.01.017.0000";

class VirtualScenario : public virtual_update::VirtualUpdateFixture {
public:
    // Runs `action` on the clock after `delayMs` of device time (the bus's
    // timer).
    static void After(uint32_t delayMs, std::function<void()> action);

protected:
    // An update dialog open longer than this (device time) is a hang.
    static constexpr uint64_t kHangMs = 150000;

    // A product-id-4 device with settings of its own, running `firmware`.
    void MakeDevice(const std::string& firmware, sim::FamilyDevice::Options options = {});

    // The list as the main window fills it after an update dialog closed:
    // its refresh a moment later, then again every half second while
    // nothing is found (for up to 30 s).
    std::vector<DeviceRecord> ListAsMainWindow();
    // The record with this serial in `listed`; fails the test when none is.
    static DeviceRecord Row(const std::vector<DeviceRecord>& listed, const std::wstring& serial);

    // Opens the update dialog for `record` and runs it in front of `view`
    // with `script`; a dialog still open after kHangMs is a failure that
    // names the workflow state it hangs in.
    virtual_update::DialogRun RunUpdate(const DeviceRecord& record, virtual_update::UserView& view,
                                        virtual_update::DialogScript script = {});

    // The boxes the update showed, by their first lines, were `firstLines`,
    // in order, and nothing else was asked (no password prompt, no restore
    // question).
    static void ExpectBoxes(const virtual_update::UserView& view, const std::vector<std::string>& firstLines);

    // Lets device time pass until `done` holds, for at most `ms`.
    bool PassUntil(const std::function<bool()>& done, uint64_t ms);

    // The device is listed again (running its firmware, or in its
    // bootloader) as selectable, and a second update of it succeeds; a
    // running device with settings gets them back.
    void SecondUpdateSucceeds();

    std::shared_ptr<FaultyFirmware> app;
    std::shared_ptr<sim::FamilyDevice> family;
    std::string firmwareBefore;
};

}  // namespace robustness
