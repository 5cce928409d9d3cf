/*
 * Shows the update history as a table and lets the user pick a row whose settings are to be
 * restored. The constructor fills the list once from the listing it is given, and selection
 * changes then switch the Restore button. OfferRestore either closes the dialog with the chosen
 * record or explains why the restore cannot go on. Nothing is written back here: the caller reads
 * Chosen after wxID_OK and opens the device.
 */
#include "app/HistoryDialog.h"

#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <utility>

#include "app/ColumnFit.h"
#include "update/HistoryTable.h"
#include "app/MessageBoxes.h"

HistoryDialog::HistoryDialog(wxWindow* parent, HistoryListing listing, ListedDevices listed)
    : wxDialog(parent, wxID_ANY, "Update history", wxDefaultPosition, wxSize(900, 400),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      listing_(std::move(listing)),
      listed_(std::move(listed)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_VRULES, wxDefaultValidator, "ID_HISTORYLIST");
    const std::vector<std::string>& columns = HistoryColumns();
    for (size_t column = 0; column < columns.size(); ++column)
        list_->InsertColumn(static_cast<long>(column), wxString::FromUTF8(columns[column]));
    // Rows go in by record order, so a list row is also the index into listing_.records and
    // pendingCopy. Sorting the list alone would make a restore act on the wrong record.
    for (size_t row = 0; row < listing_.records.size(); ++row) {
        const std::vector<std::string> texts = HistoryRowTexts(listing_.records[row]);
        const long item = list_->InsertItem(static_cast<long>(row), wxString::FromUTF8(texts[0]));
        for (size_t column = 1; column < texts.size(); ++column)
            list_->SetItem(item, static_cast<long>(column), wxString::FromUTF8(texts[column]));
    }
    const int columnsWidth = FitColumnsToTexts(*list_);
    // Its columns decide the window's width below, within the display; the
    // list alone asks for no room (it scrolls).
    list_->SetMinSize(wxSize(100, 100));
    sizer->Add(list_, 1, wxALL | wxEXPAND, 5);

    // Set as text: a file's error may hold '&', which a label takes for a
    // mnemonic.
    auto* note = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "ID_HISTORYNOTE");
    note->SetLabelText(wxString::FromUTF8(listing_.note));
    sizer->Add(note, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    restoreButton_ = new wxButton(this, wxID_ANY, "Restore settings...", wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "ID_RESTOREBUTTON");
    restoreButton_->SetToolTip("Write back the saved settings of the selected row's device");
    buttons->Add(restoreButton_, 0, wxALL, 5);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_CLOSE, "Close"), 0, wxALL, 5);
    sizer->Add(buttons, 0, wxALL | wxEXPAND, 5);
    SetSizer(sizer);
    // Makes Escape act as the Close button; as the escape id, that button also ends the dialog
    // without a handler of its own.
    SetEscapeId(wxID_CLOSE);
    // Wide enough for every column (the last, OUTCOME's neighbours, were
    // cut at the right edge), within the display; never narrower than
    // its title or its buttons need.
    const int display = parent ? wxDisplay::GetFromWindow(parent) : wxNOT_FOUND;
    // Without a parent, or with one on no known display, the index is -1 and the first display is
    // used.
    const wxRect area = wxDisplay(static_cast<unsigned>(std::max(display, 0))).GetClientArea();
    const int listFrame = list_->GetSize().x - list_->GetClientSize().x;
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    wxSize client = GetClientSize();
    // Columns of 1000 pixels with a frame of 2 and a scroll bar of 15 need 1000 + 2 + 15 + 10 =
    // 1027, the 10 being the list's sizer border on both sides. An unknown scroll bar metric is -1
    // and counts as 0.
    client.x = std::max(client.x, columnsWidth + listFrame + std::max(scrollBar, 0) + 2 * 5);
    SetMinClientSize(sizer->GetMinSize());
    // At most nine tenths of the display, 1152 of 1280 pixels; wider columns scroll. The minimum
    // is applied afterwards, so it wins where the two conflict.
    client.DecTo(area.GetSize() * 9 / 10);
    client.IncTo(sizer->GetMinSize());
    SetClientSize(client);
    FitTitle(*this);
    CentreOnParent();
    UpdateRestoreButton();

    list_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { UpdateRestoreButton(); });
    list_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { UpdateRestoreButton(); });
    // A double click or Enter gets here even while the button is disabled, so OfferRestore cannot
    // rely on the button's state.
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OfferRestore(); });
    restoreButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OfferRestore(); });
}

void ShowHistoryRestoreBox(wxWindow* parent, const std::string& message) {
    ShowMessageBox(wxString::FromUTF8(message), kHistoryRestoreCaption, wxOK | wxCENTRE | wxICON_INFORMATION, parent);
}

// Gives -1 when no row is selected; both callers test for it before indexing.
long HistoryDialog::SelectedRow() const { return list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

void HistoryDialog::UpdateRestoreButton() {
    const long row = SelectedRow();
    restoreButton_->Enable(row >= 0 && static_cast<size_t>(row) < listing_.pendingCopy.size() &&
                           listing_.pendingCopy[row]);
}

void HistoryDialog::OfferRestore() {
    const long row = SelectedRow();
    if (row < 0 || static_cast<size_t>(row) >= listing_.records.size()) return;
    // The devices are asked for now, not when the dialog opened, so one plugged in since then
    // counts.
    const HistoryRestoreStep step = HistoryRestoreStepFor(listing_.records[row], listing_.pendingCopy[row], listed_());
    switch (step.kind) {
    case HistoryRestoreStep::Kind::Nothing:
        return;
    case HistoryRestoreStep::Kind::OpenDevice:
        // Copied before the modal loop ends, since the caller reads it through Chosen once
        // ShowModal has returned.
        chosen_ = listing_.records[row];
        EndModal(wxID_OK);
        return;
    case HistoryRestoreStep::Kind::PlugIn:
    case HistoryRestoreStep::Kind::CannotOpen:
        // The dialog stays open after the message, so the user can plug the device in and try
        // again or choose another row.
        ShowHistoryRestoreBox(this, step.message);
        return;
    }
}
