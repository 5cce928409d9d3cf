#include "app/MessageBoxes.h"

#include <wx/settings.h>

#include <algorithm>

int TitleBarWidth(const wxWindow& window, const wxString& title) {
    wxFont font = window.GetFont().IsOk() ? window.GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font = font.Bold().Scaled(1.2f);
    int width = 0, height = 0;
    window.GetTextExtent(title, &width, &height, nullptr, nullptr, &font);
    // Close, maximise and minimise buttons of about two lines each, and a
    // margin of a line on either side of the title.
    return width + 8 * height;
}

void FitTitle(wxTopLevelWindow& window) {
    const int wanted = TitleBarWidth(window, window.GetTitle());
    const wxSize size = window.GetSize();
    if (size.x >= wanted) return;
    window.SetMinSize(wxSize(wanted, window.GetMinSize().y));
    window.SetSize(wxSize(wanted, size.y));
    // What a sizer holds is spread over the new width.
    window.Layout();
}

int TitledMessageDialog::ShowModal() {
    if (!built_) {
        built_ = true;
        DoCreateMsgdialog();
        FitTitle(*this);
        Centre(wxBOTH | wxCENTER_FRAME);
    }
    // The generic box's own ShowModal would build it a second time.
    return wxDialog::ShowModal();
}

int ShowMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
    TitledMessageDialog box(parent, message, caption, style);
    switch (box.ShowModal()) {
    case wxID_OK:
        return wxOK;
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    default:
        return wxCANCEL;
    }
}
