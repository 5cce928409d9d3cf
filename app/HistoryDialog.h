// "File → Update history": the history's table, newest first, read-only,
// with the line under it (empty, damaged lines, unreadable file) and
// "Restore settings..." for a row whose device has a saved copy that was not
// written back. What a row leads to is decided by HistoryRestoreStepFor.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "common/DeviceRecord.h"
#include "update/HistoryBrowser.h"

class HistoryDialog : public wxDialog {
public:
    // The devices the main window lists at the moment a row is chosen (its
    // list is refreshed while this dialog is open).
    using ListedDevices = std::function<std::vector<const DeviceRecord*>()>;

    HistoryDialog(wxWindow* parent, HistoryListing listing, ListedDevices listed);

    // After ShowModal returned wxID_OK: the row whose device is plugged in
    // and is to be opened, so that its update dialog offers the restore.
    const HistoryRecord& Chosen() const { return chosen_; }

private:
    long SelectedRow() const;
    void UpdateRestoreButton();
    void OfferRestore();

    wxListCtrl* list_ = nullptr;
    wxButton* restoreButton_ = nullptr;
    HistoryListing listing_;
    ListedDevices listed_;
    HistoryRecord chosen_;
};

// The box of a restore that cannot go on yet (HistoryRestoreStep's message).
void ShowHistoryRestoreBox(wxWindow* parent, const std::string& message);
