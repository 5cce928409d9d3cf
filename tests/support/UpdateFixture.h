// The main window against simulated devices, for whole updates: it records
// what each update dialog returned, and helpers to select a row and to say
// what a device should receive.
#pragma once

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/weakref.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/GuiTestSupport.h"
#include "tests/support/SimUpdateChecks.h"
#include "tests/support/UpdateTestSupport.h"
#include "app/MainFrame.h"
#include "sim/FamilyDevice.h"
#include "sim/SimBus.h"

// The real main window; only watches what the update dialog returns.
class ObservedFrame : public mrq03_configureFrame {
public:
    ObservedFrame() : mrq03_configureFrame(nullptr, wxID_ANY) {}
    std::vector<int> results;
    bool hiddenDuringUpdate = false;

protected:
    int RunUpdateDialog(const DeviceRecord& record) override {
        hiddenDuringUpdate = !IsShown();
        results.push_back(mrq03_configureFrame::RunUpdateDialog(record));
        return results.back();
    }
};

class UpdateFixture : public ::testing::Test {
protected:
    static constexpr int kProbeWaitMs = 30000;

    void SetUp() override { sim::Bus::Instance().Reset(); }
    void TearDown() override;

    ObservedFrame* OpenMainWindow();
    wxListCtrl* List() const;
    wxButton* SelectButton() const;
    // Waits until the list holds `rows` rows and a row is selectable.
    bool WaitForRows(int rows, int timeoutMs = kProbeWaitMs);
    // Row whose "Serial number" column shows this text; -1 if none.
    long RowWithSerial(const wxString& serialColumn) const;
    wxString Cell(long row, int column) const;
    // Selects the row (as the list reports a click) and presses Select.
    void SelectAndUpdate(long row);
    // Waits for the main window to be gone (the program would end).
    bool WaitForMainWindowClosed();

    // A product-id-4 device in its factory state, before anything was done.
    static sim::AppFirmwareDevice::Settings FactorySettings(uint32_t seed);
    // The write frames that hand `settings` back, for every record of ids
    // 4..202 that the tool keeps from reading (all but the direct value 127),
    // in the order the dialog walks them.
    static std::vector<Bytes> PredictedWrites(const sim::AppFirmwareDevice::Settings& settings);
    // Payloads the device received that start with `prefix`.
    static std::vector<Bytes> FramesStartingWith(const sim::FramedDevice& device, const Bytes& prefix);
    // Lines of a catalogue image.
    static uint32_t ImageLines(int catalogueIndex);

    ObservedFrame* frame = nullptr;
    wxWeakRef<ObservedFrame> frameRef;
};
