#include "app/ColumnFit.h"

#include <algorithm>

namespace {

// The header draws its label 5 pixels in from either side of the column;
// the rows draw their text 4 pixels in. A few pixels more keep a text off
// the column rule.
constexpr int kHeaderMargin = 2 * 5 + 4;
constexpr int kCellMargin = 2 * 4 + 6;

int TextWidth(const wxWindow& window, const wxString& text) {
    int width = 0, height = 0;
    const wxFont font = window.GetFont();
    window.GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
    return width;
}

}  // namespace

const wxWindow& ListHeaderWindow(const wxListCtrl& list) {
    // The generic list names its header window so.
    for (const wxWindow* child : list.GetChildren())
        if (child->GetName() == "wxlistctrlcolumntitles") return *child;
    return list;
}

int FittedColumnWidth(const wxListCtrl& list, int column) {
    wxListItem header;
    header.SetMask(wxLIST_MASK_TEXT);
    if (!list.GetColumn(column, header)) return 0;
    int width = TextWidth(ListHeaderWindow(list), header.GetText()) + kHeaderMargin;
    for (long row = 0; row < list.GetItemCount(); ++row)
        width = std::max(width, TextWidth(list, list.GetItemText(row, column)) + kCellMargin);
    return width;
}

int FitColumnsToTexts(wxListCtrl& list) {
    int total = 0;
    for (int column = 0; column < list.GetColumnCount(); ++column) {
        const int width = FittedColumnWidth(list, column);
        list.SetColumnWidth(column, width);
        total += width;
    }
    return total;
}
