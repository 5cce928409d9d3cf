// The windows fit their work: every header, title and hint shows its text
// whole, nothing sits past a window's edge, and the main window remembers
// its size, position and column widths. The sizes are read from the widgets
// and held against the texts' extents in the fonts they are drawn in.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/weakref.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/GuiTestSupport.h"
#include "tests/support/HistorySamples.h"
#include "tests/app/CloseRequest.h"
#include "tests/app/DialogExpectations.h"
#include "app/AboutDialog.h"
#include "app/HistoryDialog.h"
#include "app/MainFrame.h"
#include "sim/FamilyDevice.h"
#include "sim/Scenario.h"
#include "sim/SimBus.h"
#include "update/HistoryBrowser.h"
#include "app/MessageBoxes.h"
#include "app/UpdateDialog.h"
#include "update/UpdateHistory.h"

namespace {

int TextWidth(const wxWindow& window, const wxString& text, const wxFont& font) {
    int width = 0, height = 0;
    window.GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
    return width;
}

// The generic list's header: a child window of its own, with its font.
const wxWindow* HeaderOf(const wxListCtrl* list) {
    for (const wxWindow* child : list->GetChildren())
        if (child->GetName() == "wxlistctrlcolumntitles") return child;
    return nullptr;
}

wxString HeaderText(const wxListCtrl* list, int column) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(column, item);
    return item.GetText();
}

// The header draws its label 5 pixels in from each side of its column and
// cuts it (with an ellipsis) where it does not fit; a row draws its text 4
// pixels in.
void ExpectHeadersAndCellsWhole(const wxListCtrl* list) {
    const wxWindow* header = HeaderOf(list);
    ASSERT_NE(header, nullptr);
    for (int column = 0; column < list->GetColumnCount(); ++column) {
        const wxString title = HeaderText(list, column);
        EXPECT_GE(list->GetColumnWidth(column), TextWidth(*header, title, header->GetFont()) + 10)
            << "header \"" << title << "\" is cut";
        for (long row = 0; row < list->GetItemCount(); ++row) {
            const wxString cell = list->GetItemText(row, column);
            EXPECT_GE(list->GetColumnWidth(column), TextWidth(*list, cell, list->GetFont()) + 8)
                << "cell \"" << cell << "\" of column \"" << title << "\" is cut";
        }
    }
}

int ColumnsWidth(const wxListCtrl* list) {
    int total = 0;
    for (int column = 0; column < list->GetColumnCount(); ++column) total += list->GetColumnWidth(column);
    return total;
}

// The width the rows are shown in: the client width of the generic list's
// inner window, which scrolls (without its vertical scroll bar).
int RowsViewWidth(const wxListCtrl* list) {
    for (const wxWindow* child : list->GetChildren())
        if (child != HeaderOf(list)) return child->GetClientSize().x;
    return 0;
}

// Nothing past the window's edges: every shown window inside its parent's
// client area, and no sizer asking for more room than its window has.
void ExpectNothingCut(const wxWindow* window) {
    for (const wxWindow* child : window->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel()) continue;
        // The generic list's header and rows fill it whole; its client size
        // leaves room for scroll bars of its own that it never shows.
        const wxRect inner(wxPoint(0, 0),
                           dynamic_cast<const wxListCtrl*>(window) ? window->GetSize() : window->GetClientSize());
        const wxRect rect(child->GetPosition(), child->GetSize());
        EXPECT_TRUE(inner.Contains(rect))
            << child->GetName() << " (" << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height
            << ") lies outside " << window->GetName() << " (" << inner.width << "x" << inner.height << ")";
        ExpectNothingCut(child);
    }
    // A box's frame is not covered: what it holds keeps off its edges (GTK
    // gives a box no margin of its own on the sides and bottom).
    for (const wxWindow* box : window->GetChildren()) {
        if (!dynamic_cast<const wxStaticBox*>(box) || !box->IsShown()) continue;
        wxRect frame = box->GetRect();
        for (const wxWindow* child : window->GetChildren()) {
            const wxRect rect = child->GetRect();
            if (child == box || !child->IsShown() || !frame.Contains(rect)) continue;
            EXPECT_TRUE(wxRect(frame).Deflate(1).Contains(rect))
                << child->GetName() << " covers the frame of a box in " << window->GetName();
        }
    }
    if (const wxSizer* sizer = window->GetSizer()) {
        const wxSize wanted = const_cast<wxSizer*>(sizer)->GetMinSize();
        EXPECT_LE(wanted.y, window->GetClientSize().y) << window->GetName() << "'s layout is cut at its bottom";
        EXPECT_LE(wanted.x, window->GetClientSize().x) << window->GetName() << "'s layout is cut at its right";
    }
}

// A title bar shows its title in a bold face, beside a close button at
// least: the window must be that wide.
void ExpectTitleWhole(const wxTopLevelWindow* window) {
    const wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold();
    const int needed = TextWidth(*window, window->GetTitle(), bold) + 4 * window->GetCharHeight();
    EXPECT_GE(window->GetSize().x, needed) << "the title \"" << window->GetTitle() << "\" is cut";
}

class WindowFitTest : public ::testing::Test {
protected:
    void SetUp() override { sim::Bus::Instance().Reset(); }
    void TearDown() override {
        Close();
        sim::Bus::Instance().Reset();
    }

    mrq03_configureFrame* Open() {
        frame = new mrq03_configureFrame(nullptr, wxID_ANY);
        frameRef = frame;
        frame->Show();
        return frame;
    }
    void Close() {
        if (frameRef) frameRef->Destroy();
        EXPECT_TRUE(RunEventsUntil([&] { return !frameRef; }, 10000));
    }

    wxListCtrl* List() const { return dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("ID_LISTCTRL1", frame)); }
    wxButton* SelectButton() const { return dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_BUTTON1", frame)); }
    // Every row listed and the devices asked.
    bool WaitForDemo(int rows) {
        return RunEventsUntil([&] { return List()->GetItemCount() == rows && SelectButton()->IsEnabled(); }, 60000);
    }
    // The demo's devices (scripts/demo.scenario); returns how many.
    static int PlugDemo() {
        const int devices = sim::LoadScenarioFile(MRQ_DEMO_SCENARIO);
        EXPECT_EQ(devices, 8);
        return devices;
    }
    // Whether row `row` lies wholly inside the list's visible area.
    bool RowVisible(long row) const {
        wxRect rect;
        if (!List()->GetItemRect(row, rect)) return false;
        return rect.GetTop() >= 0 && rect.GetBottom() < List()->GetClientSize().y;
    }

    mrq03_configureFrame* frame = nullptr;
    wxWeakRef<mrq03_configureFrame> frameRef;
};

TEST_F(WindowFitTest, TheMainWindowKeepsItsFirstSizeAndShowsEveryHeaderAndCellWhole) {
    const int devices = PlugDemo();
    Open();
    ASSERT_TRUE(WaitForDemo(devices));
    EXPECT_EQ(frame->GetClientSize(), wxSize(637, 271));
    ExpectHeadersAndCellsWhole(List());
    // No sideways scrolling: the columns fit the list.
    EXPECT_LE(ColumnsWidth(List()), RowsViewWidth(List()));
    ExpectNothingCut(frame);
}

TEST_F(WindowFitTest, MadeTallerTheListShowsEveryRowOfTheDemoAndTheWindowIsRememberedForTheNextStart) {
    const int devices = PlugDemo();
    Open();
    ASSERT_TRUE(WaitForDemo(devices));
    EXPECT_FALSE(RowVisible(devices - 1)) << "the first size shows the whole demo: the test needs a taller list";

    frame->SetClientSize(wxSize(700, 420));
    frame->Move(60, 50);
    // The user narrows the first column by its header's edge.
    List()->SetColumnWidth(0, 150);
    wxListEvent dragged(wxEVT_LIST_COL_END_DRAG, List()->GetId());
    dragged.SetEventObject(List());
    dragged.SetColumn(0);
    List()->GetEventHandler()->ProcessEvent(dragged);
    RunEventsFor(200);
    for (long row = 0; row < devices; ++row) EXPECT_TRUE(RowVisible(row)) << "row " << row;
    const wxPoint position = frame->GetPosition();
    ExpectNothingCut(frame);
    Close();

    const std::string saved = std::string(std::getenv("XDG_CONFIG_HOME")) + "/mrq03-configure/window.conf";
    EXPECT_TRUE(std::filesystem::exists(saved)) << saved;

    Open();
    EXPECT_EQ(frame->GetClientSize(), wxSize(700, 420));
    EXPECT_EQ(frame->GetPosition(), position);
    ASSERT_TRUE(WaitForDemo(devices));
    // The refresh keeps the width the user gave.
    EXPECT_EQ(List()->GetColumnWidth(0), 150);
    for (long row = 0; row < devices; ++row) EXPECT_TRUE(RowVisible(row)) << "row " << row;
}

TEST_F(WindowFitTest, ARememberedPlaceOffEveryDisplayOrLargerThanItDoesNotHideTheWindow) {
    const wxRect screen = wxDisplay(0u).GetClientArea();
    const struct {
        wxPoint position;
        wxSize size;
    } cases[] = {{{screen.GetRight() + 2000, screen.GetBottom() + 1000}, {637, 271}},
                 {{-3000, 40}, {637, 271}},
                 {{20, 20}, {screen.width * 3, screen.height * 2}}};
    for (const auto& c : cases) {
        Open();
        frame->SetClientSize(c.size);
        frame->Move(c.position);
        Close();
        Open();
        const wxRect rect = frame->GetRect();
        EXPECT_TRUE(screen.Contains(rect))
            << c.position.x << "," << c.position.y << " " << c.size.x << "x" << c.size.y << " came back as " << rect.x
            << "," << rect.y << " " << rect.width << "x" << rect.height;
        Close();
    }
}

TEST_F(WindowFitTest, TheNoAccessHintTakesOneLineAndShowsItWhole) {
    auto denied = std::make_shared<sim::SimDevice>(DEVICE_VENDOR_ID, 7, L"5", L"Warden Pro");
    denied->SetAccessDenied(true);
    sim::Bus::Instance().Plug(denied);
    const int devices = 1 + PlugDemo();
    Open();
    ASSERT_TRUE(WaitForDemo(devices));
    auto* hint = dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("ID_ACCESSHINT", frame));
    ASSERT_TRUE(hint && hint->IsShown());
    EXPECT_LT(hint->GetSize().y, 2 * hint->GetCharHeight()) << "more than one line";
    EXPECT_GE(hint->GetSize().x, TextWidth(*hint, hint->GetLabelText(), hint->GetFont())) << "cut";
    EXPECT_EQ(hint->GetLabelText().Find('\n'), wxNOT_FOUND);
    ExpectNothingCut(frame);
}

// Each box the program shows, and the image chooser, is as wide as its
// title; the boxes' texts are the program's own.
TEST_F(WindowFitTest, BoxesAndTheImageChooserAreAsWideAsTheirTitles) {
    const struct {
        const char* caption;
        const char* text;
        long style;
    } boxes[] = {{"Succeeded!", "Update Ok!", wxOK},
                 {"Succeeded!", "Settings restored!", wxOK},
                 {"Error!", "Code (50)", wxOK},
                 {"Restore settings", "Write the saved settings back?", wxYES_NO},
                 {"Firmwares", "QF1A.01.047.0000", wxOK},
                 {"Device access", "All devices can be opened.", wxOK | wxICON_INFORMATION}};
    for (const auto& box : boxes) {
        bool seen = false;
        auto check = [&](wxMessageDialogBase* dialog) {
            seen = true;
            EXPECT_EQ(dialog->GetTitle(), box.caption);
            ExpectTitleWhole(dialog);
            ExpectNothingCut(dialog);
        };
        wxTEST_DIALOG(ShowMessageBox(box.text, box.caption, box.style | wxCENTRE),
                      ExpectChecked<wxMessageDialogBase>(check, box.style & wxYES_NO ? wxID_YES : wxID_OK));
        EXPECT_TRUE(seen) << box.caption;
    }

    // The chooser of a device in its bootloader: two short names.
    sim::Bus::Instance().Plug(std::make_shared<sim::SimDevice>(DEVICE_VENDOR_ID, 9, L"12345678", L"Bastion Pro"));
    Open();
    ASSERT_TRUE(WaitForDemo(1));
    bool chooserSeen = false;
    auto check = [&](wxSingleChoiceDialog* dialog) {
        chooserSeen = true;
        EXPECT_EQ(dialog->GetTitle(), "Choose correct firmware from the list.");
        ExpectTitleWhole(dialog);
        ExpectNothingCut(dialog);
        // Shown for a moment, so that the toolkit lays its list out (and
        // says so if the list is given too little room).
        dialog->Show();
        RunEventsFor(200);
        dialog->Hide();
    };
    wxTEST_DIALOG(PressButton(SelectButton()), ExpectChecked<wxSingleChoiceDialog>(check, wxID_CANCEL));
    EXPECT_TRUE(chooserSeen);
}

DeviceRecord BootloaderRecord() {
    DeviceRecord r{};
    r.vendorId = DEVICE_VENDOR_ID;
    r.productId = 9;
    std::wcsncpy(r.serial, L"1.0.0.0.0.0.A", 19);
    std::wcsncpy(r.name, L"WARDEN", 99);
    std::wcsncpy(r.imageName, L"QF4P.01.075.0000", 19);
    r.imageIndex = 18;
    return r;
}

TEST_F(WindowFitTest, TheUpdateDialogAndTheAboutBoxHaveNothingCutAtTheirEdges) {
    {
        UpdateDialog dialog(nullptr, BootloaderRecord());
        dialog.Show();
        RunEventsFor(200);
        // The size it is given, or more where its layout needs it.
        EXPECT_GE(dialog.GetClientSize().x, dialog.ConvertDialogToPixels(wxSize(366, 235)).x);
        EXPECT_GE(dialog.GetClientSize().y, dialog.ConvertDialogToPixels(wxSize(366, 235)).y);
        ExpectNothingCut(&dialog);
        ExpectTitleWhole(&dialog);
        dialog.Hide();
    }
    AboutDialog about(nullptr, -1);
    about.Show();
    RunEventsFor(200);
    ExpectNothingCut(&about);
    ExpectTitleWhole(&about);
}

TEST_F(WindowFitTest, TheHistoryWindowShowsEveryColumnAndHeaderWhole) {
    const UpdateHistory history = UpdateHistory::ForUser();
    std::string error;
    ASSERT_TRUE(history.Append(NotWrittenBackRecord(9, "10000009", "2026-12-14T08:00:00.000Z"), error)) << error;
    ASSERT_TRUE(history.Append(NotWrittenBackRecord(4, "10000004", "2026-12-15T08:00:00.000Z"), error)) << error;
    HistoryDialog dialog(nullptr, ListHistory(history, SettingsCopyStore::ForUser()),
                         [] { return std::vector<const DeviceRecord*>(); });
    dialog.Show();
    RunEventsFor(200);
    auto* list = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("ID_HISTORYLIST", &dialog));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 2);
    ExpectHeadersAndCellsWhole(list);
    // Every column in view, OUTCOME and the last included.
    EXPECT_LE(ColumnsWidth(list), RowsViewWidth(list));
    ExpectNothingCut(&dialog);
    ExpectTitleWhole(&dialog);
    dialog.Hide();
}

// The first listing asks every running device in turn, most of a second
// each: a close asked for meanwhile takes the window away at once, and the
// devices not asked yet are not asked.
TEST_F(WindowFitTest, ClosedWhileTheDevicesAreAskedTheWindowGoesAtOnce) {
    std::vector<std::shared_ptr<sim::FamilyDevice>> family;
    for (int i = 0; i < 6; ++i) {
        const std::wstring serial = std::to_wstring(10000030 + i);
        family.push_back(sim::FamilyDevice::Make(4, serial.c_str(), L"Warden", 30 + i, "QF1A.01.040.0000"));
        family.back()->PlugRunning();
    }
    Open();
    // Once the window shows, from another thread, while the refresh holds
    // this one.
    ASSERT_TRUE(RunEventsUntil([&] { return frame->IsShownOnScreen(); }, 5000));
    std::atomic<bool> asked{false};
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        AskToClose("mrq03-configure");
        asked = true;
    });
    const wxStopWatch clock;
    ASSERT_TRUE(RunEventsUntil([&] { return asked && (!frameRef || !frameRef->IsShown()); }, 30000));
    const long hiddenAfterMs = clock.Time() - 1200;
    closer.join();
    EXPECT_TRUE(RunEventsUntil([&] { return !frameRef; }, 5000));
    // One probe at most finishes after the request (each is under a second
    // and a half on the simulated bus).
    EXPECT_LT(hiddenAfterMs, 1500);
    size_t asked_devices = 0;
    for (const auto& device : family) asked_devices += device->Application()->ReportsWritten() > 0 ? 1 : 0;
    EXPECT_LT(asked_devices, family.size()) << "every device was asked after the close";
}

}  // namespace
