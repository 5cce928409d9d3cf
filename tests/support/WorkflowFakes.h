// A scripted device, a recording view and pacing for driving the update
// workflow tick by tick without a display or a link, and a throwaway folder
// for the saved settings copies the workflow writes.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "package/Catalogue.h"
#include "update/SettingsCopy.h"
#include "update/UpdateWorkflow.h"

namespace workflow_test {

// Index of "QF1A.01.047.0000" in the catalogue, the image the tests flash.
constexpr int kImageIndex = 0;
constexpr const char* kImageName = "QF1A.01.047.0000";
constexpr const char* kOldFirmware = "QF1A.01.040.0000";

class ScriptedDevice : public UpdateTarget {
public:
    // Behaviour
    std::function<int(uint8_t)> infoResult = [](uint8_t) { return 0; };
    bool variantN = false;
    bool connected = true;
    // Called on each access query; may set the access state (the answer).
    std::function<void(ScriptedDevice&)> onQuery = [](ScriptedDevice& d) { d.accessState = 2; };
    std::function<void(ScriptedDevice&, const wxString&)> onPassword = [](ScriptedDevice&, const wxString&) {};
    bool acceptImage = true;
    // Results of successive StartBurner calls (the last one repeats).
    std::vector<BurnerStart> burnerStarts{BurnerStart::Started()};
    std::map<int, int> entryCounts{{24, 10}, {28, 5}, {58, 4}, {59, 16}, {144, 4}};
    std::set<std::pair<int, int>> marked;
    std::set<int> failingWrites;  // ids whose writes are not acknowledged
    // Records the device keeps: a request marks every entry of one as it
    // arrives, unless `silentRequests` says the answer is lost this time.
    std::set<int> heldRecords;
    std::map<int, int> silentRequests;     // id -> requests that go unanswered (-1: all)
    std::set<int> unacknowledgedRequests;  // ids whose requests are never acknowledged
    // What record 0 names; empty: the device does not answer 0x0D.
    std::string firmware = kOldFirmware;

    // Records
    uint8_t accessState = 0;
    std::vector<uint8_t> infoRequests;
    int queries = 0;
    std::vector<wxString> passwords;
    std::vector<int> requestedRecords;
    std::set<int> receivedRecords;
    std::vector<std::pair<int, int>> writes;  // (id, index); index -1 for a plain record
    const CatalogueEntry* acceptedImage = nullptr;
    int acceptCalls = 0;
    const CatalogueEntry* startedImage = nullptr;  // the image the burner was last handed
    int burnerCalls = 0;
    std::string reportedFirmware;

    int SendInfoRequest(uint8_t code) override {
        infoRequests.push_back(code);
        if (code == 0x0D && connected) reportedFirmware = firmware;
        return infoResult(code);
    }
    bool IsVariantN() override { return variantN; }
    bool IsConnected() override { return connected; }
    void SetAccessState(uint8_t state) override { accessState = state; }
    uint8_t GetAccessState() override { return accessState; }
    int SendAccessQuery() override {
        ++queries;
        onQuery(*this);
        return 0;
    }
    int SendPassword(const wxString& password) override {
        passwords.push_back(password);
        onPassword(*this, password);
        return 0;
    }
    int RequestRecord(int id) override {
        requestedRecords.push_back(id);
        if (unacknowledgedRequests.count(id)) return -1;
        if (!heldRecords.count(id)) return 0;
        auto silent = silentRequests.find(id);
        if (silent != silentRequests.end() && silent->second != 0) {
            if (silent->second > 0) --silent->second;
            return 0;
        }
        receivedRecords.insert(id);
        for (int index = 0; index < std::max(1, EntryCount(id)); ++index) marked.insert({id, index});
        return 0;
    }
    bool AcceptImage(const CatalogueEntry* entry) override {
        ++acceptCalls;
        acceptedImage = acceptImage ? entry : nullptr;
        return acceptImage;
    }
    void HandleRecord(const uint8_t*, int) override {}
    BurnerStart StartBurner(const CatalogueEntry& image) override {
        startedImage = &image;
        if (onStartBurner) onStartBurner();
        const size_t i = static_cast<size_t>(burnerCalls++);
        return burnerStarts[i < burnerStarts.size() ? i : burnerStarts.size() - 1];
    }
    std::vector<SettingsEntry> SettingsEntries() override {
        return settings_entries::WriteBackEntries([this](int id) { return EntryCount(id); });
    }
    int EntryCount(int id) {
        auto it = entryCounts.find(id);
        return it == entryCounts.end() ? 0 : it->second;
    }
    bool IsEntryMarked(int id, int index) override { return marked.count({id, index}) != 0; }
    bool HoldsRecord(int id) override { return heldRecords.count(id) != 0; }
    bool RecordReceived(int id) override { return receivedRecords.count(id) != 0; }
    // A record the device sends by itself: the object's store then holds
    // `bytes` for the entry, marked as any record that arrives.
    void RecordArrives(int id, int index, std::vector<uint8_t> bytes) {
        arrived[{id, index}] = std::move(bytes);
        marked.insert({id, index});
    }
    // Two bytes of "settings" that tell the entry apart, or what arrived.
    std::vector<uint8_t> EntryBytes(int id, int index) override {
        const auto late = arrived.find({id, index});
        if (late != arrived.end()) return late->second;
        if (id < 4 || id > 202) return {};
        if (EntryCount(id) == 0) return {static_cast<uint8_t>(id ^ 0x5A), 0x11};
        if (index < 0 || index >= EntryCount(id)) return {};
        return {static_cast<uint8_t>(id + index), 0x22};
    }
    int WriteEntryBytes(int id, int index, const std::vector<uint8_t>& bytes) override {
        if (EntryBytes(id, index).size() != bytes.size()) return 1;
        // The frame the device's class would send: its header, then the bytes.
        std::vector<uint8_t> frame{static_cast<uint8_t>(EntryCount(id) == 0 ? 0x01 : 0x02), static_cast<uint8_t>(id)};
        if (EntryCount(id) != 0) frame.push_back(static_cast<uint8_t>(index));
        frame.insert(frame.end(), bytes.begin(), bytes.end());
        writtenFrames.push_back(frame);
        return Write(id, EntryCount(id) == 0 ? -1 : index);
    }
    void ForgetFirmwareName() override { reportedFirmware.clear(); }
    std::string ReportedFirmwareName() override { return reportedFirmware; }

    std::vector<std::vector<uint8_t>> writtenFrames;              // frames sent from a saved copy
    std::map<std::pair<int, int>, std::vector<uint8_t>> arrived;  // RecordArrives
    std::function<void()> onStartBurner;
    // Called before each write; may take the device off the bus.
    std::function<void(ScriptedDevice&, int id, int index)> beforeWrite;

private:
    int Write(int id, int index) {
        if (beforeWrite) beforeWrite(*this, id, index);
        if (!connected) return -1;
        writes.push_back({id, index});
        return failingWrites.count(id) ? -1 : 0;
    }
};

// Records what the workflow tells as the dialog would show it: the step
// marks, the gauges, the buttons and the status text, the boxes, and how
// the run ended; answers the password and restore questions from a script.
class RecordingView : public UpdateView {
public:
    std::map<UpdateStep, StepMark> marks{{UpdateStep::Read, StepMark::Unchecked},
                                         {UpdateStep::Burn, StepMark::Unchecked},
                                         {UpdateStep::Reboot, StepMark::Unchecked},
                                         {UpdateStep::Write, StepMark::Unchecked}};
    int rowsShown = -1;  // -1: never changed
    std::vector<int> readGauge;
    int writeRange = -1;
    std::vector<int> writeGauge;
    bool beginEnabled = true, exitEnabled = true;
    std::string status;
    std::vector<std::pair<bool, std::string>> promptAnswers;  // (confirmed, text), consumed in order
    int prompts = 0;
    std::vector<std::string> boxes;  // whole texts
    std::vector<UpdateEnd> ends;     // each RunEnded, in order
    std::vector<std::string> restoreQuestions;
    bool restoreAnswer = true;

    void RunStarted() override {
        beginEnabled = false;
        exitEnabled = false;
        status = "Processing, please wait...";
    }
    void SettingsKept(bool kept) override { rowsShown = kept ? 1 : 0; }
    void StepMarked(UpdateStep step, StepMark mark) override { marks[step] = mark; }
    void ReadProgressed(int percent) override { readGauge.push_back(percent); }
    void WriteBegan(int entries) override { writeRange = entries; }
    void WriteProgressed(int written) override { writeGauge.push_back(written); }
    void WriteRefused(unsigned recordId) override {
        boxes.push_back("Write abort at index " + std::to_string(recordId));
    }
    void CopyNotOffered(const std::string& why) override { boxes.push_back(why); }
    void RunSucceeded() override {
        status = "Processing, Ok!";
        boxes.push_back("Update Ok!");
    }
    void RunFailed(const std::string& message) override { boxes.push_back(message); }
    void RunEnded(UpdateEnd end) override { ends.push_back(end); }
    bool AskPassword(std::string& password) override {
        ++prompts;
        if (promptAnswers.empty()) return false;
        auto answer = promptAnswers.front();
        promptAnswers.erase(promptAnswers.begin());
        password = answer.second;
        return answer.first;
    }
    bool AskRestore(const std::string& question) override {
        restoreQuestions.push_back(question);
        return restoreAnswer;
    }

    // The first line of the last box, "" when none was shown.
    std::string LastBoxFirstLine() const {
        return boxes.empty() ? std::string() : boxes.back().substr(0, boxes.back().find('\n'));
    }
};

// Records the waits and the information timer the workflow asks of
// whoever drives it, and keeps neither.
class RecordingPacing : public UpdatePacing {
public:
    std::vector<unsigned> pauses;
    std::vector<unsigned> infoTimerStarts;

    void Pause(unsigned ms) override { pauses.push_back(ms); }
    void StartInfoTimer(unsigned ms) override { infoTimerStarts.push_back(ms); }
    void StopInfoTimer() override {}
};

// A folder under the test's temporary directory, removed with its files.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& Path() const { return path_; }
    // Names of the files in it, sorted.
    std::vector<std::string> Files() const;

private:
    std::string path_;
};

// A settings copy of a product id 9 device with every kind of line: texts,
// records not received, plain, indexed and empty entries.
SettingsCopy SampleCopy(const std::string& serial = "00004711",
                        const std::string& created = "2026-12-15T13:36:23.123Z");

// The record of the device the tests update: product id 4, serial
// 00004711, running kOldFirmware; in its bootloader when asked.
DeviceRecord TestRecord(bool bootloaderMode = false, int imageIndex = kImageIndex);

// Plays the device's part over a whole update: the burner ends at once with
// `burnResult`; after a success the device is off the bus for a few ticks
// and comes back running what the burner wrote (or what it had, with
// `rollBack`).
struct DeviceLife {
    bool neverBack = false;
    bool rollBack = false;
    int offTicks = 20;
    int burnResult = kBurnSucceeded;
};

struct Harness {
    TemporaryFolder state;
    ScriptedDevice device;
    RecordingView view;
    RecordingPacing pacing;
    UpdateWorkflow flow;
    // `copies`: the folder of the saved copies ("" : `state`).
    explicit Harness(bool bootloaderMode = false, int imageIndex = kImageIndex, const std::string& copies = "")
        : flow(&device, view, TestRecord(bootloaderMode, imageIndex),
               SettingsCopyStore(copies.empty() ? state.Path() : copies), pacing) {}

    // Begins the update and ticks it to its end as `life` says; returns the
    // number of ticks.
    int RunUpdate(const DeviceLife& life = {});

    // Ticks until the state is `state` (or the workflow stops re-arming);
    // returns the number of ticks taken, -1 if it never got there.
    int TickUntil(UpdateStateValue state, int limit = 20000) {
        for (int i = 1; i <= limit; ++i) {
            bool rearm = flow.Tick();
            if (flow.State() == state) return i;
            if (!rearm) return -1;
        }
        return -1;
    }
    // Ticks until the workflow ends a tick without re-arming.
    int RunToEnd(int limit = 20000) {
        for (int i = 1; i <= limit; ++i)
            if (!flow.Tick()) return i;
        return -1;
    }
};

}  // namespace workflow_test
