// Column widths that show every header and every cell whole. The toolkit's
// own fit (wxLIST_AUTOSIZE_USEHEADER) pads some columns by a third of their
// text and, on the last one, can leave the header to be cut by the list's
// edge; these widths come from the texts' extents in the header's and the
// rows' fonts, with the margins the header and the rows draw them with.
#pragma once

#include <wx/listctrl.h>

// The width column `column` needs for its header and every row's text.
int FittedColumnWidth(const wxListCtrl& list, int column);

// Sets every column to its fitted width; returns the sum.
int FitColumnsToTexts(wxListCtrl& list);

// The list's column header (a child window of the generic list), whose
// font the headers are drawn in; the list itself when there is none.
const wxWindow& ListHeaderWindow(const wxListCtrl& list);
