// Fault scenarios through the main window: a simulated device of the family
// whose firmware can be told to misbehave, an update run with the message
// boxes the scenario expects and a watchdog that turns a hung update into a
// failure, and the checks every scenario ends with (the main window is back
// and usable, and a second update of the same device succeeds).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/UpdateFixture.h"
#include "sim/AppFirmwareDevice.h"
#include "sim/FamilyDevice.h"

namespace robustness {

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

// What the update dialog shows (message boxes, password prompts) and
// answers, in order.
using Expectations = std::vector<std::shared_ptr<wxModalExpectation>>;

template <class T>
std::shared_ptr<wxModalExpectation> Expect(T expectation) {
    return std::make_shared<T>(std::move(expectation));
}

constexpr const wchar_t* kSerial = L"00004711";
constexpr const char* kSerialColumn = "00004711";
constexpr const char* kOldFirmware = "QF1A.01.040.0000";
constexpr const char* kNewFirmware = "QF1A.01.047.0000";
// A firmware variant that keeps no settings: its updates skip reading and
// writing, for scenarios that are about other steps.
constexpr const char* kOldNVariant = "QF1N.01.010.0000";
constexpr const char* kNewNVariant = "QF1N.01.017.0000";

class ScenarioFixture : public UpdateFixture {
public:
    using UpdateFixture::FramesStartingWith;

protected:
    // An update stuck longer than this is a hang.
    static constexpr long kHangMs = 150000;

    void TearDown() override;

    // A product-id-4 device with settings of its own, running `firmware`.
    void MakeDevice(const std::string& firmware, sim::FamilyDevice::Options options = {});

    // Selects the device's row and runs the update dialog with `boxes`
    // answered in order; `onPoll` runs every 20 ms while the dialog is
    // open. Returns what the dialog returned, or 0 when none opened.
    int RunUpdate(long row, const Expectations& boxes, std::function<void(SettingsDialog&)> onPoll = {},
                  std::function<bool(SettingsDialog&)> readyToBegin = {});

    // After a failed update: the main window is shown and refreshes its list.
    void ExpectMainWindowBack();

    // Opens the main window again if the last update ended the program.
    void EnsureMainWindow();

    // The device is listed again (running its firmware, or in its
    // bootloader) and a second update of it succeeds; a running device
    // with settings gets them back.
    void SecondUpdateSucceeds();

    // Runs `action` on the bus's timer thread after `delayMs`.
    static void After(uint32_t delayMs, std::function<void()> action);

    std::shared_ptr<FaultyFirmware> app;
    std::shared_ptr<sim::FamilyDevice> family;
    std::string firmwareBefore;
    bool hung = false;
};

}  // namespace robustness
