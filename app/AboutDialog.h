// The About box: the program's version, and the notices of the open-source
// libraries the program uses with clickable licence addresses.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/windowid.h>

#include <functional>

// Opens an address in a browser; returns false when it could not.
using BrowserLauncher = std::function<bool(const wxString& url)>;

// Replaces how a clicked address is opened (tests watch it instead of a
// browser starting). An empty launcher restores the default browser.
void SetBrowserLauncher(BrowserLauncher launcher);

// The program's name and version, shown above the notices.
wxString AboutVersionText();

// The notices table: tab-separated columns, CR LF between lines.
wxString NoticesText();

class AboutDialog : public wxDialog {
public:
    AboutDialog(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

private:
    void OnUrl(wxTextUrlEvent& event);
    void OnOk(wxCommandEvent& event);

    wxButton* okButton = nullptr;
    wxPanel* upperPanel = nullptr;
    wxPanel* lowerPanel = nullptr;
    wxStaticBitmap* infoBitmap = nullptr;
    wxTextCtrl* noticesText = nullptr;

    wxWindowIDRef upperPanelId, bitmapId, textId, lowerPanelId, okId;
};
