// The main window against the simulated bus: layout, refresh scheduling,
// button states, the image choice for a bootloader device and what happens
// around the update dialog.
#include <gtest/gtest.h>

#include <functional>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/choicdlg.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/GuiTestSupport.h"
#include "tests/support/HistorySamples.h"
#include "tests/app/DialogExpectations.h"
#include "app/HistoryDialog.h"
#include "app/MainFrame.h"
#include "sim/FamilyDevice.h"
#include "sim/SimBus.h"
#include "update/SettingsCopy.h"
#include "update/UpdateHistory.h"

namespace {

// The main window with the update dialog replaced by a recorder.
class RecordingFrame : public mrq03_configureFrame {
public:
    RecordingFrame() : mrq03_configureFrame(nullptr, wxID_ANY) {}

    int updateResult = wxID_CANCEL;
    std::vector<DeviceRecord> updated;
    bool shownDuringUpdate = false;
    std::function<void()> duringUpdate;  // runs where the update dialog would

protected:
    int RunUpdateDialog(const DeviceRecord& record) override {
        updated.push_back(record);
        shownDuringUpdate = IsShown();
        if (duringUpdate) duringUpdate();
        return updateResult;
    }
};

struct ChoiceSeen {
    wxString caption;
    std::vector<wxString> choices;
    int preselected = -2;
    std::function<void()> whileShown;
};

// Answers the image choice: picks entry `pick`, or cancels when it is -1.
class ExpectImageChoice : public wxExpectModalBase<wxSingleChoiceDialog, ExpectImageChoice> {
public:
    ExpectImageChoice(int pick, ChoiceSeen* seen) : pick_(pick), seen_(seen) {}

protected:
    int OnInvoked(wxSingleChoiceDialog* dialog) const override {
        seen_->caption = dialog->GetTitle();
        seen_->preselected = dialog->GetSelection();
        for (wxWindow* child : dialog->GetChildren()) {
            if (auto* list = dynamic_cast<wxListBox*>(child)) {
                for (const wxString& s : list->GetStrings()) seen_->choices.push_back(s);
            }
        }
        if (seen_->whileShown) seen_->whileShown();
        if (pick_ < 0) return wxID_CANCEL;
        dialog->SetSelection(pick_);
        return wxID_OK;
    }

private:
    int pick_;
    ChoiceSeen* seen_;
};

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override { sim::Bus::Instance().Reset(); }

    void TearDown() override {
        if (frameRef) frameRef->Destroy();
        EXPECT_TRUE(RunEventsUntil([&] { return !frameRef; }, 5000));
        sim::Bus::Instance().Reset();
    }

    RecordingFrame* Open() {
        frame = new RecordingFrame;
        frameRef = frame;
        frame->Show();
        return frame;
    }

    static void PlugDevice(uint16_t productId, const wchar_t* serial, const wchar_t* product) {
        sim::Bus::Instance().Plug(std::make_shared<sim::SimDevice>(DEVICE_VENDOR_ID, productId, serial, product));
    }
    // A normally running device that another program holds: the probe cannot
    // open it, so its row stays blocked (and the probe gives up quickly).
    static void PlugHeldDevice(uint16_t productId, const wchar_t* serial, const wchar_t* product) {
        auto device = std::make_shared<sim::SimDevice>(DEVICE_VENDOR_ID, productId, serial, product);
        device->SetOpenRefused(true);
        sim::Bus::Instance().Plug(device);
    }

    // A device whose node this user may not open (no udev rule).
    static void PlugDeniedDevice(uint16_t productId, const wchar_t* serial, const wchar_t* product) {
        auto device = std::make_shared<sim::SimDevice>(DEVICE_VENDOR_ID, productId, serial, product);
        device->SetAccessDenied(true);
        sim::Bus::Instance().Plug(device);
    }

    wxStaticText* AccessHint() const {
        return dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("ID_ACCESSHINT", frame));
    }
    // The hint as one line, however the label was wrapped to the window.
    wxString AccessHintText() const {
        wxString text = AccessHint()->GetLabelText();
        text.Replace("\n", " ");
        return text;
    }

    wxListCtrl* List() const { return dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("ID_LISTCTRL1", frame)); }
    wxButton* Button(const char* name) const {
        return dynamic_cast<wxButton*>(wxWindow::FindWindowByName(name, frame));
    }
    wxButton* SelectButton() const { return Button("ID_BUTTON1"); }
    wxButton* RefreshButton() const { return Button("ID_BUTTON3"); }

    bool WaitForRows(int rows) {
        return RunEventsUntil([&] { return List()->GetItemCount() == rows; });
    }
    long SelectedRow() const { return List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

    // Opens the window on `rows` selectable devices and selects the row whose
    // serial begins with `serial`; false when it is not listed.
    bool OpenAndSelect(int rows, const wxString& serial) {
        Open();
        if (!RunEventsUntil([&] { return List()->GetItemCount() == rows && SelectButton()->IsEnabled(); }, 30000))
            return false;
        for (long i = 0; i < rows; ++i)
            if (List()->GetItemText(i, 1).StartsWith(serial)) {
                List()->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                return true;
            }
        return false;
    }
    std::vector<wxString> RowTexts(long row) const {
        std::vector<wxString> texts;
        for (int column = 0; column < 5; ++column) texts.push_back(List()->GetItemText(row, column));
        return texts;
    }

    void Activate(long row) {
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, List()->GetId());
        event.SetEventObject(List());
        event.m_itemIndex = row;
        List()->GetEventHandler()->ProcessEvent(event);
    }

    RecordingFrame* frame = nullptr;
    wxWeakRef<RecordingFrame> frameRef;
};

TEST_F(MainFrameTest, WindowBeforeTheFirstRefresh) {
    Open();
    EXPECT_EQ(frame->GetTitle(), "mrq03-configure");
    EXPECT_EQ(frame->GetClientSize(), wxSize(637, 271));
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
    EXPECT_TRUE(frame->GetIcons().GetIconOfExactSize(48).IsOk());

    ASSERT_NE(List(), nullptr);
    EXPECT_TRUE(List()->InReportView());
    EXPECT_TRUE(List()->HasFlag(wxLC_SINGLE_SEL));
    const char* titles[] = {"Name", "Serial number", "Device", "Device Firmware", "Fw. Aval. From Package"};
    ASSERT_EQ(List()->GetColumnCount(), 5);
    for (int column = 0; column < 5; ++column) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        ASSERT_TRUE(List()->GetColumn(column, item));
        EXPECT_EQ(item.GetText(), titles[column]);
    }
    EXPECT_EQ(List()->GetItemCount(), 0);

    EXPECT_EQ(SelectButton()->GetLabel(), "Select");
    EXPECT_EQ(RefreshButton()->GetLabel(), "Refresh list");
    EXPECT_EQ(Button("ID_BUTTON2")->GetLabel(), "Close");
    EXPECT_NE(wxWindow::FindWindowByName("ID_PANEL1", frame), nullptr);
    EXPECT_FALSE(SelectButton()->IsEnabled());
    EXPECT_FALSE(RefreshButton()->IsEnabled());

    wxMenuBar* menus = frame->GetMenuBar();
    ASSERT_EQ(menus->GetMenuCount(), 2u);
    EXPECT_EQ(menus->GetMenuLabel(0), "&File");
    EXPECT_EQ(menus->GetMenuLabel(1), "Help");
    wxMenu* file = menus->GetMenu(0);
    ASSERT_EQ(file->GetMenuItemCount(), 2u);
    EXPECT_EQ(file->FindItemByPosition(0)->GetItemLabelText(), "Update history");
    EXPECT_EQ(file->FindItemByPosition(1)->GetItemLabelText(), "Quit");
    EXPECT_NE(menus->FindMenuItem("Help", "Firmwares"), wxNOT_FOUND);
    EXPECT_NE(menus->FindMenuItem("Help", "About"), wxNOT_FOUND);
    EXPECT_NE(menus->FindMenuItem("Help", "Device access"), wxNOT_FOUND);
    EXPECT_EQ(frame->GetStatusBar(), nullptr);
}

TEST_F(MainFrameTest, PollsUntilADeviceIsPluggedIn) {
    Open();
    frame->RefreshDeviceList();
    EXPECT_EQ(frame->DeviceCount(), 0u);
    EXPECT_EQ(List()->GetItemCount(), 0);
    EXPECT_FALSE(SelectButton()->IsEnabled());
    EXPECT_FALSE(RefreshButton()->IsEnabled());

    // Plugged in while the window polls; nobody touches the window.
    sim::Bus::Instance().After(300, [] { PlugDevice(9, L"1.0.0.0.0.0.A", L"Bastion Pro"); });
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(RowTexts(0), (std::vector<wxString>{"WARDEN", "00000001", "HKW32RS", "--.---", "??.???"}));
    EXPECT_EQ(SelectedRow(), 0);
    EXPECT_TRUE(SelectButton()->IsEnabled());
    EXPECT_TRUE(RefreshButton()->IsEnabled());
    EXPECT_EQ(frame->UpdatableCount(), 1u);
}

TEST_F(MainFrameTest, RefreshListPicksUpNewDevices) {
    PlugDevice(10, L"1.0.0.0.0.0.A", L"Beacon Card");
    Open();
    ASSERT_TRUE(WaitForRows(1));

    // Once devices are listed the window stops polling.
    PlugDevice(8, L"12345678", L"Lumen");
    RunEventsFor(800);
    EXPECT_EQ(List()->GetItemCount(), 1);

    wxUIActionSimulator input;
    input.MouseMove(RefreshButton()->GetScreenRect().GetPosition() + RefreshButton()->GetSize() / 2);
    input.MouseClick();
    if (!RunEventsUntil([&] { return List()->GetItemCount() == 2; }, 3000)) {
        // No pointer delivery on this display: press the button directly.
        PressButton(RefreshButton());
    }
    ASSERT_TRUE(WaitForRows(2));
    EXPECT_EQ(RowTexts(0)[2], "HKW31RS");  // product 8 is listed before 10
    EXPECT_EQ(RowTexts(1)[2], "HKW33RS");
    EXPECT_EQ(frame->UpdatableCount(), 2u);
}

TEST_F(MainFrameTest, BlockedRowsCannotBeSelected) {
    PlugHeldDevice(7, L"5", L"Warden Pro");
    PlugHeldDevice(4, L"6", L"Warden");
    Open();
    ASSERT_TRUE(WaitForRows(2));
    EXPECT_EQ(RowTexts(0), (std::vector<wxString>{"Warden Pro", "00000005", "HKW30RS", "--.---", "--.---"}));
    EXPECT_EQ(RowTexts(1), (std::vector<wxString>{"WARDEN", "00000006", "HGW30RS", "--.---", "--.---"}));
    EXPECT_EQ(SelectedRow(), -1);
    EXPECT_FALSE(SelectButton()->IsEnabled());
    EXPECT_TRUE(RefreshButton()->IsEnabled());

    List()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Activate(1);
    PressButton(SelectButton());
    EXPECT_TRUE(frame->updated.empty());
    EXPECT_TRUE(frame->IsShown());
}

TEST_F(MainFrameTest, DevicesWithoutAccessAreBlockedAndTheHintSaysHowToFixIt) {
    PlugDeniedDevice(7, L"5", L"Warden Pro");
    PlugDeniedDevice(9, L"1.0.0.0.0.0.A", L"Bastion Pro");
    PlugDevice(10, L"1.0.0.0.0.0.A", L"Beacon Card");
    Open();
    ASSERT_NE(AccessHint(), nullptr);
    EXPECT_FALSE(AccessHint()->IsShown()) << "hidden before the first refresh";
    ASSERT_TRUE(WaitForRows(3));
    EXPECT_EQ(RowTexts(0), (std::vector<wxString>{"Warden Pro", "00000005", "HKW30RS", "no access", "--.---"}));
    EXPECT_EQ(RowTexts(1), (std::vector<wxString>{"WARDEN", "00000001", "HKW32RS", "no access", "--.---"}));
    EXPECT_EQ(RowTexts(2), (std::vector<wxString>{"WARDEN", "00000001", "HKW33RS", "--.---", "??.???"}));
    EXPECT_TRUE(frame->Device(0).blocked);
    EXPECT_TRUE(frame->Device(1).blocked);
    EXPECT_EQ(frame->UpdatableCount(), 1u);
    EXPECT_EQ(SelectedRow(), 2);

    EXPECT_TRUE(AccessHint()->IsShown());
    // One line: the details are behind Help.
    EXPECT_EQ(AccessHintText(), "2 devices cannot be opened (no access): Help > Device access says how to fix it.");
    EXPECT_LT(AccessHint()->GetPosition().y, SelectButton()->GetPosition().y);
    EXPECT_GT(AccessHint()->GetPosition().y, List()->GetPosition().y);

    // A blocked row stays out of reach, by button and by double click.
    List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_TRUE(RunEventsUntil([&] { return !SelectButton()->IsEnabled(); }, 3000));
    Activate(0);
    PressButton(SelectButton());
    EXPECT_TRUE(frame->updated.empty());

    // One device without access left: the count follows.
    sim::Bus::Instance().Reset();
    PlugDeniedDevice(9, L"1.0.0.0.0.0.A", L"Bastion Pro");
    PlugDevice(10, L"1.0.0.0.0.0.A", L"Beacon Card");
    PressButton(RefreshButton());
    ASSERT_TRUE(RunEventsUntil([&] { return List()->GetItemCount() == 2 && RefreshButton()->IsEnabled(); }));
    EXPECT_TRUE(AccessHintText().StartsWith("1 device cannot be opened (no access): ")) << AccessHintText();

    // Every device can be opened: the hint goes.
    sim::Bus::Instance().Reset();
    PlugDevice(10, L"1.0.0.0.0.0.A", L"Beacon Card");
    PressButton(RefreshButton());
    ASSERT_TRUE(RunEventsUntil([&] { return List()->GetItemCount() == 1 && RefreshButton()->IsEnabled(); }));
    EXPECT_FALSE(AccessHint()->IsShown());
}

TEST_F(MainFrameTest, SelectionFollowsTheBlockedFlag) {
    PlugHeldDevice(7, L"5", L"Warden Pro");
    PlugDevice(8, L"1.0.0.0.0.0.A", L"Lumen");
    Open();
    ASSERT_TRUE(WaitForRows(2));
    EXPECT_EQ(SelectedRow(), 1);  // the first row that is not blocked
    EXPECT_TRUE(SelectButton()->IsEnabled());

    List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_TRUE(RunEventsUntil([&] { return !SelectButton()->IsEnabled(); }, 3000));
    List()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_TRUE(RunEventsUntil([&] { return SelectButton()->IsEnabled(); }, 3000));
}

TEST_F(MainFrameTest, CancellingTheImageChoiceChangesNothing) {
    PlugDevice(9, L"1.0.0.0.0.0.A", L"Bastion Pro");
    Open();
    ASSERT_TRUE(WaitForRows(1));

    ChoiceSeen seen;
    wxTEST_DIALOG(PressButton(SelectButton()), ExpectImageChoice(-1, &seen));
    EXPECT_EQ(seen.caption, "Choose correct firmware from the list.");
    EXPECT_EQ(seen.choices, (std::vector<wxString>{"QF4E.01.075.0000", "QF4P.01.075.0000"}));
    EXPECT_EQ(seen.preselected, 0);
    EXPECT_TRUE(frame->updated.empty());
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->Device(0).imageIndex, -1);
    EXPECT_EQ(List()->GetItemCount(), 1);
}

TEST_F(MainFrameTest, ChosenImageGoesToTheUpdateAndTheListIsRebuilt) {
    PlugDevice(9, L"1.0.0.0.0.0.A", L"Bastion Pro");
    Open();
    ASSERT_TRUE(WaitForRows(1));

    ChoiceSeen seen;
    wxTEST_DIALOG(PressButton(SelectButton()), ExpectImageChoice(1, &seen));
    ASSERT_EQ(frame->updated.size(), 1u);
    EXPECT_EQ(frame->updated[0].imageIndex, 18);
    EXPECT_EQ(std::wstring(frame->updated[0].imageName), L"QF4P.01.075.0000");
    EXPECT_EQ(std::wstring(frame->updated[0].serial), L"1.0.0.0.0.0.A");
    EXPECT_FALSE(frame->shownDuringUpdate);
    EXPECT_TRUE(frame->IsShown());
    // The dialog did not end the program: the next refresh forgets the choice.
    EXPECT_TRUE(RunEventsUntil([&] { return frame->Device(0).imageIndex == -1; }));
    EXPECT_EQ(List()->GetItemCount(), 1);
}

// "Refresh list" and "Select" within the refresh's 200 ms: the table is not
// rebuilt under the image choice or the update, and the refresh runs after.
TEST_F(MainFrameTest, RefreshPressedJustBeforeSelectWaitsUntilTheUpdateIsOver) {
    PlugDevice(9, L"1.0.0.0.0.0.A", L"Bastion Pro");
    Open();
    ASSERT_TRUE(WaitForRows(1));
    PressButton(RefreshButton());
    PlugDevice(4, L"1.0.0.0.0.0.A", L"Warden");
    int rowsDuringChoice = -1, rowsDuringUpdate = -1;
    ChoiceSeen seen;
    seen.whileShown = [&] {
        RunEventsFor(600);
        rowsDuringChoice = List()->GetItemCount();
    };
    frame->duringUpdate = [&] {
        RunEventsFor(600);
        rowsDuringUpdate = List()->GetItemCount();
    };
    wxTEST_DIALOG(PressButton(SelectButton()), ExpectImageChoice(1, &seen));
    EXPECT_EQ(rowsDuringChoice, 1);
    EXPECT_EQ(rowsDuringUpdate, 1);
    ASSERT_EQ(frame->updated.size(), 1u);
    EXPECT_EQ(frame->updated[0].productId, 9);
    EXPECT_EQ(frame->updated[0].imageIndex, 18);
    EXPECT_TRUE(WaitForRows(2));
}

TEST_F(MainFrameTest, ActivatingARowActsLikeSelect) {
    PlugDevice(12, L"12345678", L"Kestrel neo");
    Open();
    ASSERT_TRUE(WaitForRows(1));
    ChoiceSeen seen;
    wxTEST_DIALOG(Activate(0), ExpectImageChoice(0, &seen));
    EXPECT_EQ(seen.choices, (std::vector<wxString>{"QF5P.01.051.0000"}));
    ASSERT_EQ(frame->updated.size(), 1u);
    EXPECT_EQ(frame->updated[0].imageIndex, 20);
}

TEST_F(MainFrameTest, SuccessfulUpdateOfTheOnlyUpdatableDeviceEndsTheProgram) {
    PlugDevice(4, L"1.0.0.0.0.0.A", L"Warden");
    Open();
    ASSERT_TRUE(WaitForRows(1));
    frame->updateResult = wxID_OK;
    ChoiceSeen seen;
    wxTEST_DIALOG(PressButton(SelectButton()), ExpectImageChoice(0, &seen));
    EXPECT_EQ(seen.choices.size(), 9u);  // every family-1 image
    ASSERT_EQ(frame->updated.size(), 1u);
    EXPECT_TRUE(RunEventsUntil([&] { return !frameRef; }, 5000));
}

TEST_F(MainFrameTest, SuccessfulUpdateWithMoreToUpdateReturnsToTheList) {
    PlugDevice(4, L"1.0.0.0.0.0.A", L"Warden");
    PlugDevice(11, L"12345678", L"Kestrel one");
    Open();
    ASSERT_TRUE(WaitForRows(2));
    ASSERT_EQ(frame->UpdatableCount(), 2u);
    frame->updateResult = wxID_OK;
    ChoiceSeen seen;
    wxTEST_DIALOG(PressButton(SelectButton()), ExpectImageChoice(2, &seen));
    ASSERT_EQ(frame->updated.size(), 1u);
    EXPECT_EQ(frame->updated[0].imageIndex, 2);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_TRUE(RunEventsUntil([&] { return frame->Device(0).imageIndex == -1; }));
    EXPECT_TRUE(frameRef);
}

// Answers a message box with OK and keeps its text and caption.
class ExpectBox : public wxExpectModalBase<wxMessageDialogBase, ExpectBox> {
public:
    ExpectBox(wxString* text, wxString* caption) : text_(text), caption_(caption) {}

protected:
    int OnInvoked(wxMessageDialogBase* dialog) const override {
        *text_ = dialog->GetMessage();
        *caption_ = dialog->GetCaption();
        return wxID_OK;
    }

private:
    wxString* text_;
    wxString* caption_;
};

// Two devices of one product, one waiting in its bootloader on a port that
// is not known: updating the other would restart it into a bootloader with
// the same serial, where the burner could program the waiting one. Refused
// before anything is touched.
TEST_F(MainFrameTest, UpdateThatWouldShareAWaitingBootloaderIsRefused) {
    auto waiting = sim::FamilyDevice::Make(9, L"10000019", L"Bastion Pro", 19, "QF4P.01.070.0000");
    auto running = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    waiting->MoveToPort("");
    waiting->PlugInBootloader();
    running->PlugRunning();
    ASSERT_TRUE(OpenAndSelect(2, "10000009"));
    const long row = SelectedRow();

    wxString text, caption;
    wxTEST_DIALOG(PressButton(SelectButton()), ExpectBox(&text, &caption));
    EXPECT_EQ(caption, "Error!");
    EXPECT_TRUE(
        text.StartsWith("12345678 (HKW32RS) waits in its bootloader, and 10000009 (HKW32RS) would need the "
                        "bootloader too"))
        << text;
    EXPECT_NE(text.Find("Nothing was touched"), wxNOT_FOUND) << text;
    EXPECT_NE(text.Find("select it in the list"), wxNOT_FOUND) << text;
    EXPECT_TRUE(frame->updated.empty()) << "the update dialog was opened";
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(running->BootloaderEntries(), 0u);
    EXPECT_EQ(waiting->Bootloader()->ReceivedCount(), 0u);

    // The waiting device itself may be programmed: its update needs no restart.
    const long other = 1 - row;
    List()->SetItemState(other, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ChoiceSeen seen;
    wxTEST_DIALOG(PressButton(SelectButton()), ExpectImageChoice(0, &seen));
    ASSERT_EQ(frame->updated.size(), 1u);
    EXPECT_EQ(std::wstring(frame->updated[0].serial), L"12345678");
}

// Both ports known: the burner opens the bootloader on the restarting
// device's own port and cannot meet the waiting one, so nothing is refused.
TEST_F(MainFrameTest, UpdateBesideAWaitingBootloaderOnAnotherKnownPortIsAllowed) {
    auto waiting = sim::FamilyDevice::Make(9, L"10000019", L"Bastion Pro", 19, "QF4P.01.070.0000");
    auto running = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    waiting->MoveToPort("1-7");
    running->MoveToPort("1-8");
    waiting->PlugInBootloader();
    running->PlugRunning();
    ASSERT_TRUE(OpenAndSelect(2, "10000009"));
    wxString text, caption;
    wxTEST_DIALOG(PressButton(SelectButton()), ExpectBox(&text, &caption).Optional());
    EXPECT_TRUE(text.empty()) << text;
    ASSERT_EQ(frame->updated.size(), 1u) << "no update dialog";
    EXPECT_EQ(std::wstring(frame->updated[0].serial), L"10000009");
    EXPECT_EQ(std::string(frame->updated[0].usbPort), "1-8");
}

// The history the window tests read: three runs in the user's history, a
// damaged line between them, and a saved copy of 9/10000009 that was not
// written back.
void WriteHistoryWithAPendingCopy() {
    const UpdateHistory history = UpdateHistory::ForUser();
    auto run = [&](int productId, const std::string& serial, const std::string& start) {
        const HistoryRecord r = NotWrittenBackRecord(productId, serial, start);
        std::string error;
        ASSERT_TRUE(history.Append(r, error)) << error;
    };
    run(9, "10000009", "2026-12-14T08:00:00.000Z");
    std::ofstream(history.Path(), std::ios::app | std::ios::binary) << "{\"start\":\"2026-12-14T\n";
    run(9, "10000009", "2026-12-15T08:00:00.000Z");
    run(4, "10000004", "2026-12-16T08:00:00.000Z");

    SettingsCopy copy;
    copy.productId = 9;
    copy.serial = "10000009";
    copy.created = "2026-12-15T08:00:00.000Z";
    copy.entries = {{4, 0, {0x01, 0x02}}};
    std::string path, error;
    ASSERT_TRUE(SettingsCopyStore::ForUser().Save(copy, path, error)) << error;
}

TEST_F(MainFrameTest, UpdateHistoryListsNewestFirstAndAsksToPlugInTheDeviceOfAPendingCopy) {
    WriteHistoryWithAPendingCopy();
    Open();
    bool checked = false;
    MessageSeen box;
    auto check = [&](HistoryDialog* dialog) {
        checked = true;
        EXPECT_EQ(dialog->GetTitle(), "Update history");
        auto* list = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("ID_HISTORYLIST", dialog));
        auto* restore = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_RESTOREBUTTON", dialog));
        auto* note = wxWindow::FindWindowByName("ID_HISTORYNOTE", dialog);
        ASSERT_TRUE(list && restore && note);
        ASSERT_EQ(list->GetColumnCount(), 11);
        ASSERT_EQ(list->GetItemCount(), 3);
        const wxString started[] = {"2026-12-16 08:00:00", "2026-12-15 08:00:00", "2026-12-14 08:00:00"};
        const wxString serials[] = {"10000004", "10000009", "10000009"};
        for (long row = 0; row < 3; ++row) {
            EXPECT_EQ(list->GetItemText(row, 0), started[row]) << row;
            EXPECT_EQ(list->GetItemText(row, 3), serials[row]) << row;
        }
        EXPECT_EQ(note->GetLabel(), "1 line of the history could not be read and is not shown.");

        // A row of a device without a pending copy offers nothing.
        EXPECT_FALSE(restore->IsEnabled());
        list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        EXPECT_FALSE(restore->IsEnabled());
        // The oldest row's device has one; it is not plugged in.
        list->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        EXPECT_TRUE(restore->IsEnabled());
        PressButton(restore);
    };
    wxTEST_DIALOG(ChooseMenuEntry(frame, "File", "Update history"), ExpectChecked<HistoryDialog>(check, wxID_CLOSE),
                  ExpectMessage(&box));
    EXPECT_TRUE(checked);
    EXPECT_EQ(box.caption, "Restore settings");
    EXPECT_TRUE(box.message.StartsWith("Bastion Pro 10000009 has saved settings")) << box.message;
    EXPECT_NE(box.message.Find("Plug in the device"), wxNOT_FOUND) << box.message;
    EXPECT_TRUE(frame->updated.empty());
}

TEST_F(MainFrameTest, UpdateHistoryOpensThePluggedInDeviceOfAPendingCopy) {
    WriteHistoryWithAPendingCopy();
    auto device = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    device->PlugRunning();
    Open();
    ASSERT_TRUE(RunEventsUntil([&] { return List()->GetItemCount() == 1 && SelectButton()->IsEnabled(); }, 30000));

    // The dialog runs its own modal loop here; the row of 9/10000009 is
    // activated from inside it, and a guard ends the dialog if that fails.
    auto historyList = [] { return dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("ID_HISTORYLIST")); };
    bool timedOut = false;
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        timedOut = true;
        if (wxListCtrl* list = historyList()) dynamic_cast<wxDialog*>(list->GetParent())->EndModal(wxID_CANCEL);
    });
    guard.StartOnce(10000);
    frame->CallAfter([&] {
        wxListCtrl* list = historyList();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemText(1, 3), "10000009");
        list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
        event.SetEventObject(list);
        event.m_itemIndex = 1;
        list->GetEventHandler()->ProcessEvent(event);
    });
    ChooseMenuEntry(frame, "File", "Update history");
    guard.Stop();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(historyList(), nullptr) << "the history dialog is still there";
    // Its update dialog was opened, which offers the restore at once.
    ASSERT_EQ(frame->updated.size(), 1u);
    EXPECT_EQ(frame->updated[0].productId, 9);
    EXPECT_EQ(std::wstring(frame->updated[0].serial), L"10000009");
    EXPECT_FALSE(frame->shownDuringUpdate);
    EXPECT_TRUE(frame->IsShown());
}

}  // namespace

namespace {

// A copy of 10000009's settings saved for an update to `image` that was cut
// off: never written back.
void SavePendingCopyOf10000009(const std::string& image) {
    SettingsCopy copy;
    copy.productId = 9;
    copy.serial = "10000009";
    copy.firmware = "QF4P.01.070.0000";
    copy.image = image;
    copy.created = "2026-12-17T10:00:00.000Z";
    copy.entries.push_back({4, 0, {1, 2, 3, 4}});
    std::string path, error;
    ASSERT_TRUE(SettingsCopyStore::ForUser().Save(copy, path, error)) << error;
}

// The bootloader an update was cut off in: its image is offered first, and
// once programmed with it the window waits for the device to come back and
// opens its update dialog, which offers the saved settings at once.
TEST_F(MainFrameTest, AnInterruptedBootloaderIsOfferedItsImageFirstAndItsDeviceIsTakenUpWhenBack) {
    SavePendingCopyOf10000009("QF4P.01.075.0000");
    auto bastion = sim::FamilyDevice::Make(9, L"10000009", L"Bastion Pro", 9, "QF4P.01.070.0000");
    bastion->PlugInBootloader();
    Open();
    ASSERT_TRUE(WaitForRows(1));

    frame->updateResult = wxID_OK;
    frame->duringUpdate = [&] {
        if (frame->updated.size() > 1) {
            // The device's own dialog: left with Exit, so the window stays.
            frame->updateResult = wxID_CANCEL;
            return;
        }
        // The programmed device leaves its bootloader as itself.
        sim::Bus::Instance().Reset();
        bastion->Application()->SetFirmwareName("QF4P.01.075.0000");
        sim::Bus::Instance().After(1500, [bastion] { bastion->PlugRunning(); });
    };
    ChoiceSeen seen;
    wxTEST_DIALOG(PressButton(SelectButton()), ExpectImageChoice(0, &seen));
    EXPECT_EQ(seen.choices, (std::vector<wxString>{"QF4P.01.075.0000", "QF4E.01.075.0000"}));
    EXPECT_EQ(seen.preselected, 0);
    ASSERT_GE(frame->updated.size(), 1u);
    EXPECT_EQ(std::wstring(frame->updated[0].imageName), L"QF4P.01.075.0000");
    // One updatable device, updated: the window stays for its settings.
    EXPECT_TRUE(frame->IsShown());
    ASSERT_TRUE(RunEventsUntil([&] { return frame->updated.size() == 2; }, 15000));
    EXPECT_EQ(std::wstring(frame->updated[1].serial), L"10000009");
    EXPECT_EQ(frame->updated[1].productId, 9);
}

}  // namespace

namespace {

// After an update the list shows nothing selectable until it has asked the
// devices again, and the selection stays on the device that was updated.
TEST_F(MainFrameTest, AfterAnUpdateTheListIsNeverStaleAndTheSelectionFollowsTheDevice) {
    auto first = sim::FamilyDevice::Make(4, L"10000004", L"Warden", 4, "QF1A.01.040.0000");
    auto second = sim::FamilyDevice::Make(4, L"10000014", L"Warden", 14, "QF1A.01.040.0000");
    first->PlugRunning();
    second->PlugRunning();
    Open();
    ASSERT_TRUE(WaitForRows(2));
    ASSERT_TRUE(RunEventsUntil([&] { return SelectButton()->IsEnabled(); }));
    List()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ASSERT_TRUE(RunEventsUntil([&] { return SelectedRow() == 1; }, 3000));

    frame->updateResult = wxID_OK;
    // The update: the second device now runs the new firmware.
    frame->duringUpdate = [&] { second->Application()->SetFirmwareName("QF1A.01.047.0000"); };
    PressButton(SelectButton());
    ASSERT_EQ(frame->updated.size(), 1u);
    EXPECT_EQ(std::wstring(frame->updated[0].serial), L"10000014");
    // Back from the dialog: the old firmware is not shown, nothing can be selected.
    EXPECT_EQ(List()->GetItemCount(), 0);
    EXPECT_FALSE(SelectButton()->IsEnabled());

    ASSERT_TRUE(WaitForRows(2));
    EXPECT_EQ(RowTexts(1)[3], "01.047");
    EXPECT_EQ(SelectedRow(), 1);
}

}  // namespace
