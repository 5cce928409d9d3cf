/*
 * Plays the update dialog's part without a window, so whole updates can be run on the virtual
 * clock. RunOneDialog builds an UpdateRunner on a ClockUpdateLoop, offers a saved copy, presses
 * Begin from a repeating poll and loops until the run ends or the time limit passes. UserView
 * connects the two sides: the workflow reports to it, and its runEnded flag tells the loop to try
 * closing. The fixture resets the simulated bus around each test and starts one dialog on the
 * calling thread or several on actor threads.
 */
#include "tests/support/VirtualUpdate.h"

#include "platform/Win32Compat.h"
#include "sim/SimBus.h"
#include "platform/ActorThreads.h"
#include "tests/support/ListedDevices.h"
#include "update/ClockUpdateLoop.h"
#include "update/UpdateRunner.h"

namespace virtual_update {

namespace {

constexpr unsigned kPollMs = 20;

// The update dialog's part for `record`, from its opening until it closes.
DialogRun RunOneDialog(const DeviceRecord& record, UserView& view, const DialogScript& script,
                       const SettingsCopyStore& copies) {
    DialogRun run;
    view.runEnded = false;
    const uint64_t openedUs = platform::NowUs();
    // Declared outside the block because the runner and the poll timer use it and must be
    // destroyed first.
    ClockUpdateLoop loop;
    {
        UpdateRunner runner(record, view, nullptr, nullptr, copies, loop);
        // As the dialog does.
        runner.Workflow().KeepHistory("window");
        run.opened = runner.Device() != nullptr;
        auto ready = script.readyToBegin ? script.readyToBegin
                                         : [](UpdateRunner& r) { return r.IsBootloaderMode() || r.InfoComplete(); };
        // The dialog offers a pending saved copy as soon as it is shown.
        run.restoreRan = run.opened && runner.OfferRestore();
        auto poll = loop.MakeTimer([&] {
            // A restore takes the place of the update, so Begin is not pressed after one; onPoll
            // is still called.
            if (script.pressBegin && !run.restoreRan && !run.beginPressed && ready(runner)) {
                run.beginPressed = true;
                runner.Begin();
            }
            if (script.onPoll) script.onPoll(runner);
        });
        poll->StartRepeating(kPollMs);
        // The dialog closes when the run has ended, if the workflow lets it
        // (a refused close is dropped, as the dialog vetoes it).
        auto closes = [&] {
            if (!view.runEnded) return false;
            // A refused close clears the flag, so the next attempt waits for another RunEnded
            // instead of asking again on each pass.
            view.runEnded = runner.Workflow().CanClose();
            return view.runEnded;
        };
        // The limit counts from the opening, in microseconds: opened at 1000000 with hangMs 5000,
        // the deadline is 6000000.
        run.closed = run.opened && loop.Run(closes, openedUs + script.hangMs * 1000);
        // What the dialog returns for that end.
        if (run.closed) run.result = runner.Workflow().Ending() == UpdateEnd::Done ? wxID_OK : wxID_ABORT;
        poll->Stop();
    }  // the dialog is gone: the link and the burner stop
    // Taken after the block, so the time spent on stopping the runner is included. Fractions are
    // dropped: 2500999 us gives 2500 ms.
    run.deviceMs = (platform::NowUs() - openedUs) / 1000;
    return run;
}

}  // namespace

// ---- UserView ---------------------------------------------------------------

void UserView::BoxShown() {
    // Callers run the RecordingView version first, since back() needs a non-empty list with the
    // new box last.
    if (onBox) onBox(boxes.back());
}

void UserView::WriteRefused(unsigned recordId) {
    RecordingView::WriteRefused(recordId);
    BoxShown();
}

void UserView::CopyNotOffered(const std::string& why) {
    RecordingView::CopyNotOffered(why);
    BoxShown();
}

void UserView::RunSucceeded() {
    RecordingView::RunSucceeded();
    BoxShown();
}

void UserView::RunFailed(const std::string& message) {
    RecordingView::RunFailed(message);
    BoxShown();
}

std::vector<std::string> UserView::BoxFirstLines() const {
    std::vector<std::string> lines;
    // Without a newline find returns npos, and substr then keeps the whole text.
    for (const std::string& box : boxes) lines.push_back(box.substr(0, box.find('\n')));
    return lines;
}

void UserView::RunEnded(UpdateEnd end) {
    RecordingView::RunEnded(end);
    runEnded = true;
}

void ExpectPlainSuccess(const DialogRun& run, const UserView& view) {
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(run.closed) << "the dialog hangs";
    EXPECT_TRUE(run.beginPressed);
    EXPECT_FALSE(run.restoreRan);
    EXPECT_EQ(run.result, wxID_OK);
    EXPECT_EQ(view.boxes, (std::vector<std::string>{"Update Ok!"}));
    EXPECT_EQ(view.prompts, 0) << "no password prompt";
    EXPECT_TRUE(view.restoreQuestions.empty());
}

// ---- VirtualUpdateFixture ---------------------------------------------------

void VirtualUpdateFixture::SetUp() { sim::Bus::Instance().Reset(); }

void VirtualUpdateFixture::TearDown() {
    // Nothing a test scheduled on the bus may outlive it.
    clock.Clock().CancelActions();
    // Comes after the cancel, so no leftover action can touch the freshly reset bus, which is
    // shared by all tests in the process.
    sim::Bus::Instance().Reset();
}

std::vector<DeviceRecord> VirtualUpdateFixture::ListDevices() { return listed_devices::ListDevices(); }

DeviceRecord VirtualUpdateFixture::Listed(const std::wstring& serial) {
    for (const DeviceRecord& record : ListDevices())
        if (serial == record.serial) return record;
    // The failure is non-fatal and the caller goes on with an empty record.
    ADD_FAILURE() << "no device with that serial is listed";
    return DeviceRecord{};
}

bool VirtualUpdateFixture::ChooseImage(DeviceRecord& record, const std::string& name) {
    for (const listed_devices::OfferedImage& image : listed_devices::OfferedImages(record)) {
        // The name is copied character by character with no encoding conversion, so it suits plain
        // ASCII names.
        if (std::string(image.name.begin(), image.name.end()) != name) continue;
        listed_devices::Choose(record, image);
        return true;
    }
    return false;
}

DialogRun VirtualUpdateFixture::RunDialog(const DeviceRecord& record, UserView& view, const DialogScript& script) {
    return RunOneDialog(record, view, script, Copies());
}

std::vector<DialogRun> VirtualUpdateFixture::RunDialogsSideBySide(const std::vector<DeviceRecord>& records,
                                                                  const std::vector<UserView*>& views,
                                                                  const DialogScript& script) {
    // Sized before the threads start: each writes only its own element, and the vector never
    // reallocates under them. If there are fewer views than records, say 2 for 3, the third run
    // keeps its default values.
    std::vector<DialogRun> runs(records.size());
    const SettingsCopyStore copies = Copies();
    platform::ActorThreads dialogs;
    for (size_t i = 0; i < records.size() && i < views.size(); ++i)
        dialogs.Start([&, i] { runs[i] = RunOneDialog(records[i], *views[i], script, copies); });
    // The threads hold references to runs, copies and the arguments, so they must finish before
    // this returns.
    dialogs.JoinAll();
    return runs;
}

// The value is narrowed to 32 bits, so ms must stay below 4294967296.
void VirtualUpdateFixture::Pass(uint64_t ms) { platform::Sleep(static_cast<uint32_t>(ms)); }

}  // namespace virtual_update
