#include "app/UpdateDialog.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include "common/FixedText.h"
#include "app/MessageBoxes.h"
#include "platform/Win32Compat.h"

namespace {

// Control ids, taken once from the toolkit's allocator and kept for the
// life of the program (one dialog exists at a time). Named for the control
// they identify; the window names ("ID_GAUGE1", ...) are set where the
// controls are made.
struct DialogIds {
    wxWindowIDRef outerPanel = wxWindow::NewControlId();
    wxWindowIDRef innerPanel = wxWindow::NewControlId();
    wxWindowIDRef readCheckBox = wxWindow::NewControlId();
    wxWindowIDRef burnCheckBox = wxWindow::NewControlId();
    wxWindowIDRef rebootCheckBox = wxWindow::NewControlId();
    wxWindowIDRef writeCheckBox = wxWindow::NewControlId();
    wxWindowIDRef burnGauge = wxWindow::NewControlId();
    wxWindowIDRef readGauge = wxWindow::NewControlId();
    wxWindowIDRef writeGauge = wxWindow::NewControlId();
    wxWindowIDRef statusText = wxWindow::NewControlId();
    wxWindowIDRef imeiLabel = wxWindow::NewControlId();
    wxWindowIDRef gsmFwLabel = wxWindow::NewControlId();
    wxWindowIDRef gpsFwLabel = wxWindow::NewControlId();
    wxWindowIDRef serialNumberLabel = wxWindow::NewControlId();
    wxWindowIDRef srdFwLabel = wxWindow::NewControlId();
    wxWindowIDRef beginButton = wxWindow::NewControlId();
    wxWindowIDRef exitButton = wxWindow::NewControlId();
};

const DialogIds& Ids() {
    static const DialogIds ids;
    return ids;
}

// What ShowModal returns for the way the workflow ended.
int ModalResultOf(UpdateEnd end) { return end == UpdateEnd::Done ? wxID_OK : wxID_ABORT; }

const long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER;
const wxSize kClientSizeDu(366, 235);
const wxSize kGaugeSizeDu(50, 7);
const wxSize kStatusSize(129, 33);

}  // namespace

UpdateDialog::UpdateDialog(wxWindow* parent, DeviceRecord record, wxWindowID /*id*/, const wxPoint& /*pos*/,
                           const wxSize& /*size*/) {
    const DialogIds& ids = Ids();

    // 1. Window, layout, handlers (the timers are the runner's).
    Create(parent, wxID_ANY, "FW Updater", wxDefaultPosition, wxDefaultSize, kDialogStyle, "wxID_ANY");
    BuildLayout(parent);
    Centre(wxBOTH);

    Bind(wxEVT_BUTTON, &UpdateDialog::OnBegin, this, ids.beginButton);
    Bind(wxEVT_BUTTON, &UpdateDialog::OnExit, this, ids.exitButton);
    Bind(wxEVT_CHECKBOX, &UpdateDialog::OnIndicatorClicked, this, ids.readCheckBox);
    Bind(wxEVT_CHECKBOX, &UpdateDialog::OnIndicatorClicked, this, ids.rebootCheckBox);
    Bind(wxEVT_CLOSE_WINDOW, &UpdateDialog::OnClose, this);

    // 2., 3. The record and whether the device sits in its bootloader.
    deviceRecord = record;

    // 4. A device in its bootloader is only flashed.
    if (IsBootloaderRecord(deviceRecord)) {
        readCheckBox->Disable();
        writeCheckBox->Disable();
        rebootCheckBox->Disable();
        readGauge->Disable();
        writeGauge->Disable();
    }

    // 5. The device model (made by the runner); its link starts at once.
    UpdateView& view = *this;
    UpdateRunner::BurnListener& burnListener = *this;
    runner = std::make_unique<UpdateRunner>(deviceRecord, view, &infoLabels, &burnListener);
    runner->Workflow().KeepHistory("window");
    // Once the dialog is up: settings saved before an earlier update that
    // were not all written back are offered first.
    CallAfter(&UpdateDialog::OfferRestore);

    // 6. Title: what runs and what is going to be installed.
    SetTitle(wxString(FieldText(deviceRecord.name)) + ": " + wxString(FieldText(deviceRecord.deviceFirmwareName)) +
             "  -->  " + wxString(FieldText(deviceRecord.imageName)));
    FitTitle(*this);
}

void UpdateDialog::BuildLayout(wxWindow* parent) {
    const DialogIds& ids = Ids();
    SetClientSize((parent ? parent : static_cast<wxWindow*>(this))->ConvertDialogToPixels(kClientSizeDu));

    outerPanel = new wxPanel(this, ids.outerPanel, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PANEL1");
    outerSizer = new wxStaticBoxSizer(wxHORIZONTAL, outerPanel, wxEmptyString);

    innerPanel =
        new wxPanel(outerPanel, ids.innerPanel, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PANEL2");
    wxGridSizer* grid = new wxGridSizer(6, 2, 0, 0);
    const wxSize gaugeSize = innerPanel->ConvertDialogToPixels(kGaugeSizeDu);
    auto checkBox = [&](wxWindowID id, const wxString& label, const char* name) {
        wxCheckBox* box = new wxCheckBox(innerPanel, id, label, wxDefaultPosition, wxDefaultSize, wxCHK_3STATE,
                                         wxDefaultValidator, name);
        box->Set3StateValue(wxCHK_UNCHECKED);
        grid->Add(box, 1, wxALL | wxEXPAND, 5);
        return box;
    };
    auto gauge = [&](wxWindowID id, const char* name) {
        wxGauge* g = new wxGauge(innerPanel, id, 100, wxDefaultPosition, gaugeSize, wxGA_HORIZONTAL | wxGA_SMOOTH,
                                 wxDefaultValidator, name);
        grid->Add(g, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        return g;
    };
    auto emptyCell = [&] { grid->Add(0, 0, 1, wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 5); };

    readCheckBox = checkBox(ids.readCheckBox, "Read settings", "ID_CHECKBOX1");
    readGauge = gauge(ids.readGauge, "ID_GAUGE2");
    burnCheckBox = checkBox(ids.burnCheckBox, "Burning flash", "ID_CHECKBOX2");
    burnGauge = gauge(ids.burnGauge, "ID_GAUGE1");
    rebootCheckBox = checkBox(ids.rebootCheckBox, "Wait for device boot up.", "ID_CHECKBOX3");
    emptyCell();
    writeCheckBox = checkBox(ids.writeCheckBox, "Writing settings", "ID_CHECKBOX4");
    writeGauge = gauge(ids.writeGauge, "ID_GAUGE3");
    statusText = new wxStaticText(innerPanel, ids.statusText, wxEmptyString, wxDefaultPosition, kStatusSize, 0,
                                  "ID_STATICTEXT1");
    grid->Add(statusText, 1, wxALL | wxEXPAND, 5);
    emptyCell();
    beginButton = new wxButton(innerPanel, ids.beginButton, "Begin Update", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "ID_BUTTON1");
    grid->Add(beginButton, 1, wxALL | wxEXPAND, 5);
    exitButton = new wxButton(innerPanel, ids.exitButton, "Exit", wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "ID_BUTTON3");
    grid->Add(exitButton, 1, wxALL | wxEXPAND, 5);
    innerPanel->SetSizer(grid);
    grid->Fit(innerPanel);
    grid->SetSizeHints(innerPanel);
    // A border as the other column has: GTK gives the box no margin of its
    // own at its sides and bottom, and the panel covered its frame there.
    outerSizer->Add(innerPanel, 0, wxEXPAND | wxALL, 5);

    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer* infoBox = new wxStaticBoxSizer(wxVERTICAL, outerPanel, "Device Info");
    auto infoRow = [&](const wxString& label, wxWindowID id, const char* name) {
        wxStaticBoxSizer* row = new wxStaticBoxSizer(wxHORIZONTAL, infoBox->GetStaticBox(), label);
        wxStaticText* text =
            new wxStaticText(row->GetStaticBox(), id, "N/A", wxDefaultPosition, wxDefaultSize, 0, name);
        row->Add(text, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        infoBox->Add(row, 0, wxALL | wxEXPAND, 5);
        return text;
    };
    infoLabels.deviceFw = infoRow("Device FW", wxID_ANY, "wxID_ANY");
    infoLabels.serialNumber = infoRow("Device Serial Number", ids.serialNumberLabel, "ID_STATICTEXT6");
    infoLabels.imei = infoRow("IMEI", ids.imeiLabel, "ID_STATICTEXT3");
    infoLabels.gsmFw = infoRow("GSM FW", ids.gsmFwLabel, "ID_STATICTEXT4");
    infoLabels.gpsFw = infoRow("GPS FW", ids.gpsFwLabel, "ID_STATICTEXT5");
    infoLabels.srdFw = infoRow("SRD FW", ids.srdFwLabel, "ID_STATICTEXT7");
    column->Add(infoBox, 1, wxALL | wxEXPAND, 5);
    outerSizer->Add(column, 1, 0, 0);

    outerPanel->SetSizer(outerSizer);
    outerSizer->Fit(outerPanel);
    outerSizer->SetSizeHints(outerPanel);
    // The size above, unless the layout needs more with this display's
    // font: then the layout's, so that nothing is cut at the edges.
    const wxSize needed = outerSizer->GetMinSize();
    SetMinClientSize(needed);
    wxSize client = GetClientSize();
    client.IncTo(needed);
    SetClientSize(client);
}

UpdateDialog::~UpdateDialog() {
    // The runner ends the access, stops the device's link and frees what
    // its events still carry, while the widgets it may touch still exist.
    destroying = true;
    runner.reset();
}

// ----- Controls and timers -----

void UpdateDialog::OnBegin(wxCommandEvent&) { runner->Begin(); }

void UpdateDialog::OfferRestore() {
    if (destroying || !IsShown()) return;
    runner->OfferRestore();
    // Nothing is flashed: the title says what happens instead.
    if (runner->Workflow().Restoring()) {
        SetTitle(wxString(FieldText(deviceRecord.name)) + ": restoring the saved settings");
        FitTitle(*this);
    }
}

void UpdateDialog::OnExit(wxCommandEvent&) {
    runner->Workflow().ExitPressed();
    Close(false);
}

void UpdateDialog::OnIndicatorClicked(wxCommandEvent&) {}

void UpdateDialog::OnClose(wxCloseEvent& event) {
    const UpdateWorkflow& workflow = runner->Workflow();
    if (workflow.CanClose()) {
        const int result = ModalResultOf(workflow.Ending());
        if (IsModal()) {
            EndModal(result);
        } else {
            SetReturnCode(result);
            Hide();
        }
        return;
    }
    // The workflow runs: the dialog stays open.
    if (event.CanVeto()) event.Veto();
}

void UpdateDialog::OnBurnProgress(int percent) {
    if (percent < 0 || percent > burnGauge->GetRange()) return;
    burnGauge->SetValue(percent);
    // Drawn now: while the link is lost the window's loop is held, and the
    // burn goes on meanwhile.
    burnGauge->Update();
}

// ----- UpdateView -----

wxCheckBox* UpdateDialog::CheckBoxOf(UpdateStep step) const {
    switch (step) {
    case UpdateStep::Read:
        return readCheckBox;
    case UpdateStep::Burn:
        return burnCheckBox;
    case UpdateStep::Reboot:
        return rebootCheckBox;
    case UpdateStep::Write:
        return writeCheckBox;
    }
    return burnCheckBox;
}

void UpdateDialog::RunStarted() {
    beginButton->Disable();
    exitButton->Disable();
    statusText->SetLabel("Processing, please wait...");
}

void UpdateDialog::SettingsKept(bool kept) {
    readCheckBox->Show(kept);
    readGauge->Show(kept);
    writeCheckBox->Show(kept);
    writeGauge->Show(kept);
}

void UpdateDialog::StepMarked(UpdateStep step, StepMark mark) {
    const wxCheckBoxState state = mark == StepMark::Checked        ? wxCHK_CHECKED
                                  : mark == StepMark::Undetermined ? wxCHK_UNDETERMINED
                                                                   : wxCHK_UNCHECKED;
    CheckBoxOf(step)->Set3StateValue(state);
}

void UpdateDialog::ReadProgressed(int percent) { readGauge->SetValue(percent); }

void UpdateDialog::WriteBegan(int entries) { writeGauge->SetRange(entries); }

void UpdateDialog::WriteProgressed(int written) {
    if (written >= 0 && written <= writeGauge->GetRange()) writeGauge->SetValue(written);
}

void UpdateDialog::WriteRefused(unsigned recordId) {
    // The words say index, the number is the record id; users have always
    // read it so, and the text stays.
    ShowMessageBox(wxString::Format("Write abort at index %u", recordId), "Error!", wxOK | wxCENTRE, this);
}

void UpdateDialog::CopyNotOffered(const std::string& why) {
    ShowMessageBox(wxString::FromUTF8(why), "Error!", wxOK | wxCENTRE, nullptr);
}

void UpdateDialog::RunSucceeded() {
    statusText->SetLabel("Processing, Ok!");
    if (goOnAfterSuccess) return;
    // A restore flashed nothing: it is no update.
    const char* text = runner->Workflow().Restoring() ? "Settings restored!" : "Update Ok!";
    ShowMessageBox(text, "Succeeded!", wxOK | wxCENTRE, this);
}

void UpdateDialog::RunFailed(const std::string& message) {
    runFailed = true;
    ShowMessageBox(wxString::FromUTF8(message), "Error!", wxOK | wxCENTRE, nullptr);
}

void UpdateDialog::RunEnded(UpdateEnd end) {
    // After a failure the dialog closes as its error box left it; any other
    // end gives "Exit" back first.
    if (!runFailed) exitButton->Enable();
    SetReturnCode(ModalResultOf(end));
    Close(false);
}

bool UpdateDialog::AskPassword(std::string& password) {
    // The entry field masks what is typed; the text is handed to the device
    // and never shown or kept.
    wxPasswordEntryDialog prompt(this, "Password query", "Enter password", wxEmptyString, wxOK | wxCANCEL | wxCENTRE,
                                 wxDefaultPosition);
    FitTitle(prompt);
    prompt.Centre();
    if (prompt.ShowModal() != wxID_OK) return false;
    wxString entered = prompt.GetValue();
    prompt.SetValue(wxEmptyString);
    password = entered.utf8_string();
    for (wxString::iterator it = entered.begin(); it != entered.end(); ++it) *it = wxUniChar(0);
    return true;
}

bool UpdateDialog::AskRestore(const std::string& question) {
    return ShowMessageBox(wxString::FromUTF8(question), "Restore settings", wxYES_NO | wxCENTRE, this) == wxYES;
}
