/*
 * Builds the About window and opens the licence addresses clicked in it. The constructor lays out
 * the version line and the notices table above the OK button, then fills the table from
 * NoticesText. A click on an address goes from OnUrl to OpenInBrowser, which uses the process-wide
 * launcher when SetBrowserLauncher has stored one and the default browser otherwise. The launcher
 * is looked up at each click, so it can be replaced while a dialog is open.
 */
#include "app/AboutDialog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <wx/artprov.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "app/AppVersion.h"

namespace {

// A function-local static is built on first use, so the launcher exists however early
// SetBrowserLauncher is called.
BrowserLauncher& CurrentBrowserLauncher() {
    static BrowserLauncher launcher;
    return launcher;
}

bool OpenInBrowser(const wxString& url) {
    const BrowserLauncher& launcher = CurrentBrowserLauncher();
    // Calling an empty std::function throws, so it is tested first.
    if (launcher) return launcher(url);
    return wxLaunchDefaultBrowser(url);
}

}  // namespace

void SetBrowserLauncher(BrowserLauncher launcher) { CurrentBrowserLauncher() = std::move(launcher); }

wxString AboutVersionText() { return MRQ_APP_NAME " " MRQ_APP_VERSION; }

wxString NoticesText() {
    // What the program links, under the licence the package's copyright
    // file gives it (packaging/deb/copyright): hidapi is offered under a
    // choice of licences, and the package takes the BSD one. Columns padded
    // with blanks, shown in a fixed-width font, so that they line up.
    struct Notice {
        const char* library;
        const char* licence;
        const char* source;
    };
    static const Notice kNotices[] = {
        {"Library name", "Licence", "Licence source"},
        {"wxWidgets", "wxWindows Library Licence, V3.1", "https://www.wxwidgets.org/about/licence/"},
        {"hidapi", "BSD 3-clause licence", "https://github.com/libusb/hidapi/blob/master/LICENSE-bsd.txt"},
    };
    // The heading row counts too: "Library name" sets the first width, 12, and the wxWidgets row
    // the second, 31.
    size_t libraryWidth = 0, licenceWidth = 0, sourceWidth = 0;
    for (const Notice& n : kNotices) {
        libraryWidth = std::max(libraryWidth, std::strlen(n.library));
        licenceWidth = std::max(licenceWidth, std::strlen(n.licence));
        sourceWidth = std::max(sourceWidth, std::strlen(n.source));
    }
    // Pads a cell to its column's width plus two blanks: hidapi gets 12 + 2 - 6 = 8, so its
    // licence starts at offset 14 like the others. The sizes are unsigned, so pass only texts
    // measured above or rules of exactly that width; a longer one could wrap the subtraction
    // round.
    const auto row = [&](const std::string& library, const std::string& licence, const std::string& source) {
        return library + std::string(libraryWidth + 2 - library.size(), ' ') + licence +
               std::string(licenceWidth + 2 - licence.size(), ' ') + source;
    };
    std::string text = row(kNotices[0].library, kNotices[0].licence, kNotices[0].source);
    text += "\r\n" + row(std::string(libraryWidth, '-'), std::string(licenceWidth, '-'), std::string(sourceWidth, '-'));
    for (size_t i = 1; i < sizeof kNotices / sizeof kNotices[0]; ++i)
        text += "\r\n" + row(kNotices[i].library, kNotices[i].licence, kNotices[i].source);
    return wxString::FromUTF8(text);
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
    // Fixed width: the table's columns are blanks, not tabs.
    noticesText->SetFont(wxFontInfo(noticesText->GetFont().GetPointSize()).Family(wxFONTFAMILY_TELETYPE));
    rowSizer->Add(noticesText, 5, wxALL | wxEXPAND, upperPanel->ConvertDialogToPixels(wxSize(5, 0)).GetWidth());
    upperSizer->Add(rowSizer, 1, wxALL | wxEXPAND, 1);
    upperPanel->SetSizer(upperSizer);
    upperSizer->Fit(upperPanel);
    upperSizer->SetSizeHints(upperPanel);
    // Only the upper panel has a proportion, so height gained by resizing goes to the table and
    // the OK button's row keeps its own.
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
    // Fit gives the dialog the size its contents need, in place of the one passed in, and
    // SetSizeHints makes that the minimum.
    dialogSizer->Fit(this);
    dialogSizer->SetSizeHints(this);

    noticesText->Bind(wxEVT_TEXT_URL, &AboutDialog::OnUrl, this);
    // okId is a generated id, not wxID_OK, so wxDialog's own handling of the standard OK button
    // does not apply and the click must be bound.
    Bind(wxEVT_BUTTON, &AboutDialog::OnOk, this, okId);

    noticesText->SetValue(NoticesText());
}

void AboutDialog::OnUrl(wxTextUrlEvent& event) {
    const wxMouseEvent& mouse = event.GetMouseEvent();
    // The control reports mouse events of other kinds over an address too, movement included.
    // Acting on the left press alone opens the browser once per click, not again on the release.
    if (mouse.Moving()) return;
    if (!mouse.LeftDown()) return;
    OpenInBrowser(noticesText->GetRange(event.GetURLStart(), event.GetURLEnd()));
}

// Closing a modal wxDialog this way ends it with wxID_CANCEL; the main window ignores the result.
void AboutDialog::OnOk(wxCommandEvent&) { Close(); }
