// Whole updates of simulated devices on the virtual clock, without a
// window: the device list as the main window fills it (discovery and
// probe), and the update dialog's part, the product's UpdateRunner on a
// ClockUpdateLoop, in front of a user who answers from a script. Minutes
// of device time pass in milliseconds; the link, burner and workflow code
// is the product's own.
#pragma once

#include <gtest/gtest.h>

#include <wx/defs.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/DeviceRecord.h"
#include "tests/support/VirtualClockScope.h"
#include "tests/support/WorkflowFakes.h"
#include "update/SettingsCopy.h"

class UpdateRunner;

namespace virtual_update {

// The user in front of the update dialog: records what it shows (the
// RecordingView's fields), answers the password prompt from
// `promptAnswers` and the restore question with `restoreAnswer`.
class UserView : public workflow_test::RecordingView {
public:
    // Runs while a message box is up (the workflow waits meanwhile), with
    // the box's whole text.
    std::function<void(const std::string& text)> onBox;

    void WriteRefused(unsigned recordId) override;
    void CopyNotOffered(const std::string& why) override;
    void RunSucceeded() override;
    void RunFailed(const std::string& message) override;
    void RunEnded(UpdateEnd end) override;

    bool runEnded = false;  // since the last run began

    // The first line of every box shown, in order (what a box adds below
    // its first line is free).
    std::vector<std::string> BoxFirstLines() const;

private:
    void BoxShown();
};

// What the test does while the dialog is open.
struct DialogScript {
    // When "Begin Update" is pressed: by default once the information
    // sequence has finished (at once for a device in its bootloader).
    std::function<bool(UpdateRunner&)> readyToBegin;
    // Every 20 ms of device time while the dialog is open.
    std::function<void(UpdateRunner&)> onPoll;
    // False: "Begin Update" is never pressed (a restore or nothing runs).
    bool pressBegin = true;
    // A dialog open longer than this is a hang.
    uint64_t hangMs = 20 * 60 * 1000;
};

struct DialogRun {
    bool opened = false;  // the product has a device class
    bool closed = false;  // the dialog closed (no hang)
    int result = 0;       // what the dialog returned when it closed
    bool beginPressed = false;
    bool restoreRan = false;  // a pending saved copy was written back instead
    uint64_t deviceMs = 0;    // device time the dialog was open
};

// The dialog closed by itself after "Begin Update" with wxID_OK and the
// success box alone: no password prompt, no restore question, no other box.
void ExpectPlainSuccess(const DialogRun& run, const UserView& view);

// A test on the virtual clock with an empty simulated bus and its own
// state folder for the saved copies.
class VirtualUpdateFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The devices of the family on the bus, as the main window lists and
    // probes them (firmware read, image chosen).
    std::vector<DeviceRecord> ListDevices();
    // The listed device with this serial; fails the test when none is.
    DeviceRecord Listed(const std::wstring& serial);
    // For a device in its bootloader: the image with this name, as the
    // main window's choice sets it. False when it is not offered.
    static bool ChooseImage(DeviceRecord& record, const std::string& name);

    // Opens the update dialog for `record` and runs it until it closes.
    DialogRun RunDialog(const DeviceRecord& record, UserView& view, const DialogScript& script = {});
    // Updates the devices side by side: one dialog's part (loop, runner,
    // link, burner) per record, each on a thread of its own, all opened
    // at once; returns when every one has closed. `views` pairs with
    // `records`.
    std::vector<DialogRun> RunDialogsSideBySide(const std::vector<DeviceRecord>& records,
                                                const std::vector<UserView*>& views, const DialogScript& script = {});

    // Lets `ms` of device time pass (bus timers, device restarts).
    void Pass(uint64_t ms);

    SettingsCopyStore Copies() const { return SettingsCopyStore(state.Path()); }

    VirtualClockScope clock;
    workflow_test::TemporaryFolder state;
};

}  // namespace virtual_update
