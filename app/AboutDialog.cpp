#include "app/AboutDialog.h"

#include <wx/artprov.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "app/AppVersion.h"

namespace {

BrowserLauncher& CurrentBrowserLauncher() {
    static BrowserLauncher launcher;
    return launcher;
}

bool OpenInBrowser(const wxString& url) {
    const BrowserLauncher& launcher = CurrentBrowserLauncher();
    if (launcher) return launcher(url);
    return wxLaunchDefaultBrowser(url);
}

}  // namespace

void SetBrowserLauncher(BrowserLauncher launcher) { CurrentBrowserLauncher() = std::move(launcher); }

wxString AboutVersionText() { return MRQ_APP_NAME " " MRQ_APP_VERSION; }

wxString NoticesText() {
    wxString text;
    text << "Library name"
         << "\t"
         << "Licence"
         << "\t\t\t\t"
         << "License source";
    text << "\r\n-------------\t------------------------------------\t"
            "-----------------------------------------------------------------------------";
    text << "\r\nwxWidgets\twxWindows Library Licence, V3.1\thttps://www.wxwidgets.org/about/licence/";
    text << "\r\ntinyxml\t\tzlib license\t\t\thttps://opensource.org/license/zlib";
    text << "\r\nhidapi\t\tGNU GPL v3.0\t\t\thttps://www.gnu.org/licenses/gpl-3.0.html";
    text << "\r\nlibwav\t\tMozilla Public License V2.0\t\thttps://www.mozilla.org/en-US/MPL/2.0/";
    return text;
}

AboutDialog::AboutDialog(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    upperPanelId = NewControlId();
    bitmapId = NewControlId();
    textId = NewControlId();
    lowerPanelId = NewControlId();
    okId = NewControlId();

    Create(parent, id, "Notices for open source software", pos, size, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);

    upperPanel = new wxPanel(this, upperPanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PANEL1");
    upperPanel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    auto* upperSizer = new wxBoxSizer(wxVERTICAL);
    upperSizer->Add(new wxStaticText(upperPanel, wxID_ANY, AboutVersionText(), wxDefaultPosition, wxDefaultSize, 0,
                                     "ID_VERSIONTEXT"),
                    0, wxALL, 5);
    auto* rowSizer = new wxBoxSizer(wxHORIZONTAL);
    infoBitmap = new wxStaticBitmap(upperPanel, bitmapId,
                                    wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_OTHER, wxDefaultSize),
                                    wxDefaultPosition, wxDefaultSize, 0, "ID_STATICBITMAP1");
    rowSizer->Add(infoBitmap, 0, wxALL | wxALIGN_CENTER_VERTICAL, 1);
    noticesText = new wxTextCtrl(upperPanel, textId, wxEmptyString, wxDefaultPosition,
                                 upperPanel->ConvertDialogToPixels(wxSize(480, 60)),
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxTE_NO_VSCROLL | wxTE_AUTO_URL |
                                     wxTE_PROCESS_TAB | wxTE_PROCESS_ENTER | wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE,
                                 wxDefaultValidator, "ID_TEXTCTRL1");
    noticesText->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    rowSizer->Add(noticesText, 5, wxALL | wxEXPAND, upperPanel->ConvertDialogToPixels(wxSize(5, 0)).GetWidth());
    upperSizer->Add(rowSizer, 1, wxALL | wxEXPAND, 1);
    upperPanel->SetSizer(upperSizer);
    upperSizer->Fit(upperPanel);
    upperSizer->SetSizeHints(upperPanel);
    dialogSizer->Add(upperPanel, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 5);

    lowerPanel = new wxPanel(this, lowerPanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PANEL3");
    auto* lowerSizer = new wxBoxSizer(wxHORIZONTAL);
    okButton =
        new wxButton(lowerPanel, okId, "OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "ID_BUTTON1");
    lowerSizer->Add(okButton, 0, wxALL, 5);
    lowerPanel->SetSizer(lowerSizer);
    lowerSizer->Fit(lowerPanel);
    lowerSizer->SetSizeHints(lowerPanel);
    dialogSizer->Add(lowerPanel, 0, wxALL | wxALIGN_RIGHT, 5);

    SetSizer(dialogSizer);
    dialogSizer->Fit(this);
    dialogSizer->SetSizeHints(this);

    noticesText->Bind(wxEVT_TEXT_URL, &AboutDialog::OnUrl, this);
    Bind(wxEVT_BUTTON, &AboutDialog::OnOk, this, okId);

    noticesText->SetValue(NoticesText());
}

void AboutDialog::OnUrl(wxTextUrlEvent& event) {
    const wxMouseEvent& mouse = event.GetMouseEvent();
    if (mouse.Moving()) return;
    if (!mouse.LeftDown()) return;
    OpenInBrowser(noticesText->GetRange(event.GetURLStart(), event.GetURLEnd()));
}

void AboutDialog::OnOk(wxCommandEvent&) { Close(); }
