// What an update ends with when the device misbehaves: records that do not
// arrive, writes that are refused, a device that does not come back or
// comes back wrong, a second pass that cannot get in. Each case asserts
// what was flashed, what was written, the outcome and the saved copy.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/WorkflowFakes.h"

namespace {

using namespace workflow_test;

// Records the scripted device keeps: plain ones and two indexed ones (19
// entries in all).
const std::set<int> kHeld{4, 15, 24, 57, 127, 144, 202};
constexpr size_t kHeldEntries = 19;

struct Outcome {
    int ticks = 0;
    bool copyBeforeFlash = false;  // a saved copy existed when the burner started
};

Outcome RunUpdate(Harness& h, const DeviceLife& life = {}) {
    Outcome outcome;
    h.device.heldRecords = kHeld;
    h.device.onStartBurner = [&] { outcome.copyBeforeFlash = !h.state.Files().empty(); };
    outcome.ticks = h.RunUpdate(life);
    return outcome;
}

SettingsCopy LoadCopy(Harness& h) {
    SettingsCopy copy;
    std::string error;
    EXPECT_TRUE(SettingsCopyStore(h.state.Path()).Load(h.flow.SavedCopyPath(), copy, error)) << error;
    return copy;
}

struct Case {
    const char* name;
    std::function<void(Harness&)> arrange;
    DeviceLife life;
    size_t writes;        // entries written back and acknowledged
    std::string lastBox;  // first line of the last box
    std::vector<int> notReceived;
    bool copyWrittenBack;
    int requestsOf57;  // times record 57 was asked for
};

TEST(UpdateOutcome, EachFaultEndsHonestlyWithTheSettingsSaved) {
    const std::string newFirmware = std::string("The new firmware ") + kImageName + " is installed";
    const Case cases[] = {
        {"record unanswered once",
         [](Harness& h) { h.device.silentRequests[57] = 1; },
         {},
         kHeldEntries,
         "Update Ok!",
         {},
         true,
         2},
        {"record unanswered twice",
         [](Harness& h) { h.device.silentRequests[57] = 2; },
         {},
         kHeldEntries,
         "Update Ok!",
         {},
         true,
         3},
        {"record never answered",
         [](Harness& h) { h.device.silentRequests[57] = -1; },
         {},
         kHeldEntries - 1,
         "Update Ok!",
         {57},
         true,
         3},
        {"write never acknowledged",
         [](Harness& h) { h.device.failingWrites = {15}; },
         {},
         kHeldEntries - 1,
         newFirmware + ", but 1 of its settings were not written back (record 15).",
         {},
         false,
         1},
        {"second-pass password cancelled",
         [](Harness& h) {
             h.device.onQuery = [&h](ScriptedDevice& d) {
                 d.accessState = h.flow.Phase() == UpdatePhaseValue::Second ? 3 : 2;
             };
         },
         {},
         0,
         "No password was given.",
         {},
         false,
         1},
        {"second-pass access unanswered",
         [](Harness& h) {
             h.device.onQuery = [&h](ScriptedDevice& d) {
                 if (h.flow.Phase() != UpdatePhaseValue::Second) d.accessState = 2;
             };
         },
         {},
         0,
         "The device did not answer the access query.",
         {},
         false,
         1},
        {"device not back", [](Harness&) {}, {true, false, 20}, 0, "Code (50)", {}, false, 1},
        {"device lost on the same write every time",
         [](Harness& h) {
             h.device.beforeWrite = [](ScriptedDevice& d, int id, int) {
                 if (id == 24) d.connected = false;
             };
         },
         {},
         2,
         newFirmware + ", but 17 of its settings were not written back (record 24 entry 0, record 24 entry 1, "
                       "record 24 entry 2, record 24 entry 3, record 24 entry 4, record 24 entry 5, record 24 entry 6, "
                       "record 24 entry 7, record 24 entry 8, record 24 entry 9 and 7 more).",
         {},
         false,
         1},
        {"device back on its old firmware",
         [](Harness&) {},
         {false, true, 20},
         kHeldEntries,
         std::string("The device came back running ") + kOldFirmware + ", not " + kImageName + " that was flashed.",
         {},
         true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.arrange(h);
        const Outcome outcome = RunUpdate(h, c.life);
        ASSERT_EQ(h.flow.State(), UpdateStateValue::Idle) << "the update did not end";

        // Flashed, and only after the settings were saved.
        EXPECT_EQ(h.device.burnerCalls, 1);
        EXPECT_TRUE(outcome.copyBeforeFlash);
        // Written back and acknowledged.
        size_t acknowledged = 0;
        for (const auto& w : h.device.writes)
            if (!h.device.failingWrites.count(w.first)) ++acknowledged;
        EXPECT_EQ(acknowledged, c.writes);
        EXPECT_EQ(std::count(h.device.requestedRecords.begin(), h.device.requestedRecords.end(), 57), c.requestsOf57);

        // The outcome: success only with everything written and the new
        // firmware confirmed; anything else a box and an aborted end.
        const bool success = c.lastBox == "Update Ok!";
        EXPECT_EQ(h.view.LastBoxFirstLine(), c.lastBox);
        EXPECT_EQ(h.flow.Ending(), success ? UpdateEnd::Done : UpdateEnd::Aborted);
        if (!success) {
            EXPECT_NE(h.view.boxes.back().find("The settings are saved in " + h.flow.SavedCopyPath()),
                      std::string::npos)
                << h.view.boxes.back();
        }
        const size_t abortBoxes = std::count_if(h.view.boxes.begin(), h.view.boxes.end(), [](const std::string& b) {
            return b.rfind("Write abort at index", 0) == 0;
        });
        EXPECT_EQ(abortBoxes, h.device.failingWrites.size());

        // The saved copy: every entry that arrived, what did not, and whether
        // it was written back.
        ASSERT_EQ(h.state.Files().size(), 1u);
        const SettingsCopy copy = LoadCopy(h);
        EXPECT_EQ(copy.entries.size(), kHeldEntries - c.notReceived.size());
        EXPECT_EQ(copy.notReceived, c.notReceived);
        EXPECT_EQ(copy.writtenBack, c.copyWrittenBack);
        EXPECT_EQ(copy.productId, 4);
        EXPECT_EQ(copy.serial, "00004711");
        EXPECT_EQ(copy.firmware, kOldFirmware);
        EXPECT_EQ(copy.image, kImageName);
    }
}

TEST(UpdateOutcome, StateFolderThatCannotBeWrittenFlashesNothing) {
    TemporaryFolder parent;
    // A file where the folder would have to be.
    const std::string blocker = parent.Path() + "/blocked";
    FILE* f = fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ScriptedDevice device;
    device.heldRecords = kHeld;
    RecordingView view;
    UpdateWorkflow flow(&device, view, TestRecord(), SettingsCopyStore(blocker + "/state"));
    flow.Begin();
    for (int i = 0; i < 2000 && flow.Tick(); ++i) {}
    EXPECT_EQ(flow.State(), UpdateStateValue::Idle);
    EXPECT_EQ(device.burnerCalls, 0);
    EXPECT_EQ(flow.ResultCode(), ERR_SETTINGS_NOT_SAVED);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.LastBoxFirstLine(), "The settings could not be saved, so nothing was flashed:");
    EXPECT_EQ(flow.Ending(), UpdateEnd::Aborted);
    unlink(blocker.c_str());
}

TEST(UpdateOutcome, FailureBeforeFlashingLeavesNothingToRestore) {
    Harness h;
    h.device.acceptImage = false;
    RunUpdate(h);
    EXPECT_EQ(h.flow.ResultCode(), ERR_IMAGE_REJECTED);
    EXPECT_EQ(h.view.LastBoxFirstLine(), "Code (254)");
    EXPECT_TRUE(LoadCopy(h).writtenBack) << "the device kept its settings";
}

// A failed update, then the device selected again: the saved copy is
// offered and written back frame by frame, and then no longer offered.
TEST(Restore, SavedCopyIsWrittenBackOnceAndThenNoLongerOffered) {
    Harness failed;
    failed.device.onQuery = [&failed](ScriptedDevice& d) {
        d.accessState = failed.flow.Phase() == UpdatePhaseValue::Second ? 3 : 2;
    };
    RunUpdate(failed);
    ASSERT_EQ(failed.flow.ResultCode(), ERR_PASSWORD_CANCELLED);
    const SettingsCopy saved = LoadCopy(failed);
    ASSERT_EQ(saved.entries.size(), kHeldEntries);

    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        ScriptedDevice device;
        RecordingView view;
        view.restoreAnswer = yes;
        UpdateWorkflow flow(&device, view, TestRecord(), SettingsCopyStore(failed.state.Path()));
        EXPECT_EQ(flow.OfferRestore(), yes);
        ASSERT_EQ(view.restoreQuestions.size(), 1u);
        // When it was saved, in the copy's UTC time.
        EXPECT_NE(
            view.restoreQuestions[0].find(saved.created.substr(0, 10) + " " + saved.created.substr(11, 8) + " UTC"),
            std::string::npos)
            << view.restoreQuestions[0];
        if (!yes) {
            EXPECT_EQ(flow.State(), UpdateStateValue::Idle);
            continue;
        }
        int ticks = 0;
        while (flow.Tick() && ++ticks < 20000) {}
        EXPECT_EQ(view.boxes, (std::vector<std::string>{"Update Ok!"}));
        EXPECT_EQ(flow.Ending(), UpdateEnd::Done);
        EXPECT_EQ(device.burnerCalls, 0);
        // Every saved entry, its bytes as saved, in the class's frame.
        ASSERT_EQ(device.writtenFrames.size(), saved.entries.size());
        for (size_t i = 0; i < saved.entries.size(); ++i) {
            const std::vector<uint8_t>& frame = device.writtenFrames[i];
            const size_t header = frame[0] == 0x02 ? 3 : 2;
            EXPECT_EQ(frame[1], saved.entries[i].id);
            EXPECT_EQ(std::vector<uint8_t>(frame.begin() + header, frame.end()), saved.entries[i].bytes);
        }
    }
    ScriptedDevice device;
    RecordingView view;
    UpdateWorkflow flow(&device, view, TestRecord(), SettingsCopyStore(failed.state.Path()));
    EXPECT_FALSE(flow.OfferRestore());
    EXPECT_TRUE(view.restoreQuestions.empty());
}

TEST(Restore, DamagedOrForeignCopyIsNotWritten) {
    Harness failed;
    failed.device.failingWrites = {15};
    RunUpdate(failed);
    const std::string path = failed.flow.SavedCopyPath();
    ASSERT_FALSE(path.empty());
    const SettingsCopy saved = LoadCopy(failed);

    struct Variant {
        const char* name;
        std::function<std::string(SettingsCopy)> text;
        const char* boxMentions;
    };
    const Variant variants[] = {
        // One changed digit: the checksum no longer matches.
        {"damaged",
         [](SettingsCopy copy) {
             std::string text = FormatSettingsCopy(copy);
             text[text.find("entry 4 0 ") + 10] ^= 1;
             return text;
         },
         "checksum"},
        // Well formed, but record 3 is nothing this device's class writes.
        {"foreign",
         [](SettingsCopy copy) {
             copy.entries.push_back({3, 0, {1, 2}});
             return FormatSettingsCopy(copy);
         },
         "does not fit this device"},
        // An entry of the right record with a length the class never writes.
        {"wrong length",
         [](SettingsCopy copy) {
             copy.entries[0].bytes.push_back(0);
             return FormatSettingsCopy(copy);
         },
         "does not fit this device"},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(v.text(saved).c_str(), f);
        fclose(f);
        ScriptedDevice device;
        RecordingView view;
        UpdateWorkflow flow(&device, view, TestRecord(), SettingsCopyStore(failed.state.Path()));
        EXPECT_FALSE(flow.OfferRestore());
        EXPECT_TRUE(view.restoreQuestions.empty());
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_NE(view.boxes[0].find(v.boxMentions), std::string::npos) << view.boxes[0];
        EXPECT_TRUE(device.writes.empty());
        EXPECT_EQ(flow.State(), UpdateStateValue::Idle);
    }
}

}  // namespace
