// The program's message boxes and the width a window needs for its title.
// The toolkit's native box on GTK is only as wide as its message, and the
// title bar cuts a title wider than its window ("Succeeded!" over "Update
// Ok!" showed as "S… d!"): these boxes are the toolkit's generic one, made
// wide enough for their title before they are shown.
#pragma once

#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>
#include <wx/generic/msgdlgg.h>

// The width of a title bar that shows `title` whole: the title in a bold
// face a little larger than the window's font (as title bars draw it), and
// room for the bar's buttons.
int TitleBarWidth(const wxWindow& window, const wxString& title);

// Widens a top-level window, never narrows it, so that its title bar shows
// its title whole.
void FitTitle(wxTopLevelWindow& window);

// A message box whose title fits: built, widened and centred when shown.
// Tests see it through wxMessageDialogBase (its caption, message, style).
class TitledMessageDialog : public wxGenericMessageDialog {
public:
    using wxGenericMessageDialog::wxGenericMessageDialog;
    int ShowModal() override;

private:
    bool built_ = false;
};

// As wxMessageBox: the style's buttons, answered with wxOK, wxYES, wxNO or
// wxCANCEL.
int ShowMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent = nullptr);
