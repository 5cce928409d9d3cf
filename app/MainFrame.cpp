#include "app/MainFrame.h"

#include <hidapi.h>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/choicdlg.h>
#include <wx/evtloop.h>
#include <wx/icon.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/AboutDialog.h"
#include "app/ColumnFit.h"
#include "app/WindowMemory.h"
#include "discovery/DeviceAccess.h"
#include "discovery/DeviceClaim.h"
#include "app/FirmwareList.h"
#include "app/HistoryDialog.h"
#include "discovery/FirmwareProbe.h"
#include "app/UpdateDialogLauncher.h"
#include "discovery/SharedBootloader.h"
#include "package/Catalogue.h"
#include "update/HistoryBrowser.h"
#include "platform/Clock.h"
#include "update/UnfinishedUpdate.h"
#include "app/MessageBoxes.h"
#include "common/Utf8Field.h"
#include "resources/AppIcon.xpm"

namespace {

constexpr int kRefreshDelayMs = 200;  // after start, Refresh list and an update
constexpr int kPollIntervalMs = 500;  // while no device is found
constexpr int kClaimWatchMs = 1000;   // while devices are listed
constexpr int kAwaitPollMs = 1000;    // while a programmed device is awaited
constexpr uint64_t kAwaitMs = 60000;  // the workflow's own wait after a flash is 50 s

const wchar_t* const kColumnTitles[] = {L"Name", L"Serial number", L"Device", L"Device Firmware",
                                        L"Fw. Aval. From Package"};

}  // namespace

mrq03_configureFrame::mrq03_configureFrame(wxWindow* parent, wxWindowID id) {
    listId = NewControlId();
    selectId = NewControlId();
    refreshId = NewControlId();
    closeId = NewControlId();
    panelId = NewControlId();
    historyId = NewControlId();
    quitId = NewControlId();
    firmwaresId = NewControlId();
    aboutId = NewControlId();
    accessId = NewControlId();
    timerId = NewControlId();
    claimTimerId = NewControlId();
    updateDialogId = NewControlId();

    Create(parent, id, "Warden FW Updater", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE);

    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(app_icon_xpm));
    SetIcon(icon);

    panel = new wxPanel(this, panelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PANEL1");
    auto* outerSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* gridSizer = new wxFlexGridSizer(0, 1, 0, 0);
    gridSizer->AddGrowableCol(0);
    gridSizer->AddGrowableRow(0);

    auto* foundBox = new wxStaticBoxSizer(wxHORIZONTAL, panel, "Found Devices ");
    // No wxVSCROLL: the rows scroll in the list's own inner window, which
    // has its scroll bars; the flag gave the outer window a second, empty
    // one that cut the list's right edge by its width (and GTK complained
    // of it).
    deviceList = new wxListCtrl(panel, listId, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_VRULES | wxFULL_REPAINT_ON_RESIZE,
                                wxDefaultValidator, "ID_LISTCTRL1");
    deviceList->SetMinSize(wxSize(0, 0));
    foundBox->Add(deviceList, 1, wxALL | wxEXPAND, 5);
    gridSizer->Add(foundBox, 0, wxALL | wxEXPAND, 5);

    accessHint = new wxStaticText(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE, "ID_ACCESSHINT");
    // One line high whatever its text (its width is the window's).
    accessHint->SetMinSize(wxSize(0, accessHint->GetCharHeight()));
    accessHint->Hide();
    gridSizer->Add(accessHint, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);
    busyHint = new wxStaticText(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE, "ID_BUSYHINT");
    busyHint->SetMinSize(wxSize(0, busyHint->GetCharHeight()));
    busyHint->Hide();
    gridSizer->Add(busyHint, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);

    auto* buttonSizer = new wxBoxSizer(wxHORIZONTAL);
    selectButton =
        new wxButton(panel, selectId, "Select", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "ID_BUTTON1");
    refreshButton = new wxButton(panel, refreshId, "Refresh list", wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "ID_BUTTON3");
    closeButton =
        new wxButton(panel, closeId, "Close", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "ID_BUTTON2");
    // Centred vertically; the proportion already spreads them horizontally.
    buttonSizer->Add(selectButton, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    buttonSizer->Add(refreshButton, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    buttonSizer->Add(closeButton, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    gridSizer->Add(buttonSizer, 0, wxALL | wxEXPAND, 5);

    outerSizer->Add(gridSizer, 1, wxALL | wxEXPAND, 5);
    panel->SetSizer(outerSizer);
    outerSizer->Fit(panel);
    outerSizer->SetSizeHints(panel);

    auto* menuBar = new wxMenuBar();
    auto* fileMenu = new wxMenu();
    fileMenu->Append(
        new wxMenuItem(fileMenu, historyId, "Update history", "Show the updates run on this computer", wxITEM_NORMAL));
    fileMenu->Append(new wxMenuItem(fileMenu, quitId, "Quit\tAlt-F4", "Quit the application", wxITEM_NORMAL));
    menuBar->Append(fileMenu, "&File");
    auto* helpMenu = new wxMenu();
    firmwaresItem = new wxMenuItem(helpMenu, firmwaresId, "Firmwares", "List included firmwares ", wxITEM_NORMAL);
    helpMenu->Append(firmwaresItem);
    helpMenu->Append(
        new wxMenuItem(helpMenu, accessId, "Device access", "How to let this user open the devices", wxITEM_NORMAL));
    helpMenu->Append(new wxMenuItem(helpMenu, aboutId, "About\tF1", "Show info about this application", wxITEM_NORMAL));
    menuBar->Append(helpMenu, "Help");
    SetMenuBar(menuBar);
    // Sized once the menu bar is in place, so the bar does not eat into the
    // list's room.
    SetClientSize(wxSize(637, 271));
    // Never so small that the list has no room for its header and a row
    // and its scroll bars (GTK complains of a scroll bar given less than
    // its own size), nor the buttons for their labels.
    SetMinClientSize(outerSizer->GetMinSize() + wxSize(0, 4 * GetCharHeight()));

    refreshTimer.SetOwner(this, timerId);
    refreshTimer.StartOnce(kRefreshDelayMs);
    claimTimer.SetOwner(this, claimTimerId);

    Bind(wxEVT_LIST_ITEM_SELECTED, &mrq03_configureFrame::OnListItemSelected, this, listId);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &mrq03_configureFrame::OnListItemActivated, this, listId);
    Bind(
        wxEVT_LIST_COL_CLICK, [](wxListEvent&) {}, listId);
    Bind(
        wxEVT_LIST_ITEM_RIGHT_CLICK, [](wxListEvent&) {}, listId);
    Bind(wxEVT_BUTTON, &mrq03_configureFrame::OnSelectButton, this, selectId);
    Bind(wxEVT_BUTTON, &mrq03_configureFrame::OnRefreshButton, this, refreshId);
    Bind(wxEVT_BUTTON, &mrq03_configureFrame::OnCloseButton, this, closeId);
    Bind(wxEVT_MENU, &mrq03_configureFrame::OnUpdateHistory, this, historyId);
    Bind(wxEVT_MENU, &mrq03_configureFrame::OnQuit, this, quitId);
    Bind(wxEVT_MENU, &mrq03_configureFrame::OnFirmwares, this, firmwaresId);
    Bind(wxEVT_MENU, &mrq03_configureFrame::OnAbout, this, aboutId);
    Bind(wxEVT_MENU, &mrq03_configureFrame::OnDeviceAccess, this, accessId);
    Bind(wxEVT_TIMER, &mrq03_configureFrame::OnRefreshTimer, this, timerId);
    Bind(wxEVT_TIMER, &mrq03_configureFrame::OnClaimTimer, this, claimTimerId);
    Bind(wxEVT_CLOSE_WINDOW, &mrq03_configureFrame::OnCloseWindow, this);
    // A column the user sized keeps its width: the refresh no longer fits it.
    Bind(
        wxEVT_LIST_COL_END_DRAG,
        [this](wxListEvent& event) {
            columnsSizedByUser = true;
            event.Skip();
        },
        listId);

    if (wxTheApp) SetTitle(wxTheApp->GetAppName());

    refreshButton->Disable();
    selectButton->Disable();

    for (int column = 0; column < 5; ++column) {
        deviceList->InsertColumn(column, kColumnTitles[column], wxLIST_FORMAT_LEFT);
    }
    FitColumnsToTexts(*deviceList);
    // What the last run left: size, position, column widths.
    columnsSizedByUser = RestoreWindowState(this, deviceList);

    selectedIndex = 0;
    updatableCount = 0;
}

mrq03_configureFrame::~mrq03_configureFrame() {
    refreshTimer.Stop();
    claimTimer.Stop();
    RememberWindowState(this, deviceList);
    hid_exit();
}

void mrq03_configureFrame::RefreshDeviceList() {
    refreshButton->Disable();
    selectButton->Disable();
    claimTimer.Stop();
    // The selection follows its device, wherever the refresh lists it.
    const DeviceRecord selectedBefore =
        selectedIndex < deviceCount && selectedIndex < kMaxDeviceRecords ? devices[selectedIndex] : DeviceRecord{};
    // The discovery the tests and the benchmark drive, with the real probe.
    refreshing = true;
    FindAllDevices(devices, deviceCount, updatableCount, [this](DeviceRecord& record) { ProbeFirmware(record); });
    refreshing = false;
    if (closing) {
        // Closed while the devices were asked: nothing more to show. The
        // window goes at the next idle time, which this makes sure comes.
        wxWakeUpIdle();
        return;
    }

    // An empty list is left alone: clearing it still redraws it, twice a
    // second while no device is plugged in.
    if (deviceList->GetItemCount() > 0) deviceList->DeleteAllItems();
    ShowAccessHint(CountNoAccess(devices, deviceCount));
    ShowBusyHint();
    if (deviceCount == 0) {
        refreshTimer.StartOnce(kPollIntervalMs);
        TakeUpAwaitedDevice();
        return;
    }
    for (uint32_t i = 0; i < deviceCount; ++i) InsertDeviceRow(i);
    claimTimer.StartOnce(kClaimWatchMs);

    int first = FirstSelectableRow(devices, deviceCount);
    for (uint32_t i = 0; i < deviceCount && selectedBefore.productId != 0; ++i) {
        if (devices[i].blocked || devices[i].productId != selectedBefore.productId ||
            FieldText(devices[i].serial) != FieldText(selectedBefore.serial))
            continue;
        first = static_cast<int>(i);
        break;
    }
    if (first >= 0) {
        // The list reports the selection through its event as well; setting
        // the index here keeps Select right even where it does not.
        selectedIndex = static_cast<uint32_t>(first);
        deviceList->SetItemState(first, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        selectButton->Enable();
    }
    refreshButton->Enable();
    TakeUpAwaitedDevice();
}

void mrq03_configureFrame::ProbeFirmware(DeviceRecord& record) {
    // Once the window is closing the other devices are not asked.
    if (closing) return;
    ::ProbeFirmware(record, &updatableCount);
    TakeInputBetweenProbes();
}

void mrq03_configureFrame::TakeInputBetweenProbes() {
    // Each probe holds the loop for most of a second: between two of them
    // the window repaints and takes the pointer and keys, so that Close
    // closes at once rather than after every device was asked. Not while
    // another window is up over it (the history's restore reads the table
    // this refresh is filling).
    for (wxWindow* window : wxTopLevelWindows)
        if (window != this && window->IsShown()) return;
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
}

void mrq03_configureFrame::InsertDeviceRow(uint32_t index) {
    auto texts = ListedRowTexts(devices, deviceCount, index);
    long row = deviceList->InsertItem(static_cast<long>(index), texts[0]);
    for (int column = 1; column < 5; ++column) deviceList->SetItem(row, column, texts[column]);
    // Each column as wide as its header and its widest cell, unless the
    // user has sized them.
    if (!columnsSizedByUser) FitColumnsToTexts(*deviceList);
}

void mrq03_configureFrame::ShowAccessHint(uint32_t noAccessCount) {
    const bool wanted = noAccessCount > 0;
    if (!wanted && !accessHint->IsShown()) return;
    // As text: the commands hold "&&", which a label would take for a mnemonic.
    accessHint->SetLabelText(NoAccessHintLine(noAccessCount));
    // One line; the details are behind Help. Cut at its end rather than
    // wrapped in a narrow window, and whole in the tooltip.
    accessHint->SetToolTip(wanted ? accessHint->GetLabelText() : wxString());
    accessHint->Show(wanted);
    panel->Layout();
}

void mrq03_configureFrame::ShowBusyHint() {
    const std::string line = BusyHintLine(devices, deviceCount);
    if (line.empty() && !busyHint->IsShown()) return;
    busyHint->SetLabelText(line);
    busyHint->SetToolTip(line);
    busyHint->Show(!line.empty());
    panel->Layout();
}

void mrq03_configureFrame::WatchClaims() {
    bool freed = false, taken = false;
    for (uint32_t i = 0; i < deviceCount && i < kMaxDeviceRecords; ++i) {
        DeviceRecord& record = devices[i];
        if (record.noAccess) continue;
        ClaimHolder holder;
        const bool busy = ClaimedElsewhere(record, holder);
        if (record.busy && !busy) freed = true;
        if (!record.busy && busy) {
            // Not asked anything until it is free again; its row says so.
            MarkDeviceBusy(record, holder);
            const auto texts = ListedRowTexts(devices, deviceCount, i);
            for (int column = 0; column < 5; ++column) deviceList->SetItem(static_cast<long>(i), column, texts[column]);
            if (i == selectedIndex) selectButton->Disable();
            taken = true;
        }
    }
    if (freed) {
        // What it runs now is learned again, with every other device.
        RefreshDeviceList();
        return;
    }
    if (taken) ShowBusyHint();
    claimTimer.StartOnce(kClaimWatchMs);
}

bool mrq03_configureFrame::ChooseImage(DeviceRecord& record, const std::string& first) {
    std::vector<std::wstring> names;
    std::vector<int> indexes;
    if (ListCandidates(record.productId, names, indexes) == 0 || names.size() != indexes.size()) return false;
    const auto offered = std::find(names.begin(), names.end(), std::wstring(first.begin(), first.end()));
    if (offered != names.end()) {
        const auto at = offered - names.begin();
        std::rotate(names.begin(), offered, offered + 1);
        std::rotate(indexes.begin(), indexes.begin() + at, indexes.begin() + at + 1);
    }

    wxArrayString choices;
    for (const auto& name : names) choices.Add(wxString(name));
    wxSingleChoiceDialog dialog(this, wxEmptyString, "Choose correct firmware from the list.", choices);
    // GTK lays out a list's scroll bar in the height the list is given; a
    // list of two names leaves it less than it needs.
    for (wxWindow* child : dialog.GetChildren()) {
        if (wxListBox* list = dynamic_cast<wxListBox*>(child)) {
            list->SetMinSize(wxSize(list->GetMinSize().x, list->GetCharHeight() * 8));
            dialog.GetSizer()->SetSizeHints(&dialog);
        }
    }
    // As wide as its title: the list of names alone makes it narrower.
    FitTitle(dialog);
    dialog.Centre();
    dialog.SetSelection(0);
    if (dialog.ShowModal() != wxID_OK) return false;

    int chosen = dialog.GetSelection();
    if (chosen < 0 || static_cast<size_t>(chosen) >= indexes.size()) return false;
    record.imageIndex = indexes[chosen];
    CopyWideText(record.imageName, sizeof record.imageName / sizeof record.imageName[0], names[chosen].c_str(),
                 names[chosen].size());
    return true;
}

void mrq03_configureFrame::Select(uint32_t index) {
    // The table is being made again: the row may not be the device yet.
    if (refreshing || closing) return;
    if (index >= deviceCount) return;
    DeviceRecord& record = devices[index];
    if (record.blocked) return;
    if (RefuseSharedBootloader(index)) return;
    // A refresh due now would rebuild the table under the image choice or
    // the update dialog (and probe the device the dialog holds): none runs
    // until the update is over. A pending one is taken up again if the
    // user cancels the choice.
    const bool refreshDue = refreshTimer.IsRunning();
    refreshTimer.Stop();
    // Held until the dialog is gone: no other program probes or updates the
    // device, nor sends another of its product into the same bootloader.
    DeviceClaim claim = ClaimDevice(record, ClaimPurpose::Update);
    if (!claim.Held()) {
        ShowMessageBox(wxString::FromUTF8(ListedDeviceLabel(record) + " is busy: " + ClaimHolderText(claim.Holder()) +
                                          " holds it or updates a device of its product. Nothing was touched."),
                       "Error!", wxOK | wxCENTRE, this);
        refreshTimer.StartOnce(kRefreshDelayMs);
        return;
    }
    claimTimer.Stop();
    // What an update cut off in this bootloader left: the image it was
    // flashing (a running device's own dialog offers its pending copy).
    const UnfinishedUpdate unfinished = record.imageIndex == -1
                                            ? UnfinishedUpdateOf(SettingsCopyStore::ForUser(), ListedDevices(), index)
                                            : UnfinishedUpdate{};
    const bool interrupted = unfinished.kind == UnfinishedUpdate::Kind::Interrupted;
    // A device found in its bootloader has no image yet: the user names it.
    if (record.imageIndex == -1 && !ChooseImage(record, interrupted ? unfinished.copy.image : std::string())) {
        if (refreshDue)
            refreshTimer.StartOnce(kRefreshDelayMs);
        else
            claimTimer.StartOnce(kClaimWatchMs);
        return;
    }

    // Programmed with what its cut-off update was flashing, it comes back as
    // that device, whose settings are still to be written.
    const bool finishes = interrupted && Utf8Field(FieldText(record.imageName)) == unfinished.copy.image;
    Hide();
    finishingInterrupted = finishes;
    updateRunning = true;
    int result = RunUpdateDialog(record);
    updateRunning = false;
    finishingInterrupted = false;
    if (quitRequested) {
        Close();
        return;
    }
    if (result == wxID_OK && finishes) {
        // Its product stays claimed until the device is back and taken up:
        // no other program probes it before its settings are written.
        awaitedClaim = std::move(claim);
        AwaitReturnOf(unfinished.copy, unfinished.copyPath);
        ForgetListedState();
        Show();
        return;
    }
    if (result == wxID_OK && updatableCount <= 1) {
        // Nothing else left to update: the program ends.
        Close();
        return;
    }
    ForgetListedState();
    refreshTimer.StartOnce(kRefreshDelayMs);
    Show();
}

void mrq03_configureFrame::ForgetListedState() {
    // What the list showed may have changed (the device just updated runs
    // other firmware): nothing is shown, nor selectable, until the refresh
    // has asked the devices again.
    if (deviceList->GetItemCount() > 0) deviceList->DeleteAllItems();
    selectButton->Disable();
    refreshButton->Disable();
}

std::vector<const DeviceRecord*> mrq03_configureFrame::ListedDevices() const {
    std::vector<const DeviceRecord*> listed;
    for (uint32_t i = 0; i < deviceCount && i < kMaxDeviceRecords; ++i) listed.push_back(&devices[i]);
    return listed;
}

bool mrq03_configureFrame::RefuseSharedBootloader(uint32_t index) {
    const std::vector<size_t> waiting = WaitingBootloadersSharing(ListedDevices(), index);
    if (waiting.empty()) return false;
    ShowMessageBox(SharedBootloaderRefusal(devices[waiting[0]], devices[index]) +
                       "\nProgram the waiting device first (select it in the list), or unplug it.",
                   "Error!", wxOK | wxCENTRE, this);
    return true;
}

int mrq03_configureFrame::RunUpdateDialog(const DeviceRecord& record) {
    return ::RunUpdateDialog(this, record, updateDialogId, finishingInterrupted);
}

void mrq03_configureFrame::AwaitReturnOf(const SettingsCopy& copy, const std::string& copyPath) {
    awaited.serial = copy.serial;
    awaited.productId = copy.productId;
    awaited.copyPath = copyPath;
    awaited.untilMs = platform::NowMs() + kAwaitMs;
    refreshTimer.StartOnce(kRefreshDelayMs);
}

void mrq03_configureFrame::TakeUpAwaitedDevice() {
    if (awaited.serial.empty()) return;
    for (uint32_t i = 0; i < deviceCount && i < kMaxDeviceRecords; ++i) {
        const DeviceRecord& r = devices[i];
        if (r.productId != awaited.productId || Utf8Field(FieldText(r.serial)) != awaited.serial || r.blocked) continue;
        awaited = Awaited{};
        // Its dialog offers the saved settings as it opens. Not from inside
        // the refresh: the dialog runs its own loop.
        CallAfter([this, i] {
            Select(i);
            awaitedClaim.Release();
        });
        return;
    }
    if (platform::NowMs() < awaited.untilMs) {
        claimTimer.Stop();
        refreshTimer.StartOnce(kAwaitPollMs);
        return;
    }
    const std::string text = awaited.serial +
                             " did not come back after its bootloader was programmed. Its settings "
                             "are saved in " +
                             awaited.copyPath +
                             "; select it once it is listed, and its update dialog offers to write them back.";
    awaited = Awaited{};
    awaitedClaim.Release();
    ShowMessageBox(wxString::FromUTF8(text), "Error!", wxOK | wxCENTRE, this);
}

void mrq03_configureFrame::OnListItemSelected(wxListEvent& event) {
    // The refresh selects a row of the table it made.
    if (refreshing) return;
    long row = event.GetIndex();
    selectedIndex = static_cast<uint32_t>(row);
    if (row < 0 || selectedIndex >= deviceCount) return;
    selectButton->Enable(!devices[selectedIndex].blocked);
}

void mrq03_configureFrame::OnListItemActivated(wxListEvent&) { Select(selectedIndex); }

void mrq03_configureFrame::OnSelectButton(wxCommandEvent&) { Select(selectedIndex); }

void mrq03_configureFrame::OnRefreshButton(wxCommandEvent&) { refreshTimer.StartOnce(kRefreshDelayMs); }

void mrq03_configureFrame::OnCloseButton(wxCommandEvent&) { Close(); }

void mrq03_configureFrame::OnUpdateHistory(wxCommandEvent& event) {
    if (DeferWhileRefreshing(event)) return;
    HistoryRecord chosen;
    {
        HistoryDialog dialog(this, ListHistory(UpdateHistory::ForUser(), SettingsCopyStore::ForUser()),
                             [this] { return ListedDevices(); });
        if (dialog.ShowModal() != wxID_OK) return;
        chosen = dialog.Chosen();
    }
    // The device is found again: the list may have been rebuilt since the
    // row was chosen. Its update dialog asks the restore question at once.
    const HistoryRestoreStep step = HistoryRestoreStepFor(chosen, true, ListedDevices());
    if (step.kind == HistoryRestoreStep::Kind::OpenDevice)
        Select(static_cast<uint32_t>(step.device));
    else if (!step.message.empty())
        ShowHistoryRestoreBox(this, step.message);
}

void mrq03_configureFrame::OnQuit(wxCommandEvent&) { Close(); }

void mrq03_configureFrame::RequestQuit() {
    quitRequested = true;
    if (!updateRunning) Close();
}

void mrq03_configureFrame::OnFirmwares(wxCommandEvent& event) {
    if (DeferWhileRefreshing(event)) return;
    ShowFirmwareList();
}

void mrq03_configureFrame::OnAbout(wxCommandEvent& event) {
    if (DeferWhileRefreshing(event)) return;
    AboutDialog dialog(this, -1);
    dialog.ShowModal();
}

void mrq03_configureFrame::OnDeviceAccess(wxCommandEvent& event) {
    if (DeferWhileRefreshing(event)) return;
    ShowMessageBox(AccessFixText(CountNoAccess(devices, deviceCount)), "Device access",
                   wxOK | wxCENTRE | wxICON_INFORMATION, this);
}

bool mrq03_configureFrame::DeferWhileRefreshing(const wxCommandEvent& event) {
    if (!refreshing) return false;
    // A window opened from here would hold the refresh under it: it opens
    // once the list is made.
    CallAfter([this, id = event.GetId()] {
        wxCommandEvent again(wxEVT_MENU, id);
        again.SetEventObject(this);
        ProcessWindowEvent(again);
    });
    return true;
}

void mrq03_configureFrame::OnCloseWindow(wxCloseEvent& event) {
    if (refreshing) {
        // The probe under way ends before the window can go: it is out of
        // sight now, and no other device is asked.
        closing = true;
        Hide();
    }
    event.Skip();
}

void mrq03_configureFrame::OnRefreshTimer(wxTimerEvent&) { RefreshDeviceList(); }

void mrq03_configureFrame::OnClaimTimer(wxTimerEvent&) { WatchClaims(); }
